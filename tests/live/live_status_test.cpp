#include "live/live_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"

namespace cvx::live {
namespace {

// Points the diagnostic log at a fresh file for one test.
class DiagnosticLogFile {
 public:
  std::vector<std::string> lines() const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  test::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "cvx.log";
  test::ScopedEnv log_{"CORVALUMETRIX_LOG", platform::path_text(path_)};
};

struct RepaintCounter {
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  RepaintCallback callback() const {
    return RepaintCallback([c = count] { ++*c; });
  }
};

TEST(PushEventLog, KeepsTheNewestHundredAndLogsEveryLine) {
  DiagnosticLogFile log;
  LiveStatus status;
  std::vector<std::string> written;
  for (int i = 0; i < 105; ++i) {
    written.push_back("linha " + std::to_string(i));
    push_event_log(status, written.back());
    EXPECT_EQ(status.events.size(), std::min<std::size_t>(i + 1, 100));
  }
  ASSERT_EQ(status.events.size(), 100u);
  EXPECT_EQ(status.events.front(), "linha 5");
  EXPECT_EQ(status.events.back(), "linha 104");
  EXPECT_EQ(log.lines(), written);
}

TEST(LogPeerState, KeepsConnectedPeersAndLogsTheirLabels) {
  DiagnosticLogFile log;
  SharedLiveStatus shared;
  RepaintCounter repaints;
  const struct {
    std::string peer;
    bool up;
    std::string line;
  } steps[] = {
      {"sfu", true, "conectado: Cloudflare"},
      {"sfu", true, "conectado: Cloudflare"},  // twice: still one entry
      {"w1", true, "conectado: viewer w1"},
      {"sfu2", true, "conectado: viewer sfu2"},
      {"SFU", true, "conectado: viewer SFU"},
      {"w1", false, "desconectado: viewer w1"},
      {"never-seen", false, "desconectado: viewer never-seen"},
      {"sfu", false, "desconectado: Cloudflare"},
  };
  std::vector<std::string> lines;
  for (const auto& step : steps) {
    log_peer_state(shared, repaints.callback(), step.peer, step.up);
    lines.push_back(step.line);
  }
  const LiveStatus status = shared.snapshot();
  EXPECT_EQ(std::vector<std::string>(status.events.begin(), status.events.end()), lines);
  EXPECT_EQ(log.lines(), lines);
  EXPECT_EQ(status.connected, (std::set<std::string>{"SFU", "sfu2"}));
  EXPECT_EQ(*repaints.count, static_cast<int>(std::size(steps)));
}

TEST(EndReasonText, MapsKnownReasonsExactly) {
  const std::pair<std::string, std::string> cases[] = {
      {"idle", "ninguém assistiu por 10 minutos"},
      {"host-left", "a conexão com o servidor caiu"},
      {"left-voice", "você saiu da call do Discord"},
      {"host-closed", "live encerrada"},
      {"Idle", "Idle"},
      {"idle ", "idle "},
      {" host-left", " host-left"},
      {"", ""},
      {"o servidor reiniciou", "o servidor reiniciou"},
  };
  for (const auto& [reason, text] : cases) EXPECT_EQ(end_reason_text(reason), text) << reason;
}

TEST(UpdateLiveStatus, AppliesRoomUpdatesAndRepaintsOnceAfterUnlocking) {
  SharedLiveStatus shared;
  std::atomic<int> repaints = 0;
  // The repaint must be able to lock the status: it runs after unlocking.
  RepaintCallback repaint([&] {
    std::lock_guard lock(shared.mutex);
    ++repaints;
  });
  const signaling::AppAccess first{"t1", "https://bot/1"};

  update_live_status(shared, repaint,
                     [&](LiveStatus& s) { apply_room_ready(s, "https://v/1", "Ana", true, first); });
  LiveStatus s = shared.snapshot();
  EXPECT_TRUE(std::holds_alternative<LivePhase::OnAir>(s.phase.value));
  EXPECT_EQ(s.viewer_url, "https://v/1");
  EXPECT_EQ(s.host_name, "Ana");
  EXPECT_TRUE(s.sfu);
  EXPECT_EQ(s.app_access, first);
  EXPECT_EQ(repaints, 1);

  // Without an access the earlier one stays.
  update_live_status(shared, repaint,
                     [&](LiveStatus& s) { apply_room_ready(s, "https://v/2", "Bia", false, std::nullopt); });
  s = shared.snapshot();
  EXPECT_EQ(s.viewer_url, "https://v/2");
  EXPECT_FALSE(s.sfu);
  EXPECT_EQ(s.app_access, first);

  const std::vector<signaling::ViewerEntry> watchers{{"a", "Ana"}}, pending{{"p", "Pri"}, {"q", "Qui"}};
  update_live_status(shared, repaint, [&](LiveStatus& s) { apply_room_lists(s, watchers, pending, true); });
  s = shared.snapshot();
  EXPECT_EQ(s.watchers, watchers);
  EXPECT_EQ(s.pending, pending);
  EXPECT_TRUE(s.sfu);
  EXPECT_EQ(repaints, 3);
}

TEST(StoreVideoStatus, ReplacesTheVideoAndRepaints) {
  SharedLiveStatus shared;
  RepaintCounter repaints;
  EXPECT_TRUE(shared.snapshot().video.is_empty());
  const media::VideoStatus video{"x264", "nota", "Desktop Duplication", 59.9, 5800.5, 1920, 1080, 2};
  store_video_status(shared, repaints.callback(), video);
  EXPECT_EQ(shared.snapshot().video, video);
  EXPECT_EQ(*repaints.count, 1);
}

// Each new note of the video (a capture that fell back, and why) reaches the event log once;
// reports that repeat it, or carry none, add nothing.
TEST(StoreVideoStatus, EachNewNoteGoesToTheEventLogOnce) {
  SharedLiveStatus shared;
  RepaintCounter repaints;
  media::VideoStatus video{"x264", std::nullopt, "Desktop Duplication", 60, 6000, 1920, 1080, 0};
  const std::vector<std::optional<std::string>> notes = {std::nullopt, "a captura da tela se perdeu (x)",
                                                         "a captura da tela se perdeu (x)", std::nullopt,
                                                         "outra nota"};
  for (const auto& note : notes) {
    video.note = note;
    store_video_status(shared, repaints.callback(), video);
  }
  EXPECT_EQ(shared.snapshot().events,
            (std::deque<std::string>{"vídeo: a captura da tela se perdeu (x)", "vídeo: outra nota"}));
}

TEST(LiveStatus, StartsConnectingAndEmpty) {
  const LiveStatus s;
  EXPECT_TRUE(std::holds_alternative<LivePhase::Connecting>(s.phase.value));
  EXPECT_TRUE(s.events.empty() && s.connected.empty() && s.watchers.empty() && s.pending.empty());
  EXPECT_FALSE(s.app_access.has_value());
  EXPECT_FALSE(s.sfu || s.locked || s.unauthorized);
  EXPECT_EQ(s.video, media::VideoStatus{});
}

// Dropping the handle closes the command channel: the live sees the end like End.
TEST(LiveHandle, DroppingItClosesTheCommands) {
  auto [sender, commands] = core::make_unbounded_channel<LiveCommand>();
  {
    LiveHandle handle{std::make_shared<SharedLiveStatus>(), std::move(sender)};
    ASSERT_TRUE(handle.commands.send(LiveCommand{LiveCommand::Admit{"v"}}));
  }
  auto first = commands.try_receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->value.index(), 0u);
  EXPECT_EQ(commands.try_receive().error(), core::TryReceiveError::Closed);
}

TEST(RepaintCallback, IsSharedAcrossThreadsAndEmptyDoesNothing) {
  RepaintCallback{}();  // no effect, no crash
  std::atomic<int> calls = 0;
  const RepaintCallback repaint([&] { ++calls; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([copy = repaint] {
      for (int i = 0; i < 1000; ++i) copy();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls, 4000);
}

}  // namespace
}  // namespace cvx::live
