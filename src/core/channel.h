#pragma once

// Channels between threads and tasks. Many senders, one receiver.
//
// - Unbounded: `send` never waits and fails only once the receiver is gone.
// - Bounded: `try_send` never waits; it reports Full or Closed and the value is dropped.
// - The receiver sees the channel closed once every sender is gone and the queue is drained.
//
// Receiving: `try_receive` (never waits), `receive_blocking` (plain threads), and, for tasks of
// an Asio runtime, `receive` / `wait_ready` in core/channel_asio.h.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace cvx::core {

enum class TrySendError { Full, Closed };
enum class TryReceiveError { Empty, Closed };

namespace detail {

// What a waiting task needs of a channel, whatever its element type: one waker, called once when
// a value arrives or the channel closes.
struct ChannelSignal {
  virtual ~ChannelSignal() = default;
  // Stores `w` unless the channel is ready already (then returns false and stores nothing).
  virtual bool arm(std::function<void()> w) = 0;
  // Drops a stored waker that has not fired yet.
  virtual void disarm() = 0;
};

template <class T>
struct ChannelState final : ChannelSignal {
  explicit ChannelState(std::size_t capacity) : capacity(capacity) {}

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> queue;
  std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;
  // Called once, outside the lock, when a value arrives or the channel closes.
  std::function<void()> waker;

  bool ready_locked() const { return !queue.empty() || senders == 0; }

  bool arm(std::function<void()> w) override {
    std::lock_guard lock(mutex);
    if (ready_locked()) return false;
    waker = std::move(w);
    return true;
  }

  void disarm() override {
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex);
    dropped.swap(waker);
  }

  // Pushes under the lock, then wakes the receiver outside it.
  std::expected<void, TrySendError> push(T value) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex);
      if (!receiver_alive) return std::unexpected(TrySendError::Closed);
      if (capacity != 0 && queue.size() >= capacity) return std::unexpected(TrySendError::Full);
      queue.push_back(std::move(value));
      wake = std::exchange(waker, nullptr);
    }
    changed.notify_one();
    if (wake) wake();
    return {};
  }

  void add_sender() {
    std::lock_guard lock(mutex);
    ++senders;
  }

  void drop_sender() {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex);
      if (--senders != 0) return;
      wake = std::exchange(waker, nullptr);
    }
    changed.notify_all();
    if (wake) wake();
  }

  void drop_receiver() {
    std::deque<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex);
    receiver_alive = false;
    dropped.swap(queue);
    waker = nullptr;
  }
};

template <class T>
class SenderBase {
 public:
  SenderBase() = default;
  explicit SenderBase(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  SenderBase(const SenderBase& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  SenderBase(SenderBase&& other) noexcept : state_(std::move(other.state_)) {}
  SenderBase& operator=(SenderBase other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~SenderBase() { reset(); }

  // Gives up this sender; the channel closes when the last one is gone.
  void reset() {
    if (auto s = std::exchange(state_, nullptr)) s->drop_sender();
  }

  // True once the receiver is gone (or this sender was reset).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

 protected:
  std::shared_ptr<ChannelState<T>> state_;
};

}  // namespace detail

template <class T>
class UnboundedSender : public detail::SenderBase<T> {
 public:
  using detail::SenderBase<T>::SenderBase;

  // Never waits. False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!this->state_) return false;
    return this->state_->push(std::move(value)).has_value();
  }
};

template <class T>
class BoundedSender : public detail::SenderBase<T> {
 public:
  using detail::SenderBase<T>::SenderBase;

  // Never waits. On Full or Closed the value is dropped.
  std::expected<void, TrySendError> try_send(T value) const {
    if (!this->state_) return std::unexpected(TrySendError::Closed);
    return this->state_->push(std::move(value));
  }
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Stops receiving: senders see the channel closed; queued values are dropped.
  void close() {
    if (auto s = std::exchange(state_, nullptr)) s->drop_receiver();
  }

  std::expected<T, TryReceiveError> try_receive() {
    if (!state_) return std::unexpected(TryReceiveError::Closed);
    std::lock_guard lock(state_->mutex);
    return pop_locked();
  }

  // Waits for the next value; nullopt once the channel is closed and drained.
  std::optional<T> receive_blocking() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->ready_locked(); });
    auto r = pop_locked();
    if (!r) return std::nullopt;
    return std::move(*r);
  }

  // Like receive_blocking, but gives up after `timeout` (then the error is Empty).
  template <class Duration>
  std::expected<T, TryReceiveError> receive_for(Duration timeout) {
    if (!state_) return std::unexpected(TryReceiveError::Closed);
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout, [&] { return state_->ready_locked(); });
    return pop_locked();
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

  // For the async adapters (core/channel_asio.h).
  const std::shared_ptr<detail::ChannelState<T>>& state() const { return state_; }

 private:
  std::expected<T, TryReceiveError> pop_locked() {
    if (state_->queue.empty()) {
      return std::unexpected(state_->senders == 0 ? TryReceiveError::Closed : TryReceiveError::Empty);
    }
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> make_unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(0);
  return {UnboundedSender<T>(state), Receiver<T>(state)};
}

// `capacity` must be at least 1.
template <class T>
std::pair<BoundedSender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {BoundedSender<T>(state), Receiver<T>(state)};
}

}  // namespace cvx::core
