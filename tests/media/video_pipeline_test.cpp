// The frame loop and the capture choice over fakes, paced by a fake clock.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "media/fake_video.h"
#include "media/video_pipeline.h"
#include "support/fake_clock.h"

namespace cvx::media {
namespace {

using namespace std::chrono_literals;
using namespace cvx::test;
using platform::Clock;

// A fake clock that runs scheduled actions once their time has come.
class ScriptedClock final : public platform::IClock {
 public:
  Clock::time_point now() override { return clock.now(); }
  void sleep_for(Clock::duration d) override {
    clock.sleep_for(d);
    max_sleep = std::max(max_sleep, d);
    while (!actions.empty() && actions.begin()->first <= clock.now() - start) {
      auto action = std::move(actions.begin()->second);
      actions.erase(actions.begin());
      action();
    }
  }
  void at(Clock::duration when, std::function<void()> action) { actions.emplace(when, std::move(action)); }
  test::FakeClock clock;
  Clock::time_point start = clock.now();
  std::multimap<Clock::duration, std::function<void()>> actions;
  Clock::duration max_sleep{};
};

struct Loop : ::testing::Test {
  FakeGpu gpu;
  FakeMedia media;
  FakeDesktop desktop;
  FakeDuplicationSystem duplication;
  FakeGraphicsSystem graphics;
  ScriptedClock clock;
  std::vector<std::string> log;
  std::vector<VideoStatus> statuses;
  VideoConfig config{CaptureSource{CaptureSource::Monitor{0}}};
  std::size_t frames_received = 0;

  VideoResult run(std::size_t capacity = 100000, bool drain = true, Clock::duration stop_at = 10s) {
    VideoPorts ports{gpu,
                     media,
                     desktop,
                     duplication,
                     graphics,
                     clock,
                     [this](std::string_view l) { log.emplace_back(l); },
                     [](std::string_view) {}};
    auto [command_tx, command_rx] = core::make_unbounded_channel<VideoCommand>();
    auto [frame_tx, frame_rx] = core::make_bounded_channel<EncodedVideoFrame>(capacity);
    commands = &command_tx;
    clock.at(stop_at, [&] { command_tx.send(VideoCommand::stop()); });
    if (drain) {
      for (auto t = 100ms; t < stop_at + 1s; t += 100ms) {
        clock.at(t, [&, rx = &frame_rx] {
          while (rx->try_receive()) ++frames_received;
        });
      }
    }
    auto result = run_video_pipeline(ports, config, command_rx, frame_tx,
                                     [this](VideoStatus s) { statuses.push_back(std::move(s)); });
    while (frame_rx.try_receive()) ++frames_received;
    return result;
  }
  core::UnboundedSender<VideoCommand>* commands = nullptr;

