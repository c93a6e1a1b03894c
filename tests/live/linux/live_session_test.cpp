// A live end to end against the community server stand-in on 127.0.0.1, with fake media threads
// (and, in two tests, real headless Chromium viewers; in one of them, the program's own sound thread).

#include "live/live_thread.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/channel_asio.h"
#include "core/json.h"
#include "media/linux/audio_test_processes.h"
#include "rtc/browser_harness.h"
#include "support/prerequisites.h"

namespace cvx::live {
namespace {

using namespace std::chrono_literals;
using rtc::testing::CommunityServer;

template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// The threads (by id, with their names) and the number of sockets of the process. Threads are
// compared by id: a thread joined just before the baseline may still be listed in /proc for a
// moment, and its leaving later is no leftover of the live.
struct Resources {
  std::map<std::string, std::string> threads;
  int sockets = 0;
};

// GStreamer's clock thread and GLib's shared pool start with the first pipeline and stay with the
// process: they are not the live's.
bool process_wide_thread(const std::string& name) {
  return name == "GstSystemClock" || name.starts_with("pool-");
}

Resources count_resources() {
  Resources r;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (!process_wide_thread(name)) r.threads[entry.path().filename().string()] = name;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.native().starts_with("socket:")) ++r.sockets;
  }
  return r;
}

// What is there now that was not at the baseline: threads started since, and sockets beyond its
// count. Empty when nothing is left.
std::string leftovers(const Resources& baseline) {
  const Resources now = count_resources();
  std::string out;
  for (const auto& [id, name] : now.threads) {
    if (!baseline.threads.contains(id)) out += fmt::format("thread {} ({}); ", name, id);
  }
  if (now.sockets > baseline.sockets)
    out += fmt::format("sockets {} (was {})", now.sockets, baseline.sockets);
  return out;
}

std::string phase_name(const LivePhase& phase) {
  static const char* names[] = {"Connecting", "Waking", "OnAir", "Ended"};
  return names[phase.value.index()];
}

// A fake video thread per start: it reports nothing, keeps its commands and ends as `outcome` says.
struct FakeMedia {
  std::mutex mutex;
  std::vector<media::VideoConfig> video_configs;
  std::vector<std::vector<media::VideoCommand>> video_commands;
  std::vector<media::AudioCaptureConfig> audio_configs;
  // true: the thread reports at once that its window closed.
  std::atomic<bool> window_closes{false};
  // The thread sends x264 frames in real time (the browser test).
  bool real_frames = false;
  // The program's own sound thread runs (on the sound server the test set up).
  bool real_sound = false;
  // Starting the video thread with this index throws, as an allocation that fails would.
  int throw_at_video_start = -1;
  // Starting the audio thread with this index throws, in the session's own event loop.
  int throw_at_audio_start = -1;
  // How long a video thread takes to end once told to stop; how many are running.
  std::chrono::milliseconds stop_delay{0};
  std::atomic<int> video_threads_running{0};
  // Looks at the process list: the sound's choices and the sound watch's looks.
  std::atomic<int> snapshots{0};

  std::size_t video_starts() {
    std::lock_guard lock(mutex);
    return video_configs.size();
  }
  // The live makes its first video thread on its blocking pool, some time after it is on air: a
  // SetVideo sent before then replaces that queued start, which is never made. True once it is.
  bool wait_first_video_start() {
    return eventually([&] { return video_starts() >= 1; });
  }

  MediaPorts ports() {
    MediaPorts p;
    p.spawn_video = [this](media::VideoConfig config, core::Receiver<media::VideoCommand> commands,
                           core::BoundedSender<media::EncodedVideoFrame> sender, VideoStatusCallback) {
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex);
        index = video_configs.size();
        if (static_cast<int>(index) == throw_at_video_start) throw std::runtime_error("sem memória");
        video_configs.push_back(config);
        video_commands.emplace_back();
      }
      ++video_threads_running;
      return VideoThreadHandle::start([this, index, commands = std::move(commands),
                                       sender = std::move(sender)]() mutable -> VideoThreadResult {
        struct Running {
          FakeMedia& media;
          ~Running() {
            std::this_thread::sleep_for(media.stop_delay);
            --media.video_threads_running;
          }
        } running{*this};
        if (window_closes) return true;
        std::optional<rtc::testing::MediaSource> source;
        auto [audio, audio_receiver] = core::make_bounded_channel<media::OpusPacket>(1);  // sound unused here
        if (real_frames) source.emplace(sender, audio, rtc::testing::MediaSourceOptions{});
        while (auto command = commands.receive_blocking()) {
          {
            std::lock_guard lock(mutex);
            video_commands[index].push_back(*command);
          }
          if (command->kind() == media::VideoCommand::Kind::ForceKeyframe && source)
            source->request_keyframe();
          if (command->kind() == media::VideoCommand::Kind::Stop) break;
        }
        return false;
      });
    };
    p.spawn_audio = [this](media::AudioCaptureConfig config) {
      std::lock_guard lock(mutex);
      if (static_cast<int>(audio_configs.size()) == throw_at_audio_start)
        throw std::runtime_error("sem memória");
      audio_configs.push_back(config);
      if (real_sound) return program_media_ports().spawn_audio(std::move(config));
      // No thread runs: nothing for the shut-down to wait for.
      return std::optional<core::ThreadEnd>{};
    };
    p.snapshot_processes = [this] {
      ++snapshots;
      return std::vector<ProcessEntry>{{1, 0, "init"}, {70, 1, "discord"}};
    };
    p.window_process_id = [](std::uint64_t) { return 0u; };
    p.own_process_id = [] { return 4242u; };
    return p;
  }
};

