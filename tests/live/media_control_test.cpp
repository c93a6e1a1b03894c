#include "live/media_control.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include "platform/process_snapshot.h"

namespace cvx::live {
namespace {

using media::AudioMode;
using media::CaptureSource;

struct AudioStart {
  AudioMode mode;
  std::uint32_t pid;
  std::shared_ptr<std::atomic<bool>> stop;
  bool previous_stopped;  // the flag of the thread started before was set when this one started
};

// Media control over fake threads and a fake process list.
struct Fixture {
  std::shared_ptr<SharedLiveStatus> status = std::make_shared<SharedLiveStatus>();
  std::atomic<int> repaints{0};
  std::vector<ProcessEntry> processes;
  std::uint32_t window_pid = 0;
  std::vector<AudioStart> audio_starts;
  std::vector<media::AudioCaptureConfig> audio_configs;
  boost::asio::thread_pool pool{2};
  core::Receiver<media::OpusPacket> packets;
  core::Receiver<WindowClosed> window_closed;
  MediaControl control{media::VideoConfig{.source = CaptureSource{CaptureSource::Monitor{0}}}};

  explicit Fixture(CaptureSource source = CaptureSource{CaptureSource::Monitor{0}}) {
    auto [packet_sender, packet_receiver] =
        core::make_bounded_channel<media::OpusPacket>(media::kOpusPacketChannelCapacity);
    packets = std::move(packet_receiver);
    auto [closed_sender, closed_receiver] = core::make_unbounded_channel<WindowClosed>();
    window_closed = std::move(closed_receiver);
    control.config.source = source;
    control.audio_packets = std::move(packet_sender);
    control.window_closed = std::move(closed_sender);
    control.status = status;
    control.repaint = RepaintCallback([this] { ++repaints; });
    control.blocking = pool.get_executor();
    control.ports.snapshot_processes = [this] { return processes; };
    control.ports.window_process_id = [this](std::uint64_t) { return window_pid; };
    control.ports.own_process_id = [] { return 4242u; };
    control.ports.spawn_audio = [this](media::AudioCaptureConfig config) {
      const bool previous_stopped = audio_starts.empty() || audio_starts.back().stop->load();
      audio_starts.push_back({config.mode, config.pid, config.stop, previous_stopped});
      audio_configs.push_back(std::move(config));
      return true;
    };
  }

  std::string label() { return status->snapshot().audio_label; }
};

// The client's executable names as this system lists processes ("discord" here, "discord.exe" on
// Windows), written in other cases: the rules fold ASCII letters only.
std::string discord_name(std::size_t which, bool capitalised) {
  std::string name(platform::discord_executable_names()[which]);
  if (capitalised) name[0] = 'D';
  return name;
}

std::string shouted(std::string name) {
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return name;
}

TEST(MediaControl, DiscordRootDetection) {
  struct Case {
    std::vector<ProcessEntry> processes;
    std::optional<std::uint32_t> root;
  };
  const std::string discord = discord_name(0, true);
  const std::string lower = discord_name(0, false);
  // The other system's form of the name: with or without ".exe".
  const std::string other_system =
      lower.ends_with(".exe") ? lower.substr(0, lower.size() - 4) : lower + ".exe";
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{1, 0, "init"}, {2, 1, "bash"}}, std::nullopt},
      // The client and its children with the same name: the root is the one without a Discord parent.
      {{{200, 100, discord}, {100, 50, discord}, {300, 100, discord}, {50, 1, "plasmashell"}}, 100},
      {{{10, 1, shouted(discord_name(1, false))}}, 10},
      {{{11, 1, discord_name(2, false)}}, 11},
      {{{12, 1, lower + ".bak"}, {13, 1, lower.substr(0, lower.size() - 1)}, {14, 1, other_system}},
       std::nullopt},
      // Every kept entry has a Discord parent: the first kept one is taken.
      {{{5, 1, "x"}, {20, 21, lower}, {21, 20, lower}}, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_discord_process(c.processes), c.root) << ::testing::PrintToString(c.processes);
  }
  EXPECT_TRUE(is_discord_name(discord));
  EXPECT_TRUE(is_discord_name(discord_name(1, true)));
  EXPECT_FALSE(is_discord_name(other_system));  // another system's name is no client here
  EXPECT_FALSE(is_discord_name(lower + " "));
  EXPECT_FALSE(is_discord_name("dİscord" + lower.substr(7)));  // only ASCII letters fold
}

