#include "live/media_control.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <semaphore>

#include "platform/process_snapshot.h"
#include "support/fake_clock.h"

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
  std::uint32_t hosted_pid = 0;  // the core window's process when the window is a frame
  int snapshots = 0;
  std::vector<AudioStart> audio_starts;
  std::vector<media::AudioCaptureConfig> audio_configs;
  // What each audio thread does with its stop flag; nothing: it ends at once.
  std::function<void(const std::atomic<bool>& stop)> audio_body;
  core::ThreadRegistry audio_threads;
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
    control.ports.snapshot_processes = [this] {
      ++snapshots;
      return processes;
    };
    control.ports.window_process_id = [this](std::uint64_t) { return window_pid; };
    control.ports.hosted_window_process_id = [this](std::uint64_t) { return hosted_pid; };
    control.ports.own_process_id = [] { return 4242u; };
    control.ports.spawn_audio = [this](media::AudioCaptureConfig config) {
      const bool previous_stopped = audio_starts.empty() || audio_starts.back().stop->load();
      audio_starts.push_back({config.mode, config.pid, config.stop, previous_stopped});
      audio_configs.push_back(config);
      return audio_threads.start("audio", [this, stop = config.stop](std::stop_token) {
        if (audio_body) audio_body(*stop);
      });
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

// The client's names as this system's process list shows them.
const std::string kDiscord = discord_name(0, true);
const std::string kDiscordPtb = discord_name(1, true);
const std::string kDiscordCanary = discord_name(2, true);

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
  // Two clients side by side, each with a child: both roots, in list order.
  EXPECT_EQ(find_discord_roots(
                {{30, 1, kDiscordPtb}, {31, 30, kDiscordPtb}, {10, 1, kDiscord}, {11, 10, kDiscord}}),
            (std::vector<std::uint32_t>{30, 10}));
  EXPECT_TRUE(is_frame_host_name("ApplicationFrameHost.exe"));
  EXPECT_FALSE(is_frame_host_name("ApplicationFrameHost"));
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
    std::uint32_t hosted_pid = 0;
  };
  const CaptureSource monitor{CaptureSource::Monitor{0}};
  const CaptureSource window{CaptureSource::Window{77}};
  const std::vector<ProcessEntry> with_discord = {
      {1, 0, "init"}, {100, 1, discord_name(0, true)}, {101, 100, discord_name(0, true)}, {500, 1, "game"}};
  const std::vector<ProcessEntry> with_store_app = {
      {1, 0, "init"}, {900, 1, "ApplicationFrameHost.exe"}, {901, 1, "Spotify.exe"}, {100, 1, kDiscord}};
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
      // One capture can leave out only one client's tree.
      {"monitor with two Discord clients",
       monitor,
       {{1, 0, "init"}, {100, 1, kDiscord}, {101, 100, kDiscord}, {200, 1, kDiscordCanary}},
       0,
       true,
       "sem som (mais de um Discord aberto)",
       std::nullopt},
      // A Store app's window belongs to its frame host: the sound is the app's own process's.
      {"Store app in its frame", window, with_store_app, 900, true, "só o som de Spotify.exe",
       std::pair{AudioMode::IncludeProcessTree, 901u}, 901},
      {"frame holding no app window", window, with_store_app, 900, true,
       "só o som de ApplicationFrameHost.exe", std::pair{AudioMode::IncludeProcessTree, 900u}, 0},
      {"Discord in a frame", window, with_store_app, 900, true, "sem som (é a janela do Discord)",
       std::nullopt, 100},
      {"a frame's name only counts for the frame's own window", window, with_store_app, 901, true,
       "só o som de Spotify.exe", std::pair{AudioMode::IncludeProcessTree, 901u}, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.source);
    f.processes = c.processes;
    f.window_pid = c.window_pid;
    f.hosted_pid = c.hosted_pid;
    choose_audio_source(f.control, c.on);
    EXPECT_EQ(f.label(), c.label);
    EXPECT_EQ(f.repaints.load(), 1);
    EXPECT_EQ(audio_on(f.control), c.on);
    if (c.started) {
      ASSERT_EQ(f.audio_starts.size(), 1u);
      EXPECT_EQ(f.audio_starts[0].mode, c.started->first);
      EXPECT_EQ(f.audio_starts[0].pid, c.started->second);
      EXPECT_EQ(f.control.sound->stop, f.audio_starts[0].stop);
    } else {
      EXPECT_TRUE(f.audio_starts.empty());
      EXPECT_EQ(f.control.sound->stop, nullptr);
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
  EXPECT_EQ(f.control.sound->stop, nullptr);
  EXPECT_EQ(f.label(), "som desligado");

  // The packet sink never waits: with 50 packets queued, the next one is dropped.
  const auto& sink = f.audio_configs[1].packet_sink;
  for (int i = 0; i < 51; ++i) sink(media::OpusPacket{{static_cast<std::uint8_t>(i)}, {}});
  int queued = 0;
  while (auto packet = f.packets.try_receive()) {
    EXPECT_EQ(packet->bytes[0], queued);
    ++queued;
  }
  EXPECT_EQ(queued, 50);
  f.packets.close();
  sink(media::OpusPacket{{1}, {}});  // closed: dropped silently
}