// The sound watch's timer under the test's hand: each pause ends at the test's tick.
class SteeredTimer {
 public:
  SoundWatchTimer timer() const {
    return [state = state_](std::chrono::milliseconds interval) -> SoundWatchWait {
      {
        std::lock_guard lock(state->mutex);
        state->intervals.push_back(interval);
      }
      return [state]() -> boost::asio::awaitable<void> {
        {
          std::lock_guard lock(state->mutex);
          ++state->pauses;
        }
        co_await core::receive(state->ticks);
      };
    };
  }
  void tick() const { state_->tick.send(0); }
  // The pauses begun: a look has ended once the pause after it has begun.
  int pauses() const {
    std::lock_guard lock(state_->mutex);
    return state_->pauses;
  }
  std::vector<std::chrono::milliseconds> intervals() const {
    std::lock_guard lock(state_->mutex);
    return state_->intervals;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> intervals;  // one per watch made
    int pauses = 0;
    core::UnboundedSender<int> tick;
    core::Receiver<int> ticks;
  };
  std::shared_ptr<State> state_ = [] {
    auto state = std::make_shared<State>();
    std::tie(state->tick, state->ticks) = core::make_unbounded_channel<int>();
    return state;
  }();
};

// One live started with start_live, watched through its repaint callback.
class Live {
 public:
  Live(ServerAccess access, FakeMedia& media, bool auto_admit = false, bool loopback_rtc = false,
       SoundWatchTimer sound_timer = nullptr) {
    LiveParams params{.source = media::CaptureSource{media::CaptureSource::Monitor{0}}};
    params.fps = 0;  // a hand-edited settings file: becomes 60
    params.bitrate_kbps = 6000;
    params.access = std::move(access);
    params.audio = true;
    params.auto_admit = auto_admit;
    LiveTuning tuning;
    tuning.wake_interval = 5ms;
    tuning.wake_timeout = 5s;
    tuning.media = media.ports();
    tuning.rtc.loopback_only = loopback_rtc;
    if (sound_timer) tuning.sound_check_timer = std::move(sound_timer);
    // The live thread repaints last, after the end is visible: the recorder outlives this object.
    RepaintCallback repaint([status = status_, recorder = recorder_] {
      LiveStatus copy = status->snapshot();
      std::lock_guard lock(recorder->mutex);
      recorder->repaints.push_back(std::move(copy));
    });
    commands_ = start_live(std::move(params), status_, repaint, std::move(tuning));
  }

  template <class C>
  void send(C c) {
    commands_.send(LiveCommand{std::move(c)});
  }
  void drop_handle() { commands_.reset(); }

  LiveStatus status() const { return status_->snapshot(); }
  bool wait_phase(std::size_t index, std::chrono::milliseconds limit = 20s) const {
    return eventually([&] { return status().phase.value.index() == index; }, limit);
  }
  bool wait_on_air() const { return wait_phase(2); }
  // The end text once the live has ended.
  std::optional<std::string> wait_end(std::chrono::milliseconds limit = 30s) const {
    if (!wait_phase(3, limit)) return std::nullopt;
    return std::get<LivePhase::Ended>(status().phase.value).text;
  }
  std::vector<LiveStatus> repaints() const {
    std::lock_guard lock(recorder_->mutex);
    return recorder_->repaints;
  }
  std::vector<std::string> phases_seen() const {
    std::vector<std::string> out;
    for (const auto& s : repaints()) {
      if (out.empty() || out.back() != phase_name(s.phase)) out.push_back(phase_name(s.phase));
    }
    return out;
  }