TEST(MediaControl, SoundChoiceLabelsAndModes) {
  struct Case {
    const char* name;
    CaptureSource source;
    std::vector<ProcessEntry> processes;
    std::uint32_t window_pid;
    bool on;
    std::string label;
    std::optional<std::pair<AudioMode, std::uint32_t>> started;
  };
  const CaptureSource monitor{CaptureSource::Monitor{0}};
  const CaptureSource window{CaptureSource::Window{77}};
  const std::vector<ProcessEntry> with_discord = {
      {1, 0, "init"}, {100, 1, discord_name(0, true)}, {101, 100, discord_name(0, true)}, {500, 1, "game"}};
  const std::vector<Case> cases = {
      {"off", monitor, with_discord, 0, false, "som desligado", std::nullopt},
      {"monitor with Discord", monitor, with_discord, 0, true, "som do PC sem o Discord",
       std::pair{AudioMode::ExcludeProcessTree, 100u}},
      {"monitor without Discord",
       monitor,
       {{1, 0, "init"}},
       0,
       true,
       "som do PC (Discord fechado)",
       std::pair{AudioMode::ExcludeProcessTree, 4242u}},
      {"no snapshot, monitor",
       monitor,
       {},
       0,
       true,
       "som do PC (Discord fechado)",
       std::pair{AudioMode::ExcludeProcessTree, 4242u}},
      {"window of a game", window, with_discord, 500, true, "só o som de game",
       std::pair{AudioMode::IncludeProcessTree, 500u}},
      {"window of Discord", window, with_discord, 101, true, "sem som (é a janela do Discord)", std::nullopt},
      {"window gone", window, with_discord, 0, true, "sem som (janela fechou)", std::nullopt},
      {"no snapshot, window",
       window,
       {},
       600,
       true,
       "só o som de ",
       std::pair{AudioMode::IncludeProcessTree, 600u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.source);
    f.processes = c.processes;
    f.window_pid = c.window_pid;
    choose_audio_source(f.control, c.on);
    EXPECT_EQ(f.label(), c.label);
    EXPECT_EQ(f.repaints.load(), 1);
    EXPECT_EQ(f.control.audio_on, c.on);
    if (c.started) {
      ASSERT_EQ(f.audio_starts.size(), 1u);
      EXPECT_EQ(f.audio_starts[0].mode, c.started->first);
      EXPECT_EQ(f.audio_starts[0].pid, c.started->second);
      EXPECT_EQ(f.control.audio_stop, f.audio_starts[0].stop);
    } else {
      EXPECT_TRUE(f.audio_starts.empty());
      EXPECT_EQ(f.control.audio_stop, nullptr);
    }
  }
}

TEST(MediaControl, EachChoiceStopsThePreviousThreadFirstAndSinksWork) {
  Fixture f(CaptureSource{CaptureSource::Monitor{0}});
  choose_audio_source(f.control, true);
  choose_audio_source(f.control, true);
  ASSERT_EQ(f.audio_starts.size(), 2u);
  EXPECT_TRUE(f.audio_starts[1].previous_stopped);
  EXPECT_FALSE(f.audio_starts[1].stop->load());
  choose_audio_source(f.control, false);
  EXPECT_TRUE(f.audio_starts[1].stop->load());
  EXPECT_EQ(f.control.audio_stop, nullptr);
  EXPECT_EQ(f.label(), "som desligado");

  // The packet sink never waits: with 50 packets queued, the next one is dropped.
  const auto& sink = f.audio_configs[1].packet_sink;
  for (int i = 0; i < 51; ++i) sink(media::OpusPacket{static_cast<std::uint8_t>(i)});
  int queued = 0;
  while (auto packet = f.packets.try_receive()) {
    EXPECT_EQ((*packet)[0], queued);
    ++queued;
  }
  EXPECT_EQ(queued, 50);
  f.packets.close();
  sink(media::OpusPacket{1});  // closed: dropped silently

  const int before = f.repaints.load();
  f.audio_configs[1].error_sink("o dispositivo sumiu");
  const LiveStatus status = f.status->snapshot();
  EXPECT_EQ(status.audio_label, "sem som: o dispositivo sumiu");
  ASSERT_FALSE(status.events.empty());
  EXPECT_EQ(status.events.back(), "som: o dispositivo sumiu");
  EXPECT_EQ(f.repaints.load(), before + 1);
}

// A fake video thread: records its commands until Stop or its channel closes, then ends as told.
struct FakeVideo {
  std::mutex mutex;
  std::vector<std::vector<media::VideoCommand>> commands;  // per thread started
  std::vector<media::VideoConfig> configs;
};

TEST(MediaControl, VideoRestartsCommandsAndEndings) {
  Fixture f;
  auto video = std::make_shared<FakeVideo>();
  // Outcome per start: 0 ends normally, 1 window closed, 2 failure, 3 abnormal.
  auto outcomes = std::make_shared<std::vector<int>>(std::vector<int>{0, 2, 3, 1});
  auto started = std::make_shared<std::atomic<int>>(0);
  f.control.ports.spawn_video = [video, outcomes, started](
                                    media::VideoConfig config, core::Receiver<media::VideoCommand> commands,
                                    core::BoundedSender<media::EncodedVideoFrame>, VideoStatusCallback) {
    const int index = started->fetch_add(1);
    {
      std::lock_guard lock(video->mutex);
      video->configs.push_back(config);
      video->commands.emplace_back();
    }
    return VideoThreadHandle::start([video, index, outcome = (*outcomes)[index],
                                     commands = std::move(commands)]() mutable -> VideoThreadResult {
      while (auto command = commands.receive_blocking()) {
        {
          std::lock_guard lock(video->mutex);
          video->commands[index].push_back(*command);
        }
        if (command->kind() == media::VideoCommand::Kind::Stop) break;
      }
      if (outcome == 2) return core::fail("o encoder falhou", {"sem memória"});
      if (outcome == 3) throw std::runtime_error("abnormal");
      return outcome == 1;
    });
  };

  send_video_command(f.control, media::VideoCommand::kSetBitrate, 900);  // no thread yet: nothing
  media::VideoConfig config{.source = CaptureSource{CaptureSource::Monitor{0}}};
  config.fps = 30;
  config.kbps = 2500;
  restart_video(f.control, config);
  send_video_command(f.control, media::VideoCommand::kSetBitrate, 1200);
  request_keyframe(*f.control.video_control);
  config.fps = 60;
  restart_video(f.control, config);     // stops the first (normal end: nothing)
  restart_video(f.control, config);     // the second fails: one line
  restart_video(f.control, config);     // the third ends abnormally: nothing
  send_video_command(f.control, 7, 0);  // any other code stops; the fourth sees its window closed

  auto signal = f.window_closed.receive_for(std::chrono::seconds(20));
  EXPECT_TRUE(signal.has_value());
  f.pool.join();

  std::lock_guard lock(video->mutex);
  ASSERT_EQ(video->configs.size(), 4u);
  EXPECT_EQ(video->configs[0].fps, 30u);
  EXPECT_EQ(video->configs[1].fps, 60u);
  EXPECT_EQ(f.control.config.fps, 60u);
  EXPECT_EQ(video->commands[0], (std::vector<media::VideoCommand>{media::VideoCommand::set_bitrate(1200),
                                                                  media::VideoCommand::force_keyframe(),
                                                                  media::VideoCommand::stop()}));
  EXPECT_EQ(video->commands[3], (std::vector<media::VideoCommand>{{7, 0}}));
  const LiveStatus status = f.status->snapshot();
  EXPECT_EQ(status.events, (std::deque<std::string>{"o vídeo parou: o encoder falhou: sem memória"}));
  EXPECT_FALSE(f.window_closed.try_receive().has_value());  // exactly one signal
}

}  // namespace
}  // namespace cvx::live
