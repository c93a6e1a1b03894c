// The session's fair wait on the live's real runtime shape: an io_context run by two workers, no
// strand, the three channels fed from plain threads. Meant to run under ThreadSanitizer too.

#include "live/live_event.h"

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace cvx::live {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int kPerSource = 10000;

// Sends `count` values with short pauses, so that the select often finds nothing ready and waits.
template <class Send>
std::thread paced_producer(int count, unsigned seed, Send send) {
  return std::thread([count, seed, send = std::move(send)] {
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
      send(i);
      if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 50));
    }
  });
}

TEST(SelectLiveEvent, TwoWorkersAndThreeBusyChannelsLoseAndRepeatNothing) {
  auto [socket_tx, socket] = core::make_unbounded_channel<SignalingItem>();
  auto [window_tx, window] = core::make_unbounded_channel<WindowClosed>();
  auto [command_tx, commands] = core::make_unbounded_channel<LiveCommand>();

  struct Seen {
    std::vector<int> socket = std::vector<int>(kPerSource, 0);
    std::vector<int> commands = std::vector<int>(kPerSource, 0);
    int windows = 0;
    int other = 0;
  } seen;

  asio::io_context io(2);
  auto guard = asio::make_work_guard(io);
  std::promise<void> finished;
  auto done = finished.get_future();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::mt19937 random(7);
        for (int total = 0; total < 3 * kPerSource; ++total) {
          LiveEvent event = co_await select_live_event(socket, window, commands, random);
          if (auto* s = std::get_if<LiveEvent::Socket>(&event.value)) {
            auto* text = std::get_if<SignalingItem::Text>(&s->item.value);
            if (text)
              ++seen.socket.at(std::stoi(text->text));
            else
              ++seen.other;
          } else if (std::holds_alternative<LiveEvent::Window>(event.value)) {
            ++seen.windows;
          } else {
            auto& command = std::get<LiveEvent::Command>(event.value).command;
            auto* admit = command ? std::get_if<LiveCommand::Admit>(&command->value) : nullptr;
            if (admit)
              ++seen.commands.at(std::stoi(admit->viewer_id));
            else
              ++seen.other;
          }
        }
        finished.set_value();
      },
      [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
      });
  std::thread workers[2];
  for (auto& w : workers) w = std::thread([&io] { io.run(); });

  std::thread producers[] = {
      paced_producer(
          kPerSource, 1,
          [tx = socket_tx](int i) { tx.send(SignalingItem{SignalingItem::Text{std::to_string(i)}}); }),
      paced_producer(kPerSource, 2, [tx = window_tx](int) { tx.send(WindowClosed{}); }),
      paced_producer(
          kPerSource, 3,
          [tx = command_tx](int i) { tx.send(LiveCommand{LiveCommand::Admit{std::to_string(i)}}); }),
  };
  for (auto& p : producers) p.join();

  const bool ended = done.wait_for(120s) == std::future_status::ready;
  guard.reset();
  io.stop();
  for (auto& w : workers) w.join();
  ASSERT_TRUE(ended) << "the select stopped waking up: " << seen.windows << " window signals seen";

  EXPECT_EQ(seen.other, 0);
  EXPECT_EQ(seen.windows, kPerSource);
  for (int i = 0; i < kPerSource; ++i) {
    ASSERT_EQ(seen.socket[i], 1) << "socket item " << i;
    ASSERT_EQ(seen.commands[i], 1) << "command " << i;
  }
}

}  // namespace
}  // namespace cvx::live
