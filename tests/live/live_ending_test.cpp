// The program's ending and a live that reads no command yet: while it wakes the server or opens
// its connection, the stop of its thread ends it at once.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/thread_registry.h"
#include "live/live_thread.h"
#include "support/full_listener.h"
#include "support/http_test_server.h"

namespace cvx::live {
namespace {

using namespace std::chrono_literals;

std::string phase_of(const SharedLiveStatus& status) {
  static const char* names[] = {"Connecting", "Waking", "OnAir", "Ended"};
  const LiveStatus copy = status.snapshot();
  if (const auto* ended = std::get_if<LivePhase::Ended>(&copy.phase.value)) return "Ended: " + ended->text;
  return names[copy.phase.value.index()];
}

TEST(LiveEnding, TheProgramsEndingStopsALiveThatWakesOrConnectsAtOnce) {
  // The bot answers "starting" on one address and holds the call on every other; so is the
  // WebSocket opening held.
  test::HttpTestServer site([](const test::HttpTestRequest& r) {
    if (r.target == "/starting") return test::http_reply(202, "");
    return test::HttpTestReply{"", true};
  });
  test::FullListener full;
  test::HttpTestServer tls_unanswered([](const test::HttpTestRequest&) { return test::HttpTestReply{}; });
  const auto woken_at = [&site](const char* path) {
    return ServerAccess{ServerAccess::App{site.url(""), "tok", site.url(path)}};
  };
  const auto linked_to = [](std::string ws_url) {
    return ServerAccess{ServerAccess::Link{std::move(ws_url), std::nullopt}};
  };
  const auto asked = [&site](std::string target) {
    return [&site, target] {
      const auto requests = site.requests();
      return std::ranges::any_of(requests, [&](const auto& r) { return r.target == target; });
    };
  };
  struct Case {
    const char* name;
    ServerAccess access;
    std::function<bool()> stalled;  // true once the live waits where the case says
    const char* phase;              // meanwhile
  };
  const std::vector<Case> cases = {
      {"wake call", woken_at("/held"), asked("/held"), "Connecting"},
      {"pause after a starting answer", woken_at("/starting"), asked("/starting"), "Waking"},
      {"connection", linked_to(fmt::format("ws://127.0.0.1:{}/ws", full.port())),
       [] {
         std::this_thread::sleep_for(300ms);
         return true;
       },
       "Connecting"},
      {"TLS handshake", linked_to(fmt::format("wss://127.0.0.1:{}/ws", tls_unanswered.port())),
       [&tls_unanswered] { return tls_unanswered.connections() > 0; }, "Connecting"},
      {"WebSocket opening", linked_to(fmt::format("ws://127.0.0.1:{}/ws", site.port())), asked("/ws"),
       "Connecting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = std::make_shared<SharedLiveStatus>();
    auto [commands, receiver] = core::make_unbounded_channel<LiveCommand>();
    LiveParams params{.source = media::CaptureSource{media::CaptureSource::Monitor{0}}};
    params.access = c.access;
    // Far beyond the ending's bound: only the stop ends these waits in time.
    LiveTuning tuning;
    tuning.wake_timeout = 60s;
    tuning.wake_interval = 60s;
    // Destroyed once its thread has ended: one that still runs is left to the end of the process.
    auto threads = std::make_unique<core::ThreadRegistry>();
    ASSERT_TRUE(threads->start("live", [params = std::move(params), status, receiver = std::move(receiver),
                                        tuning = std::move(tuning)](std::stop_token stop) mutable {
      run_live_thread(std::move(params), status, RepaintCallback{}, std::move(receiver), std::move(tuning),
                      std::move(stop));
    }));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool stalled = false;
    while (!(stalled = c.stalled()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(stalled) << "the live never got there";
    std::this_thread::sleep_for(100ms);

    // As closing the window does: End first, which the live reads only in its event loop.
    commands.send(LiveCommand{LiveCommand::End{}});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(phase_of(*status), c.phase);
    threads->request_stop();
    const auto running = threads->wait_for_all(5s);
    EXPECT_TRUE(running.empty()) << "the live went on after the stop";
    if (!running.empty()) {
      (void)threads.release();
      continue;
    }
    EXPECT_EQ(phase_of(*status), "Ended: live encerrada");
  }
}

}  // namespace
}  // namespace cvx::live
