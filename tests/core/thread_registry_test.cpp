#include "core/thread_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <vector>

namespace cvx::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Released by the test only: a thread that ignores its stop waits here.
struct TestGate {
  std::binary_semaphore open{0};
  void release() { open.release(); }
  void wait() { open.acquire(); }
};

TEST(ThreadRegistry, TheStopReachesEveryThreadAndTheWaitNamesOnlyThoseStillRunning) {
  struct Case {
    const char* name;
    std::function<void(std::stop_token, TestGate&)> body;
    bool still_running;  // after the stop and the bounded wait
  };
  const std::vector<Case> cases = {
      {"waits for its stop",
       [](std::stop_token stop, TestGate&) {
         while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
       },
       false},
      {"sleeps 60 s unless stopped",
       [](std::stop_token stop, TestGate&) { (void)sleep_unless_stopped(60s, stop); }, false},
      {"throws", [](std::stop_token, TestGate&) { throw std::runtime_error("x"); }, false},
      {"ignores its stop", [](std::stop_token, TestGate& gate) { gate.wait(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGate gate;
    ThreadRegistry threads;
    auto end = threads.start(c.name, [&c, &gate](std::stop_token stop) { c.body(stop, gate); });
    ASSERT_TRUE(end);
    threads.request_stop();
    const auto started = Clock::now();
    const std::vector<std::string> running = threads.wait_for_all(300ms);
    EXPECT_LT(Clock::now() - started, 10s);
    if (c.still_running) {
      EXPECT_EQ(running, std::vector<std::string>{c.name});
      EXPECT_FALSE(end->ended());
      gate.release();
      end->wait();
    } else {
      EXPECT_TRUE(running.empty());
      EXPECT_TRUE(end->ended());
    }
    EXPECT_TRUE(threads.wait_for_all(10s).empty());
  }
}

TEST(ThreadRegistry, AThreadStartedAfterTheStopFindsItStopped) {
  ThreadRegistry threads;
  threads.request_stop();
  EXPECT_TRUE(threads.stop_requested());
  std::atomic<bool> saw_stop{false};
  auto end = threads.start("late", [&](std::stop_token stop) { saw_stop = stop.stop_requested(); });
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->wait_for(10s));
  EXPECT_TRUE(saw_stop.load());
}

TEST(ThreadRegistry, WaitingForSeveralEndsHasOneBound) {
  ThreadRegistry threads;
  TestGate gate;
  std::vector<ThreadEnd> ends;
  for (int i = 0; i < 3; ++i)
    ends.push_back(*threads.start("held", [&gate](std::stop_token) { gate.wait(); }));
  const auto started = Clock::now();
  EXPECT_FALSE(wait_for_ends(ends, 200ms));
  // One bound for all three, not one each.
  EXPECT_LT(Clock::now() - started, 550ms);
  for (int i = 0; i < 3; ++i) gate.release();
  EXPECT_TRUE(wait_for_ends(ends, 10s));
}

TEST(ThreadRegistry, SleepUnlessStoppedEndsAtTheStop) {
  std::stop_source source;
  EXPECT_TRUE(sleep_unless_stopped(1ms, source.get_token()));
  std::latch asleep(1);
  std::thread stopper([&] {
    asleep.wait();
    std::this_thread::sleep_for(50ms);
    source.request_stop();
  });
  const auto started = Clock::now();
  asleep.count_down();
  EXPECT_FALSE(sleep_unless_stopped(60s, source.get_token()));
  EXPECT_LT(Clock::now() - started, 10s);
  stopper.join();
  EXPECT_FALSE(sleep_unless_stopped(60s, source.get_token()));
}

}  // namespace
}  // namespace cvx::core
