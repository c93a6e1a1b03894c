#include "app/program_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <semaphore>
#include <string>
#include <vector>

namespace cvx::app {
namespace {

using namespace std::chrono_literals;

TEST(ProgramEnd, TheEndingStopsEveryThreadWaitsOnceAndNamesWhatStillRuns) {
  struct Case {
    const char* name;
    bool audio_hangs;  // a thread stuck in a call that never looks at its stop
    std::vector<std::string> running;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"all end at the stop", false, {}, {}},
      {"the sound hangs", true, {"audio"}, {"fim: ainda rodavam depois de 300 ms, sem espera: audio"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::binary_semaphore released{0};
    core::ThreadRegistry threads;
    for (const char* name : {"update", "lives", "leftovers"}) {
      ASSERT_TRUE(
          threads.start(name, [](std::stop_token stop) { (void)core::sleep_unless_stopped(60s, stop); }));
    }
    ASSERT_TRUE(threads.start("audio", [&](std::stop_token stop) {
      if (c.audio_hangs)
        released.acquire();
      else
        (void)core::sleep_unless_stopped(60s, stop);
    }));
    std::vector<std::string> log;
    const auto started = std::chrono::steady_clock::now();
    const auto running =
        finish_threads(threads, 300ms, [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(running, c.running);
    EXPECT_EQ(log, c.logged);
    released.release();
  }
}

}  // namespace
}  // namespace cvx::app