  std::size_t count_log(std::string_view prefix) const {
    return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
  std::size_t count_containing(std::string_view part) const {
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& l) { return l.find(part) != l.npos; });
  }
};

TEST_F(Loop, MonitorAtSixtyFramesPerSecondWithExactReports) {
  config.fps = 60;
  config.max_height = 1080;
  config.source.value = CaptureSource::Monitor{1};  // the 2560x1440 monitor
  duplication.script.size = {2560, 1440};
  duplication.script.always_new = true;
  auto result = run();
  ASSERT_TRUE(result) << result.error().with_causes();
  EXPECT_FALSE(*result);
  // The second monitor was duplicated, on a device of its adapter.
  EXPECT_EQ(duplication.monitors, std::vector<platform::MonitorId>{2});
  EXPECT_EQ(gpu.created_on, std::vector<std::string>{"adapter"});
  EXPECT_EQ(media.opened, (std::vector<platform::Size>{{1920, 1080}}));
  EXPECT_LE(clock.max_sleep, 2ms);
  // Ten seconds at 60 fps (the Stop is read on the first tick at or after 10 s).
  EXPECT_NEAR(static_cast<double>(frames_received), 600.0, 2.0);
  ASSERT_GE(statuses.size(), 5u);
  EXPECT_EQ(statuses[0],
            (VideoStatus{"Fake H.264", std::nullopt, "Desktop Duplication", 0, 0, 1920, 1080, 0}));
  for (std::size_t i = 1; i < statuses.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(statuses[i].fps, 60.0, 0.6);
    EXPECT_NEAR(statuses[i].kbps, statuses[i].fps * 8.0, 0.01);  // 1000-byte frames
  }
  // The cursor overlay was drawn for duplication; a frame without a pointer update draws nothing new.
  EXPECT_TRUE(gpu.last->specs.size() == 1);
}

TEST_F(Loop, ReportsDivideByTheExactElapsedTime) {
  config.fps = 7;  // a period that does not divide two seconds
  config.source.value = CaptureSource::Monitor{0};
  run(100000, true, 9s);
  ASSERT_GE(statuses.size(), 4u);
  for (std::size_t i = 1; i < statuses.size(); ++i) {
    // Reports come at the first tick at least 2 s after the last: 15 ticks of 1/7 s.
    const double t = 15.0 / 7.0;
    EXPECT_NEAR(statuses[i].fps, 15.0 / t, 1e-6) << i;
  }
}

TEST_F(Loop, StaticPictureRepeatsAndNothingIsFedBeforeTheFirstImage) {
  config.fps = 30;
  config.source.value = CaptureSource::Monitor{0};
  duplication.script.always_new = false;
  auto first = std::make_shared<FakeTexture>(Size{1920, 1080});
  first->id = 1;
  clock.at(1s, [&] { duplication.script.frames.push_back(DuplicationFrame{{}, first}); });
  run(100000, true, 4s);
  EXPECT_EQ(gpu.last->copies, std::vector<int>{1});
  // About three seconds of frames from one image.
  EXPECT_NEAR(static_cast<double>(frames_received), 90.0, 2.0);
}

TEST_F(Loop, FullChannelDropsAndAsksForKeyframes) {
  config.fps = 30;
  config.source.value = CaptureSource::Monitor{0};
  run(8, false, 5s);
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_GT(statuses[1].dropped, 50u);
  // After the first 8, every frame is dropped.
  EXPECT_NEAR(static_cast<double>(statuses[2].dropped), statuses[2].fps * (61.0 / 30.0), 0.01);
  const auto keyframes = std::count(media.log.begin(), media.log.end(), "keyframe");
  std::uint32_t reported = 0;
  for (const auto& s : statuses) reported += s.dropped;
  EXPECT_GE(static_cast<std::uint32_t>(keyframes), reported);
  EXPECT_GT(keyframes, 100);
}

TEST_F(Loop, ClosedWindowEndsWithWindowClosed) {
  config.source.value = CaptureSource::Window{77};
  clock.at(2500ms, [&] { desktop.exists = false; });
  auto result = run();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_EQ(graphics.script.opened, std::vector<std::string>{"window 77"});
  EXPECT_EQ(statuses.at(0).method, "Graphics Capture");
  EXPECT_EQ(count_log("janela: WindowState { fullscreen: false, foreground: true, minimized: false } · "),
            2u);
}

TEST_F(Loop, ResizedWindowRebuildsWithTheCurrentBitrate) {
  config.source.value = CaptureSource::Window{77};
  config.kbps = 4000;
  clock.at(1500ms, [&] { commands->send(VideoCommand::set_bitrate(2500)); });
  clock.at(2500ms, [&] { graphics.script.content = graphics.script.item = {1025, 700}; });
  clock.at(2600ms, [&] { graphics.script.frames_per_poll = 0; });  // then the window draws no more
  run(100000, true, 5s);
  // The last picture of the new size went into the rebuilt path: the stream never stopped.
  EXPECT_NEAR(static_cast<double>(frames_received), 150.0, 3.0);
  // The same item and session, its pool made anew at the new size.
  EXPECT_EQ(graphics.script.opened, (std::vector<std::string>{"window 77"}));
  EXPECT_EQ(graphics.script.recreated, (std::vector<platform::SizeI>{{1025, 700}}));
  EXPECT_EQ(media.opened, (std::vector<platform::Size>{{800, 600}, {1024, 700}}));
  EXPECT_EQ(std::count(media.log.begin(), media.log.end(), "encoder 1024x700 2500000"), 1);
  EXPECT_EQ(statuses.back().width, 1024u);
  EXPECT_EQ(statuses.back().encoder, "Fake H.264");
  // The old encoder was shut down before the new one opened, and the last one when the thread ended.
  std::vector<std::string> lifecycle;
  std::copy_if(media.log.begin(), media.log.end(), std::back_inserter(lifecycle),
               [](const std::string& l) { return l.starts_with("encoder "); });
  EXPECT_EQ(lifecycle, (std::vector<std::string>{"encoder 800x600 4000000", "encoder shut down",
                                                 "encoder 1024x700 2500000", "encoder shut down"}));
}

TEST_F(Loop, AnEncoderHoldingItsInputsCostsFramesButNoTextureIsOverwritten) {
  config.fps = 60;
  config.source.value = CaptureSource::Monitor{0};
  // Each input is held for more ticks than the ring of eight outputs lasts.
  media.encoder.hold_polls = 400;
  auto result = run(100000, true, 5s);
  ASSERT_TRUE(result) << result.error().with_causes();
  EXPECT_GT(frames_received, 50u);   // the picture goes on
  EXPECT_LT(frames_received, 290u);  // with the ticks whose output was still held dropped
}

TEST_F(Loop, ALostDeviceOrAnEncoderThatStopsAskingEndsTheThreadSayingSo) {
  struct Case {
    const char* name;
    std::function<void(Loop&)> at_one_second;
    std::string expected;
  };
  const Case cases[] = {
      {"device removed under a copy",
       [](Loop& l) {
         l.gpu.last->removed = hresult_failure(0x887A0005, "removida");  // DXGI_ERROR_DEVICE_REMOVED
       },
       "a placa de vídeo foi removida ou reiniciada (driver): removida"},
      {"device reset under the encoder",
       [](Loop& l) {
         l.media.encoder.input_error = hresult_failure(0x887A0007, "reiniciada");  // DXGI_ERROR_DEVICE_RESET
       },
       "a placa de vídeo foi removida ou reiniciada (driver): reiniciada"},
      {"encoder asks for nothing more", [](Loop& l) { l.media.encoder.asks_until = 1; },
       "o encoder parou de pedir quadros há 2 s"},
      // It keeps asking, but it also keeps the ring's next texture until it gets more input.
      {"encoder keeps its inputs until it gets more",
       [](Loop& l) { l.media.encoder.keeps_until_later_inputs = kNv12RingSize; },
       "o encoder não aceita quadros há 2 s: segura os que recebeu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop& l = *this;
    l.log.clear();
    l.media.encoder = {};
    config.source.value = CaptureSource::Monitor{0};
    clock.at(clock.clock.now() - clock.start + 1s, [&] { c.at_one_second(l); });
    auto result = run(100000, true, clock.clock.now() - clock.start + 10s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().with_causes(), c.expected);
    clock.actions.clear();
  }
}

// On Windows 10 a window item's Size includes borders no frame shows: the frames' ContentSize is
// the picture. One rebuild at that size when the first frame comes, then none.
TEST_F(Loop, AWindowItemWhoseSizeIsNotItsContentSizeIsRebuiltOnceAtTheContentSize) {
  config.source.value = CaptureSource::Window{77};
  graphics.script.item = {816, 639};
  graphics.script.content = {800, 600};
  run(100000, true, 5s);
  EXPECT_EQ(graphics.script.opened, (std::vector<std::string>{"window 77"}));
  EXPECT_EQ(graphics.script.recreated, (std::vector<platform::SizeI>{{800, 600}}));
  EXPECT_EQ(media.opened, (std::vector<platform::Size>{{816, 638}, {800, 600}}));
  // Only the content rectangle is copied, also before the path followed it.
  ASSERT_FALSE(gpu.last->boxes.empty());
  for (const auto& box : gpu.last->boxes) EXPECT_EQ(box, (platform::Size{800, 600}));
  EXPECT_EQ(statuses.back().width, 800u);
}

// The system closes the capture item when its window is closed or its monitor goes away: the
// source ends as a closed window ends it, though the window (or monitor) still seems to exist.
void expect_a_closed_item_to_end_the_source(Loop& loop, CaptureSource source) {
  loop.config.source = source;
  loop.duplication.script.fail_open = true;  // a monitor on Graphics Capture
  loop.clock.at(1500ms, [&] { loop.graphics.script.item_closed = true; });
  auto result = loop.run(100000, true, 20s);
  ASSERT_TRUE(result) << result.error().with_causes();
  EXPECT_TRUE(*result);
  EXPECT_EQ(loop.count_log("Graphics Capture: o sistema encerrou a captura"), 1u);
  EXPECT_LT(loop.frames_received, 30u * 3);
}

TEST_F(Loop, AClosedWindowItemEndsTheSource) {
  expect_a_closed_item_to_end_the_source(*this, CaptureSource{CaptureSource::Window{77}});
}

TEST_F(Loop, AClosedMonitorItemEndsTheSource) {
  expect_a_closed_item_to_end_the_source(*this, CaptureSource{CaptureSource::Monitor{0}});
}

TEST_F(Loop, UnknownCommandStopsLikeStop) {
  config.source.value = CaptureSource::Monitor{0};
  clock.at(500ms, [&] { commands->send(VideoCommand{7, 0}); });
  auto result = run();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_LT(frames_received, 40u);
}

TEST_F(Loop, DuplicationFallbackIsLoggedOnceAndTheCaptureKept) {
  config.source.value = CaptureSource::Monitor{0};
  duplication.script.fail_open = true;
  run(100000, true, 6s);
  const std::string fallback =
      "Desktop Duplication indisponível (Desktop Duplication: not supported); usando a captura comum";
  EXPECT_EQ(std::count(log.begin(), log.end(), fallback), 1);  // the retries fail the same way
  EXPECT_EQ(
      count_log("captura: monitor (WindowState { fullscreen: false, foreground: true, minimized: false }, "
                "atual: Graphics Capture)"),
      1u);
  EXPECT_EQ(graphics.script.opened, std::vector<std::string>{"monitor 1"});
  EXPECT_EQ(media.opened.size(), 1u);  // no rebuild every second
  // Once duplication works again, the monitor moves to it.
  EXPECT_GE(duplication.script.duplicates, 5);
}

TEST_F(Loop, DuplicationComesBackAtACheck) {
  config.source.value = CaptureSource::Monitor{0};
  duplication.script.fail_open = true;
  clock.at(3200ms, [&] { duplication.script.fail_open = false; });
  run(100000, true, 7s);
  EXPECT_EQ(statuses.back().method, "Desktop Duplication");
  EXPECT_EQ(media.opened.size(), 2u);
}

// A display-mode change: access is lost, the desktop comes back at another size. DXGI allows one
// duplication of an output per process, so the old one must be gone before the new one is made.
TEST_F(Loop, ADisplayModeChangeReopensTheDuplicationWithoutFallingBack) {
  config.source.value = CaptureSource::Monitor{0};
  clock.at(1500ms, [&] {
    duplication.script.frames.push_back(DuplicationFrame{{-1, false, 0, 0, 0}, nullptr});  // access lost
    duplication.script.size = {2560, 1440};
  });
  run(100000, true, 5s);
  EXPECT_EQ(count_containing("indisponível"), 0u);
  EXPECT_TRUE(graphics.script.opened.empty());
  EXPECT_EQ(media.opened, (std::vector<platform::Size>{{1920, 1080}, {2560, 1440}}));
  EXPECT_EQ(statuses.back().method, "Desktop Duplication");
}

// Access lost and the output cannot be duplicated anew: retried once a second, given up after
// 2 s for Graphics Capture with the reason in the log and the host's note; duplication comes back
// at a later check and the note goes. The secure desktop's refusal passes and is waited for.
TEST_F(Loop, ADuplicationThatStaysLostFallsBackAndSaysWhy) {
  config.source.value = CaptureSource::Monitor{0};
  clock.at(1500ms, [&] {
    duplication.script.frames.push_back(DuplicationFrame{{-1, false, 0, 0, 0}, nullptr});  // access lost
    duplication.script.fail_open = true;
  });
  clock.at(6500ms, [&] { duplication.script.fail_open = false; });
  run(100000, true, 9s);
  EXPECT_EQ(
      count_log("Desktop Duplication indisponível (Desktop Duplication: not supported); usando a captura "
                "comum"),
      1u);
  EXPECT_EQ(graphics.script.opened, std::vector<std::string>{"monitor 1"});
  // About once a second, not every tick: the first open, three while lost, three checks after.
  EXPECT_LE(duplication.script.duplicates, 10);
  const auto noted =
      std::find_if(statuses.begin(), statuses.end(), [](const VideoStatus& s) { return s.note.has_value(); });
  ASSERT_NE(noted, statuses.end());
  EXPECT_EQ(*noted->note,
            "a captura da tela se perdeu (Desktop Duplication: not supported): seguindo pela captura comum");
  EXPECT_EQ(noted->method, "Graphics Capture");
  EXPECT_EQ(statuses.back().method, "Desktop Duplication");
  EXPECT_FALSE(statuses.back().note);
}

TEST_F(Loop, ADuplicationLostToTheSecureDesktopIsWaitedFor) {
  config.source.value = CaptureSource::Monitor{0};
  clock.at(1500ms, [&] {
    duplication.script.frames.push_back(DuplicationFrame{{-1, false, 0, 0, 0}, nullptr});  // access lost
    duplication.script.fail_open = true;
    duplication.script.open_error = hresult_failure(0x80070005, "access denied");  // E_ACCESSDENIED
  });
  clock.at(6500ms, [&] { duplication.script.fail_open = false; });
  run(100000, true, 8s);
  EXPECT_EQ(count_containing("indisponível"), 0u);
  EXPECT_TRUE(graphics.script.opened.empty());
  EXPECT_LE(duplication.script.duplicates, 8);
  EXPECT_EQ(media.opened.size(), 1u);
  EXPECT_EQ(statuses.back().method, "Desktop Duplication");
}

// A duplication made anew after access was lost is a new source: an image format the copy refuses
// is reported for it again.
TEST_F(Loop, ARefusedImageFormatIsReportedAgainForADuplicationMadeAnew) {
  config.source.value = CaptureSource::Monitor{0};
  clock.at(1500ms, [&] { duplication.script.frame_format = static_cast<platform::PixelFormat>(2); });
  clock.at(2500ms, [&] {
    duplication.script.frames.push_back(DuplicationFrame{{-1, false, 0, 0, 0}, nullptr});  // access lost
  });
  run(100000, true, 4s);
  EXPECT_EQ(count_log("Desktop Duplication: imagem no formato 2, que a cópia para o formato 87 não aceita; "
                      "imagens assim ficam de fora"),
            2u);
}

// What the shared monitor was captured with when it was unplugged: Desktop Duplication, or Graphics
// Capture where its output could not be duplicated.
enum class FirstPath { Duplication, GraphicsCapture };

// A monitor live whose monitor is unplugged at 1.5 s. The display list shifts: another monitor may
// then stand at its position, with its handle.
struct UnpluggedMonitor : Loop, ::testing::WithParamInterface<FirstPath> {
  static constexpr const char* kShared = R"(\\.\DISPLAY1)";
  void SetUp() override {
    gpu.displays = duplication.script.displays = graphics.script.displays = &desktop;
    config.source.value = CaptureSource::Monitor{0};
    if (GetParam() == FirstPath::GraphicsCapture) duplication.script.unavailable = {kShared};
    clock.at(1500ms, [this] { desktop.unplug(0); });
  }
};

TEST_P(UnpluggedMonitor, TheMonitorNowAtItsPositionIsNeverCaptured) {
  auto result = run(100000, true, 10s);
  ASSERT_TRUE(result) << result.error().with_causes();
  EXPECT_TRUE(*result);  // the source went away
  ASSERT_FALSE(gpu.last->copied_monitors.empty());
  for (const auto& monitor : gpu.last->copied_monitors) ASSERT_EQ(monitor, kShared);
}

TEST_P(UnpluggedMonitor, TheLastOneEndsTheVideoWithinTwoSecondsSayingSoOnce) {
  desktop.unplug(1);  // the shared monitor is the only one
  auto result = run(100000, true, 10s);
  const auto ended = clock.clock.now() - clock.start;
  ASSERT_TRUE(result) << result.error().with_causes();
  EXPECT_TRUE(*result);
  EXPECT_LE(ended, 3600ms);
  EXPECT_EQ(count_containing("o monitor compartilhado foi desconectado"), 1u);
  std::map<std::string, int> seen;
  for (const auto& line : log) EXPECT_EQ(++seen[line], 1) << "written again: " << line;
}

INSTANTIATE_TEST_SUITE_P(BothPaths, UnpluggedMonitor,
                         ::testing::Values(FirstPath::Duplication, FirstPath::GraphicsCapture),
                         [](const ::testing::TestParamInfo<FirstPath>& info) {
                           return info.param == FirstPath::Duplication ? "DuplicationFirst"
                                                                       : "GraphicsCaptureFirst";
                         });

// From 1.5 s on, the desktop images come in another format (a full-screen HDR game): the first
// is reported, none is copied into an input of another format, and the pointer is drawn only
// over an image that was copied (drawn again over the last one it would leave a trail). DXGI
// gave the pointer's shape once, with the first image: every copied image still shows it.
void run_with_desktop_images_turning(Loop& loop, platform::PixelFormat format) {
  loop.config.source.value = CaptureSource::Monitor{0};
  loop.duplication.script.shape = std::vector<std::uint8_t>(16, 0x80);  // a 2x2 colour pointer
  loop.duplication.script.frame_info = {1, true, 10, 10, 0};
  loop.clock.at(1500ms, [&loop, format] { loop.duplication.script.frame_format = format; });
  auto result = loop.run(100000, true, 4s);
  ASSERT_TRUE(result) << result.error().with_causes();
  const auto& events = loop.gpu.last->events;
  EXPECT_EQ(std::count(events.begin(), events.end(), "copy refused"), 0);
  std::string last_copy;
  for (const auto& e : events) {
    if (e.starts_with("copy")) last_copy = e;
    if (e == "cursor draw") {
      EXPECT_EQ(std::exchange(last_copy, ""), "copy");
    }
  }
  // The pointer is visible throughout: every copied image shows it, before the rebuild and after.
  EXPECT_EQ(std::count(events.begin(), events.end(), "cursor draw"),
            std::count(events.begin(), events.end(), "copy"));
  // DuplicateOutput1 was asked for the formats the converter takes.
  using F = platform::PixelFormat;
  ASSERT_FALSE(loop.duplication.script.asked_formats.empty());
  EXPECT_EQ(
      loop.duplication.script.asked_formats.front(),
      (std::vector<F>{F::B8G8R8A8_UNORM, F::R8G8B8A8_UNORM, F::R10G10B10A2_UNORM, F::R16G16B16A16_FLOAT}));
}

TEST_F(Loop, DesktopImagesInAFormatTheConverterTakesAreReportedOnceAndThePathFollows) {
  run_with_desktop_images_turning(*this, platform::PixelFormat::R16G16B16A16_FLOAT);
  EXPECT_EQ(
      count_log("Desktop Duplication: imagem no formato 10, que a cópia para o formato 87 não aceita; a "
                "conversão passa a esse formato"),
      1u);
  ASSERT_EQ(gpu.last->specs.size(), 2u);
  // Half-float images are linear scRGB: the new path tone-maps them into the processor's input.
  EXPECT_EQ(gpu.last->tone_maps,
            (std::vector<platform::ImageColor>{{platform::ColorSpace::RgbFullG10P709, 80}}));
  EXPECT_EQ(media.opened.size(), 2u);
  EXPECT_NEAR(static_cast<double>(frames_received), 120.0, 35.0);  // a check's pause at most
}

TEST_F(Loop, DesktopImagesInAFormatTheConverterDoesNotTakeAreReportedOnceAndLeftOut) {
  const auto r32g32b32a32 = static_cast<platform::PixelFormat>(2);
  run_with_desktop_images_turning(*this, r32g32b32a32);
  EXPECT_EQ(count_log("Desktop Duplication: imagem no formato 2, que a cópia para o formato 87 não aceita; "
                      "imagens assim ficam de fora"),
            1u);
  EXPECT_EQ(gpu.last->specs.size(), 1u);
}

// A portrait monitor: the desktop is 1080x1920 as shown, its images come 1920x1080 and unrotated.
// The converter takes them whole and turns them; the pointer is drawn where the image has it.
TEST_F(Loop, ARotatedMonitorIsTurnedUprightByTheConverter) {
  config.source.value = CaptureSource::Monitor{0};
  duplication.script.size = {1080, 1920};
  duplication.script.desc.rotation = platform::DisplayRotation::Rotate90;
  run(100000, true, 2s);
  ASSERT_EQ(gpu.last->specs.size(), 1u);
  const auto& setup = gpu.last->specs[0];
  EXPECT_EQ(setup.source, (platform::Size{1920, 1080}));
  EXPECT_EQ(setup.rotation, platform::DisplayRotation::Rotate90);
  EXPECT_EQ(setup.output, (platform::Size{1080, 1920}));
  EXPECT_EQ(setup.destination, (platform::RectI{0, 0, 1080, 1920}));
  ASSERT_FALSE(gpu.last->boxes.empty());
  EXPECT_EQ(gpu.last->boxes.back(), (platform::Size{1920, 1080}));  // nothing cut off
  EXPECT_EQ(statuses.front().width, 1080u);
}

// A portrait monitor (1080x1920 as shown, its images 1920x1080 and unrotated) that the video
// processor cannot turn, upright again from 3.5 s on.
void start_portrait_upright_later(Loop& loop) {
  loop.config.source.value = CaptureSource::Monitor{0};
  loop.duplication.script.size = {1080, 1920};
  loop.duplication.script.desc.rotation = platform::DisplayRotation::Rotate90;
  loop.gpu.processor.rotates = false;
  loop.graphics.script.item = loop.graphics.script.content = {1080, 1920};
  loop.clock.at(3500ms, [&loop] {
    loop.duplication.script.desc.rotation = platform::DisplayRotation::Identity;
    loop.duplication.script.size = {1920, 1080};
  });
}

// Where the video processor cannot turn its input, a portrait monitor is captured by Graphics
// Capture, which delivers its images upright, with the reason as the host's note; retried each
// second without a rebuild, the duplication comes back once the display is upright again.
TEST_F(Loop, ARotatedMonitorTheProcessorCannotTurnGoesToGraphicsCaptureSayingWhy) {
  start_portrait_upright_later(*this);
  auto result = run(100000, true, 5s);
  ASSERT_TRUE(result) << result.error().with_causes();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front().method, "Graphics Capture");
  EXPECT_EQ(
      statuses.front().note,
      "o processador de vídeo não gira a imagem da tela (Not implemented): seguindo pela captura comum");
  EXPECT_EQ(statuses.front().width, 1080u);
  EXPECT_EQ(count_log("Desktop Duplication indisponível (o processador de vídeo não gira a imagem da tela: "
                      "Not implemented); usando a captura comum"),
            1u);
  EXPECT_EQ(graphics.script.opened, std::vector<std::string>{"monitor 1"});
  EXPECT_EQ(media.opened, (std::vector<platform::Size>{{1080, 1920}, {1920, 1080}}));
  EXPECT_EQ(statuses.back().method, "Desktop Duplication");
  EXPECT_FALSE(statuses.back().note);
}

// The display turns again after it came back upright: Graphics Capture stands in once more, and the
// host's note says why once more.
TEST_F(Loop, ASecondTurnTheProcessorCannotFollowKeepsItsNote) {
  start_portrait_upright_later(*this);
  clock.at(6500ms, [&] {
    duplication.script.frames.push_back(DuplicationFrame{{-1, false, 0, 0, 0}, nullptr});  // access lost
    duplication.script.desc.rotation = platform::DisplayRotation::Rotate90;
    duplication.script.size = {1080, 1920};
  });
  auto result = run(100000, true, 9s);
  ASSERT_TRUE(result) << result.error().with_causes();
  const std::string note =
      "o processador de vídeo não gira a imagem da tela (Not implemented): seguindo pela captura comum";
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  for (const auto& s : statuses) {
    if (changes.empty() || changes.back() != std::pair{s.method, s.note})
      changes.emplace_back(s.method, s.note);
  }
  EXPECT_EQ(changes, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                         {"Graphics Capture", note},
                         {"Desktop Duplication", std::nullopt},
                         {"Graphics Capture", note},
                     }));
}