 private:
  std::shared_ptr<SharedLiveStatus> status_ = std::make_shared<SharedLiveStatus>();
  core::UnboundedSender<LiveCommand> commands_;
  struct Recorder {
    std::mutex mutex;
    std::vector<LiveStatus> repaints;  // the status as each repaint saw it
  };
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

const core::json::Value* member(const core::json::Value& object, std::string_view key) {
  const auto* members = object.as_object();
  if (!members) return nullptr;
  for (const auto& [name, value] : *members) {
    if (name == key) return &value;
  }
  return nullptr;
}

class LiveSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!rtc::testing::browser_tools_available()) return;
    // Threads a runtime starts with the first thread of the process (a sanitizer's) are not the live's.
    std::thread([] {}).join();
    server_ = new CommunityServer(R"({"appAccess":{"token":"app-token"}})");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    CVX_REQUIRE_PREREQUISITE(server_, "node, the tools' packages or Chromium are missing");
    baseline_ = count_resources();
  }
  void TearDown() override {
    if (!server_) return;
    expect_nothing_left();
  }

  // Nothing of a live outlives it: no thread, no socket (pipelines run on threads of their own).
  void expect_nothing_left() const {
    EXPECT_TRUE(eventually([&] { return leftovers(baseline_).empty(); }, 10s)) << leftovers(baseline_);
  }

  static std::string site() { return fmt::format("http://127.0.0.1:{}", server_->port()); }
  static ServerAccess link_access() {
    return ServerAccess{ServerAccess::Link{server_->ws_url(), std::nullopt}};
  }
  static ServerAccess app_access() {
    return ServerAccess{ServerAccess::App{site(), "app-token", site() + "/bot/wake"}};
  }
  static void configure(const std::string& json) {
    const std::string answer = server_->control("POST", "/control/config", json);
    ASSERT_FALSE(answer.starts_with("{\"error\"")) << answer;
  }
  static void inject(const std::string& text) {
    std::string body;
    core::json::append_string(body, text);
    server_->control("POST", "/control/host/inject", "{\"text\":" + body + "}");
  }
  // The frames the host sent on its last connection, each checked to be in the exact compact form.
  static std::vector<std::string> host_frames() {
    std::vector<std::string> out;
    auto value = core::json::parse(server_->control("GET", "/control/host/frames"));
    if (!value) return out;
    const auto* frames = member(*value, "frames");
    if (!frames || !frames->as_array()) return out;
    for (const auto& frame : *frames->as_array()) {
      const auto* problem = member(frame, "problem");
      EXPECT_TRUE(!problem || problem->is_null()) << rtc::testing::string_member(frame, "text");
      out.push_back(rtc::testing::string_member(frame, "text"));
    }
    return out;
  }
  static std::size_t count_frames(const std::string& text) {
    auto frames = host_frames();
    return static_cast<std::size_t>(std::count(frames.begin(), frames.end(), text));
  }
  static std::size_t bot_calls() {
    auto value = core::json::parse(server_->control("GET", "/control/requests"));
    if (!value) return 0;
    std::size_t n = 0;
    const auto* list = value->as_array();
    if (!list) list = member(*value, "requests") ? member(*value, "requests")->as_array() : nullptr;
    if (!list) return 0;
    for (const auto& r : *list) {
      if (rtc::testing::string_member(r, "path") == "/bot/wake") ++n;
    }
    return n;
  }

  static CommunityServer* server_;
  Resources baseline_;
};

CommunityServer* LiveSessionTest::server_ = nullptr;

TEST_F(LiveSessionTest, WakeSequences) {
  struct Case {
    const char* name;
    std::string answers;             // the bot's scripted answers
    std::optional<std::string> end;  // nothing: reaches the air, then End
    std::size_t calls;
    bool waking;
    bool unauthorized = false;
  };
  const std::string ready = R"({"status":200,"body":{"hostToken":"host-1"}})";
  const std::string starting = R"({"status":202,"body":{}})";
  const std::string failed = R"({"status":500,"raw":"oops"})";
  auto repeat = [](const std::string& answer, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += answer + ",";
    return out;
  };
  const std::vector<Case> cases = {
      {"immediate token", ready, std::nullopt, 1, false},
      {"starting, then token", repeat(starting, 3) + ready, std::nullopt, 4, true},
      {"four failures, starting, a fifth failure", repeat(failed, 4) + repeat(starting, 3) + failed,
       "não consegui falar com o bot (sem internet?)", 8, true},
      {"starting forever", starting, "o servidor não ligou a tempo; tente de novo", 80, true},
      {"401", R"({"status":401,"body":{"error":"token desconhecido"}})", "token desconhecido", 1, false,
       true},
      {"403", R"({"status":403,"body":{"error":"sem permissão"}})", "sem permissão", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answers = c.answers;
    if (answers.back() == ',') answers.pop_back();
    configure(R"({"bot":{"token":"app-token","answers":[)" + answers + "]}}");
    const std::size_t calls_before = bot_calls();
    FakeMedia media;
    Live live(app_access(), media);
    if (!c.end) {
      ASSERT_TRUE(live.wait_on_air());
      EXPECT_EQ(host_frames().front(), R"({"type":"create-room","linkToken":"host-1","app":true})");
      live.send(LiveCommand::End{});
    }
    auto end = live.wait_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, c.end.value_or("live encerrada"));
    EXPECT_EQ(bot_calls() - calls_before, c.calls);
    EXPECT_EQ(live.status().unauthorized, c.unauthorized);
    std::vector<std::string> phases = live.phases_seen();
    std::vector<std::string> expected;
    if (c.waking) expected.push_back("Waking");
    if (!c.end) expected.insert(expected.end(), {"Connecting", "OnAir"});
    expected.push_back("Ended");
    EXPECT_EQ(phases, expected);
    expect_nothing_left();
  }
}