TEST(MediaControl, OnlyTheRunningAudioThreadsFailureShows) {
  struct Case {
    const char* name;
    std::function<void(MediaControl&)> after_start;  // what happens between the start and the failure
    bool shown;
  };
  const std::vector<Case> cases = {
      {"the running thread", [](MediaControl&) {}, true},
      {"a thread replaced by another choice", [](MediaControl& c) { choose_audio_source(c, true); }, false},
      {"a thread whose sound was turned off", [](MediaControl& c) { choose_audio_source(c, false); }, false},
      {"a thread of a live whose sound ended", [](MediaControl& c) { stop_audio(c); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(CaptureSource{CaptureSource::Monitor{0}});
    choose_audio_source(f.control, true);
    c.after_start(f.control);
    const LiveStatus before = f.status->snapshot();
    const int repaints = f.repaints.load();

    f.audio_configs[0].error_sink("o dispositivo sumiu");
    const LiveStatus after = f.status->snapshot();
    if (c.shown) {
      EXPECT_EQ(after.audio_label, "sem som: o dispositivo sumiu");
      ASSERT_FALSE(after.events.empty());
      EXPECT_EQ(after.events.back(), "som: o dispositivo sumiu");
      EXPECT_EQ(f.repaints.load(), repaints + 1);
    } else {
      EXPECT_EQ(after.audio_label, before.audio_label);
      EXPECT_EQ(after.events, before.events);
    }
  }
}

TEST(MediaControl, TheLivesShutDownWaitsForItsAudioThreadsWithABound) {
  struct Case {
    const char* name;
    bool hangs;  // stuck in the sound system, blind to its stop
    bool ended;
  };
  for (const Case& c :
       {Case{"threads that see their stop", false, true}, Case{"a thread that hangs", true, false}}) {
    SCOPED_TRACE(c.name);
    std::binary_semaphore released{0};
    Fixture f(CaptureSource{CaptureSource::Monitor{0}});
    f.audio_body = [&](const std::atomic<bool>& stop) {
      if (c.hangs) {
        released.acquire();
        return;
      }
      while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    choose_audio_source(f.control, true);
    choose_audio_source(f.control, true);
    stop_audio(f.control);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_audio_threads(f.control, std::chrono::milliseconds(300)), c.ended);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    if (c.hangs) released.release(2);
  }
}

TEST(MediaControl, SoundWatchChoosesAgainWhenTheChatClientsProcessesChange) {
  Fixture f(CaptureSource{CaptureSource::Monitor{0}});
  f.processes = {{1, 0, "init"}};
  choose_audio_source(f.control, true);
  const SoundWatch watch = sound_watch(f.control);

  struct Step {
    const char* name;
    std::vector<ProcessEntry> processes;
    std::string label;
    std::optional<std::pair<AudioMode, std::uint32_t>> started;  // nothing: no new thread
    bool chosen_again;
  };
  const std::vector<Step> steps = {
      {"another program starts",
       {{1, 0, "init"}, {500, 1, "game"}},
       "som do PC (Discord fechado)",
       {},
       false},
      {"Discord starts",
       {{1, 0, "init"}, {100, 1, kDiscord}, {101, 100, kDiscord}},
       "som do PC sem o Discord",
       std::pair{AudioMode::ExcludeProcessTree, 100u},
       true},
      {"Discord starts one more child",
       {{1, 0, "init"}, {100, 1, kDiscord}, {101, 100, kDiscord}, {102, 100, kDiscord}},
       "som do PC sem o Discord",
       {},
       false},
      {"Discord restarts",
       {{1, 0, "init"}, {300, 1, kDiscord}, {301, 300, kDiscord}},
       "som do PC sem o Discord",
       std::pair{AudioMode::ExcludeProcessTree, 300u},
       true},
      {"a second client starts",
       {{1, 0, "init"}, {300, 1, kDiscord}, {400, 1, kDiscordPtb}},
       "sem som (mais de um Discord aberto)",
       {},
       true},
      {"the second client closes",
       {{1, 0, "init"}, {300, 1, kDiscord}},
       "som do PC sem o Discord",
       std::pair{AudioMode::ExcludeProcessTree, 300u},
       true},
      {"Discord closes",
       {{1, 0, "init"}},
       "som do PC (Discord fechado)",
       std::pair{AudioMode::ExcludeProcessTree, 4242u},
       true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t starts = f.audio_starts.size();
    const int repaints = f.repaints.load();
    const auto previous = f.control.sound->stop;
    f.processes = step.processes;
    EXPECT_TRUE(recheck_sound_choice(watch));
    EXPECT_EQ(f.label(), step.label);
    EXPECT_EQ(f.repaints.load(), repaints + (step.chosen_again ? 1 : 0));
    if (previous) {
      EXPECT_EQ(previous->load(), step.chosen_again);  // a new choice stops the old capture first
    }
    if (step.started) {
      ASSERT_EQ(f.audio_starts.size(), starts + 1);
      EXPECT_EQ(f.audio_starts.back().mode, step.started->first);
      EXPECT_EQ(f.audio_starts.back().pid, step.started->second);
      EXPECT_TRUE(f.audio_starts.back().previous_stopped);
    } else {
      EXPECT_EQ(f.audio_starts.size(), starts);
    }
  }
  EXPECT_TRUE(audio_on(f.control));

  // Choices that do not depend on the chat client are not looked at again.
  const int snapshots = f.snapshots;
  choose_audio_source(f.control, false);
  f.processes = {{1, 0, "init"}, {100, 1, kDiscord}};
  EXPECT_TRUE(recheck_sound_choice(watch));
  EXPECT_EQ(f.label(), "som desligado");
  f.control.config.source = CaptureSource{CaptureSource::Window{77}};
  f.window_pid = 500;
  f.processes = {{1, 0, "init"}, {500, 1, "game"}};
  choose_audio_source(f.control, true);
  const std::size_t starts = f.audio_starts.size();
  f.processes.push_back({100, 1, kDiscord});
  EXPECT_TRUE(recheck_sound_choice(watch));
  EXPECT_EQ(f.audio_starts.size(), starts);
  EXPECT_EQ(f.snapshots, snapshots + 1);  // only the window's own choice looked

  // Once the live's sound is shut down, the watch ends and starts nothing.
  f.control.config.source = CaptureSource{CaptureSource::Monitor{0}};
  choose_audio_source(f.control, true);
  const auto last = f.control.sound->stop;
  stop_audio(f.control);
  EXPECT_TRUE(last->load());
  f.processes = {{1, 0, "init"}};
  EXPECT_FALSE(recheck_sound_choice(watch));
  choose_audio_source(f.control, true);
  EXPECT_EQ(f.audio_starts.back().stop, last);
}

TEST(MediaControl, SoundWatchLooksEverySecondUntilTheSoundIsShutDown) {
  Fixture f(CaptureSource{CaptureSource::Monitor{0}});
  f.processes = {{1, 0, "init"}};
  choose_audio_source(f.control, true);
  // Each wait is one second of a fake clock; Discord starts at 3 s, the sound is off from 4 s to
  // 6 s, the live ends at 8 s.
  test::FakeClock clock;
  const auto start = clock.now();
  std::vector<int> looks_at;  // seconds since start of each look's snapshot
  f.control.ports.snapshot_processes = [&] {
    looks_at.push_back(
        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count()));
    return f.processes;
  };
  SoundWatchWait wait = [&]() -> boost::asio::awaitable<void> {
    clock.sleep_for(kSoundCheckInterval);
    const auto elapsed = clock.now() - start;
    if (elapsed == std::chrono::seconds(3)) f.processes = {{1, 0, "init"}, {100, 1, kDiscord}};
    if (elapsed == std::chrono::seconds(4)) choose_audio_source(f.control, false);
    if (elapsed == std::chrono::seconds(6)) choose_audio_source(f.control, true);
    if (elapsed == std::chrono::seconds(8)) stop_audio(f.control);
    co_return;
  };
  boost::asio::io_context io;
  bool ended = false;
  boost::asio::co_spawn(io, run_sound_watch(sound_watch(f.control), wait), [&](std::exception_ptr error) {
    EXPECT_FALSE(error);
    ended = true;
  });
  io.run();

  EXPECT_TRUE(ended);
  // None while the sound is off; at 6 s the choice looks, then the watch.
  EXPECT_EQ(looks_at, (std::vector<int>{1, 2, 3, 6, 6, 7}));
  ASSERT_EQ(f.audio_starts.size(), 3u);
  EXPECT_EQ(f.audio_starts[1].pid, 100u);
  EXPECT_EQ(f.audio_starts[2].pid, 100u);
  EXPECT_TRUE(f.audio_starts[2].stop->load());
  EXPECT_EQ(clock.sleeps(), std::vector<platform::Clock::duration>(8, kSoundCheckInterval));
}

// A fake video thread: records its commands until Stop or its channel closes, then ends as told.
struct FakeVideo {
  std::mutex mutex;
  std::vector<std::vector<media::VideoCommand>> commands;  // per thread started
  std::vector<media::VideoConfig> configs;
};

// Waits (at most 20 s) until `count` reaches `n`: a restart made after that supersedes nothing.
bool reaches(const std::atomic<int>& count, int n) {
  for (int i = 0; i < 20000 && count.load() < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return count.load() >= n;
}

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
  // Each restart once the thread before has started, so that none is superseded before it starts.
  ASSERT_TRUE(reaches(*started, 1));
  restart_video(f.control, config);  // stops the first (normal end: nothing)
  ASSERT_TRUE(reaches(*started, 2));
  restart_video(f.control, config);  // the second fails: one line
  ASSERT_TRUE(reaches(*started, 3));
  restart_video(f.control, config);  // the third ends abnormally: nothing
  ASSERT_TRUE(reaches(*started, 4));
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

// A burst of choices while a thread runs: each restart waits for the thread before to end, and
// the ones superseded before they started never start (each would open an encoder session only to
// read its Stop); commands sent meanwhile reach the newest.
TEST(MediaControl, ANewVideoThreadStartsOnlyAfterTheOldOneHasEnded) {
  Fixture f;
  // Each fake thread holds the capture and encoder until it ends; the first ends only when let go.
  struct Threads {
    std::mutex mutex;
    int alive = 0;
    std::vector<int> alive_at_start;
    std::vector<std::uint32_t> fps;
    std::vector<std::vector<media::VideoCommand>> commands;
  };
  auto threads = std::make_shared<Threads>();
  auto let_go = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<int>>(0);
  f.control.ports.spawn_video = [threads, let_go, started](
                                    media::VideoConfig config, core::Receiver<media::VideoCommand> commands,
                                    core::BoundedSender<media::EncodedVideoFrame>, VideoStatusCallback) {
    std::size_t index = 0;
    {
      std::lock_guard lock(threads->mutex);
      threads->alive_at_start.push_back(threads->alive);
      threads->fps.push_back(config.fps);
      threads->commands.emplace_back();
      index = threads->fps.size() - 1;
      ++threads->alive;
    }
    started->fetch_add(1);
    return VideoThreadHandle::start(
        [threads, let_go, index, commands = std::move(commands)]() mutable -> VideoThreadResult {
          while (auto command = commands.receive_blocking()) {
            std::lock_guard lock(threads->mutex);
            threads->commands[index].push_back(*command);
            if (command->kind() == media::VideoCommand::Kind::Stop) break;
          }
          while (index == 0 && !let_go->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          std::lock_guard lock(threads->mutex);
          --threads->alive;
          return false;
        });
  };
  media::VideoConfig config{.source = CaptureSource{CaptureSource::Monitor{0}}};
  config.fps = 30;
  restart_video(f.control, config);
  ASSERT_TRUE(reaches(*started, 1));
  for (std::uint32_t fps : {45u, 50u, 55u, 60u}) {
    config.fps = fps;
    restart_video(f.control, config);
  }
  send_video_command(f.control, media::VideoCommand::kSetBitrate, 1500);
  let_go->store(true);
  ASSERT_TRUE(reaches(*started, 2));
  send_video_command(f.control, media::VideoCommand::kStop, 0);
  f.pool.join();
  std::lock_guard lock(threads->mutex);
  EXPECT_EQ(threads->fps, (std::vector<std::uint32_t>{30, 60}));
  EXPECT_EQ(threads->alive_at_start, (std::vector<int>{0, 0}));
  EXPECT_EQ(threads->alive, 0);
  EXPECT_EQ(threads->commands.back(),
            (std::vector<media::VideoCommand>{media::VideoCommand::set_bitrate(1500),
                                              media::VideoCommand::stop()}));
}

// A thread whose source went away ends the live with the text of that source: a closed window,
// or a monitor whose display was disconnected (its capture item closes too).
TEST(MediaControl, ASourceThatWentAwayEndsTheLiveNamingIt) {
  struct Case {
    CaptureSource source;
    std::string end_text;
  };
  const Case cases[] = {
      {CaptureSource{CaptureSource::Window{77}}, "a janela compartilhada foi fechada"},
      {CaptureSource{CaptureSource::Monitor{1}}, "o monitor compartilhado foi desconectado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end_text);
    Fixture f;
    f.control.ports.spawn_video = [](media::VideoConfig, core::Receiver<media::VideoCommand>,
                                     core::BoundedSender<media::EncodedVideoFrame>, VideoStatusCallback) {
      return VideoThreadHandle::start([]() -> VideoThreadResult { return true; });  // its source closed
    };
    restart_video(f.control, media::VideoConfig{.source = c.source});
    auto signal = f.window_closed.receive_for(std::chrono::seconds(20));
    ASSERT_TRUE(signal.has_value());
    EXPECT_EQ(source_closed_text(*signal), c.end_text);
    f.pool.join();
  }
}

}  // namespace
}  // namespace cvx::live