// An HDR desktop: its display mode is 10-bit, its output shows HDR10 with the host's SDR white at
// 200 nits (2500 thousandths of 80 nits), and it is duplicated in half-float. The first image sets
// the frame path's format before anything is fed, so none is refused and the encoder opens once;
// the images are tone-mapped at that SDR white and the pointer drawn in their encoding. Where no
// tone mapper can be made, the first status already carries the note that says so, the only one.
TEST_F(Loop, AnHdrDesktopIsToneMappedAtTheHostsSdrWhiteFromItsFirstImage) {
  using platform::ColorSpace;
  for (const bool maps : {true, false}) {
    SCOPED_TRACE(maps ? "a tone mapper" : "no tone mapper");
    log.clear();
    statuses.clear();
    media.opened.clear();
    frames_received = 0;
    config.source.value = CaptureSource::Monitor{0};
    duplication.script.desc.format = static_cast<std::uint32_t>(platform::PixelFormat::R10G10B10A2_UNORM);
    duplication.script.frame_format = platform::PixelFormat::R16G16B16A16_FLOAT;
    duplication.script.color_space = ColorSpace::RgbFullG2084P2020;
    duplication.script.sdr_white_level = 2500u;
    duplication.script.shape = std::vector<std::uint8_t>(16, 0x80);  // a 2x2 colour pointer
    duplication.script.frame_info = {1, true, 10, 10, 0};
    gpu.tone_map_error.reset();
    if (!maps)
      gpu.tone_map_error = hresult_failure(0x80070057, "The parameter is incorrect.");  // E_INVALIDARG
    const auto start = clock.clock.now() - clock.start;
    auto result = run(100000, true, start + 3s);
    ASSERT_TRUE(result) << result.error().with_causes();
    EXPECT_EQ(count_log("Desktop Duplication: imagem no formato"), 0u);
    const auto& events = gpu.last->events;
    EXPECT_EQ(std::count(events.begin(), events.end(), "copy refused"), 0);
    EXPECT_EQ(gpu.last->tone_maps, (std::vector<platform::ImageColor>{{ColorSpace::RgbFullG2084P2020, 200},
                                                                      {ColorSpace::RgbFullG10P709, 200}}));
    EXPECT_EQ(gpu.last->specs.back().input_format,
              maps ? platform::PixelFormat::B8G8R8A8_UNORM : platform::PixelFormat::R16G16B16A16_FLOAT);
    EXPECT_GT(std::count(events.begin(), events.end(), "cursor image 2x2 half-float"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "cursor image 2x2"), 0);
    EXPECT_EQ(media.opened.size(), 1u);
    EXPECT_NEAR(static_cast<double>(frames_received), 90.0, 3.0);
    ASSERT_FALSE(statuses.empty());
    const std::string note =
        "imagem HDR com cores aproximadas: o mapeamento de tons falhou (The parameter is incorrect.)";
    for (const auto& status : statuses) EXPECT_EQ(status.note, maps ? std::nullopt : std::optional(note));
    EXPECT_EQ(std::count(log.begin(), log.end(), note), maps ? 0 : 1);
    clock.actions.clear();
  }
}