TEST_F(LiveSessionTest, RoomCommandsAndAutoAdmit) {
  FakeMedia media;
  Live live(link_access(), media, /*auto_admit=*/true);
  ASSERT_TRUE(live.wait_on_air());
  EXPECT_EQ(host_frames().front(), R"({"type":"create-room","app":true})");

  // Auto-admit: one admit per id, however often the pending list comes back.
  auto asked = [&](const std::string& line) {
    const auto events = live.status().events;
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), line));
  };
  inject(R"({"type":"join-request","viewerId":"va","name":"Ana"})");
  inject(R"({"type":"join-request","viewerId":"va","name":"Ana"})");
  inject(R"({"type":"join-cancelled","viewerId":"va"})");
  inject(R"({"type":"join-request","viewerId":"va","name":"Ana"})");
  ASSERT_TRUE(
      eventually([&] { return asked("Ana pediu para entrar") == 3 && live.status().pending.size() == 1; }));
  live.send(LiveCommand::SetAutoAdmit{false});
  // Commands run in order: once the lock shows, auto-admit is off.
  live.send(LiveCommand::Lock{true});
  ASSERT_TRUE(eventually([&] { return live.status().locked; }));
  inject(R"({"type":"join-request","viewerId":"vb","name":"Bia"})");
  ASSERT_TRUE(
      eventually([&] { return asked("Bia pediu para entrar") == 1 && live.status().pending.size() == 2; }));
  EXPECT_EQ(count_frames(R"({"type":"admit","viewerId":"vb"})"), 0u);
  live.send(LiveCommand::SetAutoAdmit{true});

  live.send(LiveCommand::Admit{"x1"});
  live.send(LiveCommand::Deny{"x2"});
  live.send(LiveCommand::Kick{"x3"});
  live.send(LiveCommand::Lock{false});
  live.send(LiveCommand::SetSfu{false});
  const std::vector<std::string> tail = {
      R"({"type":"admit","viewerId":"vb"})",    R"({"type":"admit","viewerId":"x1"})",
      R"({"type":"deny","viewerId":"x2"})",     R"({"type":"kick","viewerId":"x3"})",
      R"({"type":"lock-room","locked":false})", R"({"type":"set-sfu","on":false})"};
  ASSERT_TRUE(eventually([&] { return host_frames().size() >= 3 + tail.size(); }));
  auto frames = host_frames();
  EXPECT_EQ(std::count(frames.begin(), frames.end(), R"({"type":"admit","viewerId":"va"})"), 1);
  EXPECT_EQ(std::vector<std::string>(frames.end() - tail.size(), frames.end()), tail);
  EXPECT_FALSE(live.status().locked);
  EXPECT_EQ(count_frames(R"({"type":"lock-room","locked":true})"), 1u);
  EXPECT_EQ(live.status().audio_label, "som do PC sem o Discord");

  // The server's bit rate (clamped where kbit/s × 1000 leaves 32 bits) survives a SetVideo.
  inject(R"({"type":"encoding","perViewerKbps":5000000,"viewers":1})");
  inject(R"({"type":"encoding","perViewerKbps":1234,"viewers":1})");
  inject(R"({"type":"error","code":"x","message":"marca"})");
  ASSERT_TRUE(eventually([&] { return asked("erro do servidor (x): marca") == 1; }));
  ASSERT_TRUE(media.wait_first_video_start());
  media::VideoConfig config{.source = media::CaptureSource{media::CaptureSource::Monitor{0}}};
  config.fps = 0;
  config.kbps = 9999;
  live.send(LiveCommand::SetVideo{config});
  // The first thread records its Stop on its own time, possibly after the second one started.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(media.mutex);
    return media.video_configs.size() == 2 && !media.video_commands[0].empty() &&
           media.video_commands[0].back().kind() == media::VideoCommand::Kind::Stop;
  }));
  {
    std::lock_guard lock(media.mutex);
    EXPECT_EQ(media.video_configs[0].fps, 60u);
    EXPECT_EQ(media.video_configs[0].kbps, 6000u);
    EXPECT_EQ(media.video_configs[1].fps, 60u);
    EXPECT_EQ(media.video_configs[1].kbps, 1234u);
    // The stand-in sends encoding messages of its own before: the last three are ours and the stop.
    const auto& commands = media.video_commands[0];
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(std::vector<media::VideoCommand>(commands.end() - 3, commands.end()),
              (std::vector<media::VideoCommand>{media::VideoCommand::set_bitrate(kMaxKbps),
                                                media::VideoCommand::set_bitrate(1234),
                                                media::VideoCommand::stop()}));
    EXPECT_EQ(media.audio_configs.size(), 1u);  // same source: the sound is not chosen again
  }
  // A second room-created updates the status but starts nothing again.
  inject(
      R"({"type":"room-created","roomId":"r2","viewerUrl":"http://127.0.0.1/r/r2","hostName":"Outra","iceServers":[]})");
  ASSERT_TRUE(eventually([&] { return live.status().host_name == "Outra"; }));
  {
    std::lock_guard lock(media.mutex);
    EXPECT_EQ(media.video_configs.size(), 2u) << "no video restart";
    EXPECT_EQ(media.audio_configs.size(), 1u) << "no sound restart";
  }
  live.send(LiveCommand::SetAudio{false});
  ASSERT_TRUE(eventually([&] { return live.status().audio_label == "som desligado"; }));

  // A fatal error ends the live after its batch, with the lists refreshed.
  inject(R"({"type":"error","code":"server-full","message":"idle"})");
  auto end = live.wait_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, "ninguém assistiu por 10 minutos");
  const LiveStatus status = live.status();
  EXPECT_TRUE(status.connected.empty());
  std::lock_guard lock(media.mutex);
  EXPECT_TRUE(media.audio_configs[0].stop->load());
  EXPECT_EQ(media.video_commands[1].back(), media::VideoCommand::stop());
}

