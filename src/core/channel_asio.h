#pragma once

// Awaitable receiving for tasks of an Asio runtime.
//
// `wait_ready` and `wait_any_ready` consume nothing: a fair wait over several channels waits for
// any of them with `wait_any_ready`, then takes from them with `try_receive` in its own order.
// (Racing single waits with Asio's awaitable operators would need a strand: the cancellation of
// the losing wait is not safe across the threads of a multi-threaded runtime.)
//
// A pending wait belongs to its runtime: when the io_context shuts down, the wait is dropped
// with it (its coroutine destroyed, its channel no longer pointing at it), so a sender that
// outlives the runtime never reaches into it.

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "core/channel.h"

namespace cvx::core {

namespace detail {

struct ChannelWaitBase {
  virtual ~ChannelWaitBase() = default;
  // Drops the wait without completing it; called when its runtime shuts down.
  virtual void abandon() = 0;
};

// Keeps track of the pending channel waits of one execution context.
class ChannelWaitService : public boost::asio::execution_context::service {
 public:
  using key_type = ChannelWaitService;
  static inline boost::asio::execution_context::id id;

  explicit ChannelWaitService(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  // False once the context has shut down: the wait must not start.
  bool add(const std::shared_ptr<ChannelWaitBase>& wait) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    std::erase_if(waits_, [](const auto& w) { return w.expired(); });
    waits_.push_back(wait);
    return true;
  }

 private:
  void shutdown() override {
    std::list<std::weak_ptr<ChannelWaitBase>> waits;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      waits.swap(waits_);
    }
    for (auto& weak : waits) {
      if (auto wait = weak.lock()) wait->abandon();
    }
  }

  std::mutex mutex_;
  std::list<std::weak_ptr<ChannelWaitBase>> waits_;
  bool shut_down_ = false;
};

// One wait over one or more channels. The first channel that becomes ready (or a cancellation)
// completes it; the others are disarmed. It never needs a losing wait cancelled, so several
// channels can be waited on from a multi-threaded runtime without a strand.
template <class Handler>
class ChannelWait : public ChannelWaitBase, public std::enable_shared_from_this<ChannelWait<Handler>> {
 public:
  using Executor = boost::asio::associated_executor_t<Handler>;
  using Slot = boost::asio::associated_cancellation_slot_t<Handler>;

  ChannelWait(Handler handler, std::vector<std::shared_ptr<ChannelSignal>> signals)
      : executor_(boost::asio::get_associated_executor(handler)),
        slot_(boost::asio::get_associated_cancellation_slot(handler)),
        work_(boost::asio::make_work_guard(executor_)),
        handler_(std::move(handler)),
        signals_(std::move(signals)) {}

  void start() {
    auto& context = boost::asio::query(executor_, boost::asio::execution::context);
    auto& service = boost::asio::use_service<ChannelWaitService>(context);
    if (!service.add(this->shared_from_this())) {
      abandon();
      return;
    }
    if (slot_.is_connected()) {
      slot_.assign([self = this->shared_from_this()](boost::asio::cancellation_type type) {
        if (type != boost::asio::cancellation_type::none)
          self->complete(boost::asio::error::operation_aborted);
      });
    }
    for (const auto& signal : signals_) {
      if (!signal->arm([self = this->shared_from_this()] { self->complete({}); })) {
        complete({});
        return;
      }
    }
  }

  // Called while the runtime shuts down, when none of its handlers runs any more.
  void abandon() override {
    std::optional<Handler> handler;
    {
      // A completion in flight holds this lock until its post has returned, so the runtime does
      // not go away under it. A completion already posted will never run now: its handler and
      // work are dropped here too, while the runtime still exists (a sender on another thread may
      // hold this wait longer).
      std::lock_guard lock(mutex_);
      done_ = true;
      take(handler_, handler);
      work_.reset();
    }
    disarm_all();
    // Destroying the handler outside the lock destroys the waiting coroutine, as the runtime does
    // for its own pending operations.
  }

 private:
  // Handlers may be move-only and not assignable.
  static void take(std::optional<Handler>& from, std::optional<Handler>& to) {
    if (!from) return;
    to.emplace(std::move(*from));
    from.reset();
  }

  void disarm_all() {
    for (const auto& signal : signals_) signal->disarm();
  }

  // The first call wins; it may come from any thread (a sender's, or a cancellation).
  void complete(boost::system::error_code ec) {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    boost::asio::post(executor_, [self = this->shared_from_this(), ec] {
      // Before the handler runs, so a wait that the resumed task starts next is not disarmed.
      self->disarm_all();
      std::optional<Handler> handler;
      {
        std::lock_guard lock(self->mutex_);
        take(self->handler_, handler);
      }
      if (self->slot_.is_connected()) self->slot_.clear();
      self->work_.reset();
      if (handler) std::move (*handler)(ec);
    });
  }

  Executor executor_;
  Slot slot_;
  boost::asio::executor_work_guard<Executor> work_;
  std::mutex mutex_;
  bool done_ = false;  // under mutex_
  std::optional<Handler> handler_;
  std::vector<std::shared_ptr<ChannelSignal>> signals_;
};

template <class... T>
std::vector<std::shared_ptr<ChannelSignal>> signals_of(Receiver<T>&... receivers) {
  return {receivers.state()...};
}

template <class Token>
auto async_wait_signals(std::vector<std::shared_ptr<ChannelSignal>> signals, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
      [](auto handler, std::vector<std::shared_ptr<ChannelSignal>> signals) {
        if (std::ranges::any_of(signals, [](const auto& s) { return !s; })) {
          // No channel: ready (closed) at once.
          auto executor = boost::asio::get_associated_executor(handler);
          boost::asio::post(
              executor, [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code{}); });
          return;
        }
        using Wait = ChannelWait<decltype(handler)>;
        std::make_shared<Wait>(std::move(handler), std::move(signals))->start();
      },
      token, std::move(signals));
}

}  // namespace detail

// Completes (with no error) once `receiver` holds a value or is closed; completes with
// operation_aborted when cancelled. Consumes nothing.
template <class T, class Token>
auto async_wait_ready(Receiver<T>& receiver, Token&& token) {
  return detail::async_wait_signals({receiver.state()}, std::forward<Token>(token));
}

template <class T>
boost::asio::awaitable<void> wait_ready(Receiver<T>& receiver) {
  co_await async_wait_ready(receiver, boost::asio::use_awaitable);
}

// One wait over several channels: completes once any of them holds a value or is closed.
// Consumes nothing; the caller then takes from them in its own order.
template <class... T>
boost::asio::awaitable<void> wait_any_ready(Receiver<T>&... receivers) {
  // Built outside the coroutine body: g++ 12 rejects a braced pack expansion inside it.
  auto signals = detail::signals_of(receivers...);
  co_await detail::async_wait_signals(std::move(signals), boost::asio::use_awaitable);
}

// The next value, or nullopt once every sender is gone and the queue is drained.
// A cancelled receive consumes nothing.
template <class T>
boost::asio::awaitable<std::optional<T>> receive(Receiver<T>& receiver) {
  for (;;) {
    auto r = receiver.try_receive();
    if (r) co_return std::move(*r);
    if (r.error() == TryReceiveError::Closed) co_return std::nullopt;
    co_await async_wait_ready(receiver, boost::asio::use_awaitable);
  }
}

}  // namespace cvx::core
