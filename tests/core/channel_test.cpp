#include "core/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/channel_asio.h"

namespace cvx::core {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr int kProducers = 4;
constexpr int kPerProducer = 2000;

// Each producer's values arrive in its own order, none lost, none twice.
void expect_all_in_order(const std::vector<int>& received) {
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kProducers * kPerProducer));
  std::vector<int> next(kProducers, 0);
  for (int v : received) {
    const int producer = v / kPerProducer;
    ASSERT_EQ(v % kPerProducer, next[producer]++);
  }
}

std::vector<std::thread> start_producers(const UnboundedSender<int>& sender) {
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([p, s = sender] {
      for (int i = 0; i < kPerProducer; ++i) EXPECT_TRUE(s.send(p * kPerProducer + i));
    });
  }
  return threads;
}

TEST(UnboundedChannel, ManyThreadsSendAndTheEndShowsOnceAllSendersAreGone) {
  auto [sender, receiver] = make_unbounded_channel<int>();
  auto producers = start_producers(sender);
  sender.reset();
  std::vector<int> received;
  while (auto v = receiver.receive_blocking()) received.push_back(*v);
  for (auto& t : producers) t.join();
  expect_all_in_order(received);
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Closed);
}

TEST(UnboundedChannel, EmptyIsNotClosedAndAGoneReceiverRefusesSends) {
  auto [sender, receiver] = make_unbounded_channel<std::string>();
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Empty);
  EXPECT_EQ(receiver.receive_for(std::chrono::milliseconds(1)).error(), TryReceiveError::Empty);
  UnboundedSender<std::string> copy = sender;
  sender.reset();
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Empty);  // a copy still lives
  EXPECT_TRUE(copy.send("a"));
  receiver.close();
  EXPECT_TRUE(copy.is_closed());
  EXPECT_FALSE(copy.send("b"));
  EXPECT_FALSE(UnboundedSender<std::string>{}.send("c"));
}

TEST(BoundedChannel, TrySendReportsFullAndClosed) {
  auto [sender, receiver] = make_bounded_channel<int>(2);
  EXPECT_TRUE(sender.try_send(1).has_value());
  EXPECT_TRUE(sender.try_send(2).has_value());
  EXPECT_EQ(sender.try_send(3).error(), TrySendError::Full);
  EXPECT_EQ(*receiver.try_receive(), 1);
  EXPECT_TRUE(sender.try_send(4).has_value());
  sender.reset();
  // Queued values still arrive after the last sender is gone, then the end.
  EXPECT_EQ(*receiver.try_receive(), 2);
  EXPECT_EQ(*receiver.try_receive(), 4);
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Closed);

  auto [sender2, receiver2] = make_bounded_channel<int>(1);
  receiver2.close();
  EXPECT_EQ(sender2.try_send(1).error(), TrySendError::Closed);
}

TEST(ChannelOnAsio, ReceiveGetsEveryValueFromPlainThreadsThenTheEnd) {
  asio::io_context io;
  auto [sender, receiver] = make_unbounded_channel<int>();
  std::vector<int> received;
  bool ended = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto v = co_await receive(receiver)) received.push_back(*v);
        ended = true;
      },
      asio::detached);
  auto producers = start_producers(sender);
  sender.reset();
  // A pending receive keeps the runtime busy until the channel ends.
  std::thread runner([&] { io.run(); });
  for (auto& t : producers) t.join();
  runner.join();
  EXPECT_TRUE(ended);
  expect_all_in_order(received);
}

TEST(ChannelOnAsio, ALosingReceiveConsumesNothing) {
  asio::io_context io;
  auto [a_sender, a] = make_unbounded_channel<int>();
  auto [b_sender, b] = make_bounded_channel<int>(8);
  auto a_receiver = std::make_shared<Receiver<int>>(std::move(a));
  auto b_receiver = std::make_shared<Receiver<int>>(std::move(b));
  ASSERT_TRUE(b_sender.try_send(7).has_value());

  auto winner = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::size_t> {
        // b is ready, so the receive on a is cancelled.
        auto r = co_await (receive(*a_receiver) || wait_ready(*b_receiver));
        co_return r.index();
      },
      asio::use_future);
  io.run();
  EXPECT_EQ(winner.get(), 1u);
  ASSERT_TRUE(a_sender.send(5));
  EXPECT_EQ(*a_receiver->try_receive(), 5);
  EXPECT_EQ(*b_receiver->try_receive(), 7);

  // A wait that starts before the value arrives is woken by a send from another thread.
  io.restart();
  auto waited = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<int> {
        co_await (wait_ready(*a_receiver) || wait_ready(*b_receiver));
        auto v = a_receiver->try_receive();
        co_return v ? *v : -1;
      },
      asio::use_future);
  std::thread sender_thread([s = a_sender] { s.send(9); });
  io.run();
  sender_thread.join();
  EXPECT_EQ(waited.get(), 9);
}