TEST_F(LiveSessionTest, EndingsAndRepaints) {
  struct Case {
    const char* name;
    std::function<void(Live&, FakeMedia&)> trigger;
    std::string end;
    bool close_room;
  };
  const std::vector<Case> cases = {
      {"End", [](Live& l, FakeMedia&) { l.send(LiveCommand::End{}); }, "live encerrada", true},
      // The first End ends the live; the second is never read.
      {"End twice",
       [](Live& l, FakeMedia&) {
         l.send(LiveCommand::End{});
         l.send(LiveCommand::End{});
       },
       "live encerrada", true},
      {"handle dropped", [](Live& l, FakeMedia&) { l.drop_handle(); }, "live encerrada", true},
      {"close frame",
       [](Live&, FakeMedia&) {
         server_->control("POST", "/control/host/close", R"({"mode":"close","code":4000,"reason":"tchau"})");
       },
       "o servidor fechou a conexão", false},
      {"abrupt disconnect",
       [](Live&, FakeMedia&) { server_->control("POST", "/control/host/close", R"({"mode":"abrupt"})"); },
       "o servidor fechou a conexão", false},
      {"room closed",
       [](Live&, FakeMedia&) {
         server_->control("POST", "/control/room/close", R"({"reason":"left-voice"})");
       },
       "você saiu da call do Discord", false},
      // The live's monitor went away (its video thread ends as for a closed window).
      {"monitor disconnected", [](Live&, FakeMedia&) {}, "o monitor compartilhado foi desconectado", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMedia media;
    media.window_closes = std::string(c.name) == "monitor disconnected";
    Live live(link_access(), media);
    ASSERT_TRUE(live.wait_on_air());
    const auto started = std::chrono::steady_clock::now();
    c.trigger(live, media);
    auto end = live.wait_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, c.end);
    const auto frames = host_frames();
    EXPECT_EQ(frames.back() == R"({"type":"close-room"})", c.close_room);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), R"({"type":"close-room"})"), c.close_room ? 1 : 0);
    if (c.close_room && std::string(c.name) != "monitor disconnected") {
      EXPECT_GE(std::chrono::steady_clock::now() - started, kCloseDelay);
    }
    // One repaint per status write: the phase, room-ready, the sound label, the lists, the empty
    // connected set, the end.
    const auto repaints = live.repaints();
    std::vector<std::string> phases;
    for (const auto& s : repaints) phases.push_back(phase_name(s.phase));
    std::vector<std::string> expected = {"Connecting", "OnAir", "OnAir", "OnAir", "OnAir", "Ended"};
    if (std::string(c.name) == "room closed") expected.insert(expected.end() - 2, "OnAir");  // its lists
    EXPECT_EQ(phases, expected);
    ASSERT_GE(repaints.size(), 3u);
    EXPECT_EQ(repaints[2].audio_label, "som do PC sem o Discord");
    expect_nothing_left();
  }
}