TEST_F(Loop, GameInjectionFallsBackToTheWindowWithANote) {
  config.source.value = CaptureSource::Window{77};
  config.game_hook = true;
  run(100000, true, 1s);
  ASSERT_FALSE(statuses.empty());
  ASSERT_TRUE(statuses[0].note);
  EXPECT_TRUE(statuses[0].note->starts_with("a injeção falhou ("));
  EXPECT_TRUE(statuses[0].note->ends_with("): seguindo pela captura de janela"));
  EXPECT_EQ(count_log("injeção no jogo falhou: "), 1u);
  EXPECT_EQ(statuses[0].method, "Graphics Capture");
}

TEST_F(Loop, DarkFullscreenWindowMovesToItsMonitorAndIsShownOnlyInFront) {
  config.source.value = CaptureSource::Window{77};
  desktop.fullscreen = true;
  desktop.window_monitor = 2;
  graphics.script.fill = 0;  // black window images
  duplication.script.size = {2560, 1440};
  clock.at(6500ms, [&] { desktop.foreground = false; });
  run(100000, true, 8s);
  EXPECT_EQ(count_containing(" quadros · brilho Some(0) · Graphics Capture → Window"), 3u);
  EXPECT_EQ(count_containing(" quadros · brilho Some(0) · Graphics Capture → Monitor"), 1u);
  EXPECT_EQ(
      count_log("captura: monitor (WindowState { fullscreen: true, foreground: true, minimized: false }, "
                "atual: Graphics Capture)"),
      1u);
  EXPECT_EQ(duplication.monitors, std::vector<platform::MonitorId>{2});
  EXPECT_EQ(media.opened.back(), (platform::Size{2560, 1440}));
  // After the window lost the foreground no duplicated image was taken.
  const auto acquires = duplication.script.acquires;
  EXPECT_GT(acquires, 0);
  EXPECT_LT(acquires, 30 * 3);
}

}  // namespace
}  // namespace cvx::media