// A runtime that ends while a task waits drops that task; its channel outlives it safely.
TEST(ChannelOnAsio, ARuntimeEndingWhileATaskWaitsLeavesTheChannelUsable) {
  auto [sender, receiver] = make_unbounded_channel<int>();
  auto owned = std::make_shared<Receiver<int>>(std::move(receiver));
  std::weak_ptr<Receiver<int>> watch = owned;
  {
    asio::io_context io;
    asio::co_spawn(
        io,
        [r = std::move(owned)]() -> asio::awaitable<void> {
          while (co_await receive(*r)) {
          }
        },
        asio::detached);
    io.poll();  // the task now waits on the empty channel
    EXPECT_FALSE(watch.expired());
    io.stop();
  }
  // The waiting task was destroyed with its runtime, and its receiver with it.
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(sender.send(1));
  sender.reset();
}

// Parks every hand-over to the runtime until the test opens it: a completion held "in flight".
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  bool runtime_gone = false;  // set by the test: then the hand-over is dropped instead of made
};

template <class Inner>
class GateExecutor {
 public:
  GateExecutor(Inner inner, std::shared_ptr<Gate> gate) : inner_(std::move(inner)), gate_(std::move(gate)) {}

  template <class Property>
  auto query(const Property& p) const -> decltype(asio::query(std::declval<const Inner&>(), p)) {
    return asio::query(inner_, p);
  }
  template <class Property>
  auto require(const Property& p) const
      -> GateExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), p))>> {
    return {asio::require(inner_, p), gate_};
  }
  template <class Property>
  auto prefer(const Property& p) const
      -> GateExecutor<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), p))>> {
    return {asio::prefer(inner_, p), gate_};
  }
  template <class F>
  void execute(F&& f) const {
    std::unique_lock lock(gate_->mutex);
    gate_->entered = true;
    gate_->changed.notify_all();
    gate_->changed.wait(lock, [&] { return gate_->open; });
    if (!gate_->runtime_gone) inner_.execute(std::forward<F>(f));
  }
  bool operator==(const GateExecutor& other) const noexcept { return inner_ == other.inner_; }
  bool operator!=(const GateExecutor& other) const noexcept { return !(*this == other); }

  template <class>
  friend class GateExecutor;

 private:
  Inner inner_;
  std::shared_ptr<Gate> gate_;
};

struct GatedHandler {
  using executor_type = GateExecutor<asio::io_context::executor_type>;
  executor_type executor;
  executor_type get_executor() const noexcept { return executor; }
  void operator()(boost::system::error_code) const {}
};

// A sender on a plain thread (the audio thread) completes a wait while the runtime shuts down: the
// shutdown must wait until the completion has been handed to the runtime, never free it under it.
TEST(ChannelOnAsio, ARuntimeShuttingDownWaitsForACompletionInFlight) {
  auto gate = std::make_shared<Gate>();
  auto [sender, receiver] = make_unbounded_channel<int>();
  auto io = std::make_unique<asio::io_context>();
  async_wait_ready(receiver, GatedHandler{{io->get_executor(), gate}});

  std::thread producer([s = sender] { s.send(1); });
  {
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [&] { return gate->entered; });
  }
  std::atomic<bool> destroyed{false};
  std::thread shutdown([&] {
    io.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const bool early = destroyed;
  {
    std::lock_guard lock(gate->mutex);
    gate->runtime_gone = early;  // the runtime is gone: handing the completion over would crash
    gate->open = true;
    gate->changed.notify_all();
  }
  producer.join();
  shutdown.join();
  EXPECT_FALSE(early) << "the runtime was destroyed while a completion was being posted to it";
}

}  // namespace
}  // namespace cvx::core