// An exception out of the event loop still runs the shutdown (media stopped, peers closed, the
// connected set emptied); the live ends with the exception's text.
TEST_F(LiveSessionTest, AnExceptionInTheEventLoopStillShutsDown) {
  FakeMedia media;
  media.throw_at_audio_start = 1;
  Live live(link_access(), media);
  ASSERT_TRUE(live.wait_on_air());
  ASSERT_TRUE(eventually([&] { return !live.status().audio_label.empty(); }));
  live.send(LiveCommand::SetAudio{true});
  auto end = live.wait_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, "sem memória");
  std::lock_guard lock(media.mutex);
  ASSERT_EQ(media.audio_configs.size(), 1u);
  EXPECT_TRUE(media.audio_configs[0].stop->load()) << "the audio thread was never told to stop";
  EXPECT_EQ(media.video_commands[0].back(), media::VideoCommand::stop());
}

// A restarted video thread starts after the old one has ended, outside the event loop: one that
// cannot be made is told in the event log, and the live goes on.
TEST_F(LiveSessionTest, AVideoThreadThatCannotStartIsToldAndTheLiveGoesOn) {
  FakeMedia media;
  media.throw_at_video_start = 1;
  Live live(link_access(), media);
  ASSERT_TRUE(live.wait_on_air());
  ASSERT_TRUE(media.wait_first_video_start());
  media::VideoConfig config{.source = media::CaptureSource{media::CaptureSource::Monitor{1}}};
  live.send(LiveCommand::SetVideo{config});
  ASSERT_TRUE(eventually([&] {
    const auto events = live.status().events;
    return std::find(events.begin(), events.end(), "o vídeo parou: sem memória") != events.end();
  }));
  EXPECT_TRUE(std::holds_alternative<LivePhase::OnAir>(live.status().phase.value));
}

TEST_F(LiveSessionTest, ConnectionEndings) {
  // A port nobody listens on: the last one the system handed out, now closed again.
  std::uint16_t closed_port = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = acceptor.local_endpoint().port();
  }
  struct Case {
    const char* name;
    std::string ws_url;
    std::string end_prefix;
    std::optional<std::string> end;
  };
  const std::vector<Case> cases = {
      {"refused port", fmt::format("ws://127.0.0.1:{}/ws", closed_port), "",
       "não consegui conectar no servidor: Connection refused"},
      {"a name that does not resolve", "ws://nao-existe.invalid/ws",
       "não consegui conectar no servidor: ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMedia media;
    Live live(ServerAccess{ServerAccess::Link{c.ws_url, std::nullopt}}, media);
    auto end = live.wait_end();
    ASSERT_TRUE(end);
    if (c.end) {
      EXPECT_EQ(*end, *c.end);
    }
    EXPECT_TRUE(end->starts_with("não consegui conectar no servidor: ")) << *end;
    EXPECT_GT(end->size(), std::string("não consegui conectar no servidor: ").size());
    EXPECT_EQ(live.phases_seen(), (std::vector<std::string>{"Connecting", "Ended"}));
    std::lock_guard lock(media.mutex);
    EXPECT_TRUE(media.video_configs.empty());
  }

  // The stand-in starts a frame and resets the connection in its middle.
  FakeMedia media;
  Live live(link_access(), media);
  ASSERT_TRUE(live.wait_on_air());
  server_->control("POST", "/control/host/close", R"({"mode":"reset"})");
  auto end = live.wait_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, "a conexão caiu: Connection reset by peer");
  EXPECT_EQ(count_frames(R"({"type":"close-room"})"), 0u);
}

// Dropping the handle while the bot still wakes the server is noticed only at the event loop:
// the room is created, then closed, and the live ends as an End would end it.
TEST_F(LiveSessionTest, HandleDroppedWhileWaking) {
  configure(R"({"bot":{"token":"app-token","answers":[{"status":202,"body":{}},{"status":202,"body":{}},)"
            R"({"status":200,"body":{"hostToken":"host-9"}}]}})");
  const std::size_t calls_before = bot_calls();
  FakeMedia media;
  Live live(app_access(), media);
  live.drop_handle();
  auto end = live.wait_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, "live encerrada");
  EXPECT_EQ(bot_calls() - calls_before, 3u);
  const auto frames = host_frames();
  EXPECT_EQ(frames, (std::vector<std::string>{R"({"type":"create-room","linkToken":"host-9","app":true})",
                                              R"({"type":"close-room"})"}));
}

