#include "live/live_event.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/channel_asio.h"

namespace cvx::live {

boost::asio::awaitable<LiveEvent> select_live_event(core::Receiver<SignalingItem>& socket,
                                                    core::Receiver<WindowClosed>& window_closed,
                                                    core::Receiver<LiveCommand>& commands,
                                                    std::mt19937& random) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::uniform_int_distribution<int> pick(0, 2);
  for (;;) {
    bool window_open = true;
    const int start = pick(random);
    for (int k = 0; k < 3; ++k) {
      switch ((start + k) % 3) {
        case 0: {
          auto item = socket.try_receive();
          if (item) co_return LiveEvent{LiveEvent::Socket{std::move(*item)}};
          if (item.error() == core::TryReceiveError::Closed) {
            co_return LiveEvent{LiveEvent::Socket{SignalingItem{SignalingItem::EndOfStream{}}}};
          }
          break;
        }
        case 1: {
          auto signal = window_closed.try_receive();
          if (signal) co_return LiveEvent{LiveEvent::Window{}};
          if (signal.error() == core::TryReceiveError::Closed) window_open = false;
          break;
        }
        default: {
          auto command = commands.try_receive();
          if (command) co_return LiveEvent{LiveEvent::Command{std::move(*command)}};
          if (command.error() == core::TryReceiveError::Closed) co_return LiveEvent{LiveEvent::Command{}};
          break;
        }
      }
    }
    if (window_open) {
      co_await (core::wait_ready(socket) || core::wait_ready(window_closed) || core::wait_ready(commands));
    } else {
      co_await (core::wait_ready(socket) || core::wait_ready(commands));
    }
  }
}

}  // namespace cvx::live