// Ended is written after the runtime has shut down, hence after the video thread has stopped, however
// long that takes.
TEST_F(LiveSessionTest, EndedComesAfterTheVideoThreadStopped) {
  FakeMedia media;
  media.stop_delay = std::chrono::milliseconds(400);
  Live live(link_access(), media);
  ASSERT_TRUE(live.wait_on_air());
  ASSERT_TRUE(eventually([&] { return media.video_threads_running == 1; }));
  live.send(LiveCommand::End{});
  ASSERT_TRUE(live.wait_end());
  EXPECT_EQ(media.video_threads_running, 0) << "Ended was written while the video thread still ran";
}

// Closing the program waits for its lives: after End the wait returns once the thread has stopped
// the video and made its last repaint, and not while a live is on air.
TEST_F(LiveSessionTest, TheProcessWaitsForItsLivesToEnd) {
  FakeMedia media;
  media.stop_delay = std::chrono::milliseconds(400);
  Live live(link_access(), media);
  ASSERT_TRUE(live.wait_on_air());
  EXPECT_FALSE(wait_for_live_threads(50ms)) << "a live on air does not end by itself";
  live.send(LiveCommand::End{});
  ASSERT_TRUE(wait_for_live_threads(30s));
  EXPECT_EQ(media.video_threads_running, 0);
  const auto repaints = live.repaints();
  ASSERT_FALSE(repaints.empty());
  EXPECT_EQ(phase_name(repaints.back().phase), "Ended");
  EXPECT_TRUE(wait_for_live_threads(0ms)) << "nothing is left to wait for";
}

// An encoding message before the first room-ready sets the bit rate the video then starts with;
// the sound follows a new source only while it is on.
TEST_F(LiveSessionTest, BitRateBeforeTheRoomAndSoundAcrossSourceChanges) {
  configure(R"({"encodingBeforeRoom":2345})");
  FakeMedia media;
  Live live(link_access(), media);
  ASSERT_TRUE(live.wait_on_air());
  configure(R"({"encodingBeforeRoom":null})");
  ASSERT_TRUE(eventually([&] { return !live.status().audio_label.empty(); }));
  auto audio_starts = [&] {
    std::lock_guard lock(media.mutex);
    return media.audio_configs.size();
  };
  ASSERT_TRUE(media.wait_first_video_start());
  {
    std::lock_guard lock(media.mutex);
    ASSERT_EQ(media.video_configs.size(), 1u);
    EXPECT_EQ(media.video_configs[0].kbps, 2345u);
  }
  EXPECT_EQ(audio_starts(), 1u);

  auto set_video = [&](std::uint32_t monitor) {
    media::VideoConfig config{.source = media::CaptureSource{media::CaptureSource::Monitor{monitor}}};
    config.fps = 30;
    const std::size_t before = media.video_starts();
    live.send(LiveCommand::SetVideo{config});
    EXPECT_TRUE(eventually([&] { return media.video_starts() == before + 1; }));
    // Commands run in order: once the lock shows, the SetVideo has been handled whole.
    const bool locked = !live.status().locked;
    live.send(LiveCommand::Lock{locked});
    EXPECT_TRUE(eventually([&] { return live.status().locked == locked; }));
  };
  set_video(1);  // another source, sound on: the sound is chosen again
  EXPECT_EQ(audio_starts(), 2u);
  live.send(LiveCommand::SetAudio{false});
  ASSERT_TRUE(eventually([&] { return live.status().audio_label == "som desligado"; }));
  set_video(0);  // another source, sound off: nothing
  EXPECT_EQ(audio_starts(), 2u);
  EXPECT_EQ(live.status().audio_label, "som desligado");
  live.send(LiveCommand::End{});
  ASSERT_TRUE(live.wait_end());
}

// The live's sound watch pauses a second on its timer between two looks, looks once per pause
// while the sound depends on the chat client (the whole PC's sound), not while the sound is off,
// and again once it is back; nothing after the live's end.
TEST_F(LiveSessionTest, TheSoundWatchLooksOncePerSecondOfItsTimerWhileTheSoundIsOn) {
  FakeMedia media;
  SteeredTimer timer;
  Live live(link_access(), media, /*auto_admit=*/false, /*loopback_rtc=*/false, timer.timer());
  // A failed step leaves early: the live, which calls into the fakes, ends before they go.
  const struct Ender {
    Live& live;
    ~Ender() {
      live.send(LiveCommand::End{});
      wait_for_live_threads(30s);
    }
  } ender{live};
  ASSERT_TRUE(live.wait_on_air());
  ASSERT_TRUE(eventually([&] { return timer.pauses() == 1; }));
  EXPECT_EQ(timer.intervals(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});

  const struct Step {
    const char* what;
    std::optional<bool> sound;  // the SetAudio sent first, if any
    const char* label;
    int ticks;
    int looks;
  } steps[] = {
      {"sound on", std::nullopt, "som do PC sem o Discord", 3, 3},
      {"sound off", false, "som desligado", 3, 0},
      {"sound on again", true, "som do PC sem o Discord", 2, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.sound) live.send(LiveCommand::SetAudio{*step.sound});
    ASSERT_TRUE(eventually([&] { return live.status().audio_label == step.label; }))
        << live.status().audio_label;
    const int before = media.snapshots;
    for (int i = 0; i < step.ticks; ++i) {
      const int pauses = timer.pauses();
      timer.tick();
      ASSERT_TRUE(eventually([&] { return timer.pauses() == pauses + 1; }));
    }
    EXPECT_EQ(media.snapshots - before, step.looks);
  }

  live.send(LiveCommand::End{});
  ASSERT_TRUE(live.wait_end());
  ASSERT_TRUE(wait_for_live_threads(30s));
  const int pauses = timer.pauses();
  const int snapshots = media.snapshots;
  timer.tick();
  EXPECT_EQ(timer.pauses(), pauses);
  EXPECT_EQ(media.snapshots, snapshots);
  EXPECT_EQ(timer.intervals().size(), 1u) << "one watch per live";
}

TEST_F(LiveSessionTest, ChromiumViewerWatchesTheLive) {
  FakeMedia media;
  media.real_frames = true;
  Live live(link_access(), media, /*auto_admit=*/true, /*loopback_rtc=*/true);
  ASSERT_TRUE(live.wait_on_air());
  const std::string url = live.status().viewer_url;
  {
    rtc::testing::Viewers viewers(url, 1, "Carla", 30, 60);
    ASSERT_TRUE(viewers.wait_frames(0, 30));
    ASSERT_TRUE(eventually([&] { return !live.status().connected.empty(); }));
    const LiveStatus status = live.status();
    ASSERT_EQ(status.watchers.size(), 1u);
    const std::string id = status.watchers[0].id;
    EXPECT_EQ(status.watchers[0].name, "Carla");
    EXPECT_TRUE(status.connected.contains(id));
    EXPECT_NE(std::find(status.events.begin(), status.events.end(), "conectado: viewer " + id),
              status.events.end());
    auto stats = viewers.last_stats(0);
    ASSERT_TRUE(stats);
    EXPECT_EQ(rtc::testing::string_member(*stats, "from"), "host");
    {
      std::lock_guard lock(media.mutex);
      // A peer that connects asks for a keyframe once.
      EXPECT_GE(std::count(media.video_commands[0].begin(), media.video_commands[0].end(),
                           media::VideoCommand::force_keyframe()),
                1);
    }
    live.send(LiveCommand::End{});
    ASSERT_TRUE(live.wait_end());
  }
  EXPECT_TRUE(live.status().connected.empty());
}

// Lives in a row leave the process as they found it. Twenty, each with its sound on (the program's
// own sound thread) and a Chromium viewer that watches and goes, half before the live ends (its
// peer closes while the live goes on) and half after (closed with the live): no thread and no
// socket of any of them is left.
TEST_F(LiveSessionTest, TwentyLivesInARowLeaveNoThreadOrSocketBehind) {
  test::PrivatePulseServer sound_server;
  ASSERT_TRUE(sound_server.ready())
      << "the private PulseAudio server did not start (scripts/setup installs it)";
  rtc::testing::Viewers viewer("Dora");  // one browser: a new viewer in its tab for each live
  baseline_ = count_resources();         // the viewer's reader thread is the test's own
  for (int i = 1; i <= 20; ++i) {
    SCOPED_TRACE(fmt::format("live {}", i));
    FakeMedia media;
    media.real_frames = true;
    media.real_sound = true;
    Live live(link_access(), media, /*auto_admit=*/true, /*loopback_rtc=*/true);
    ASSERT_TRUE(live.wait_on_air());
    viewer.watch(live.status().viewer_url);
    ASSERT_TRUE(eventually(
        [&] {
          const auto stats = viewer.last_stats(0);
          return stats && rtc::testing::uint_member(*stats, "framesDecoded") > 0 &&
                 rtc::testing::uint_member(*stats, "audioPackets") > 0;
        },
        60s))
        << "no picture and sound reached the viewer";
    const bool leaves_first = i % 2 == 1;
    if (leaves_first) {
      ASSERT_TRUE(viewer.leave(10s));
      ASSERT_TRUE(eventually([&] { return live.status().connected.empty(); }));
    }
    live.send(LiveCommand::End{});
    ASSERT_TRUE(live.wait_end());
    if (!leaves_first) ASSERT_TRUE(viewer.leave(10s));
  }
  expect_nothing_left();
}

}  // namespace
}  // namespace cvx::live
