#include "live/live_event.h"

#include "core/channel_asio.h"

namespace cvx::live {

boost::asio::awaitable<LiveEvent> select_live_event(core::Receiver<SignalingItem>& socket,
                                                    core::Receiver<WindowClosed>& window_closed,
                                                    core::Receiver<LiveCommand>& commands,
                                                    std::mt19937& random) {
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
          if (signal) co_return LiveEvent{LiveEvent::Window{*signal}};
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
    // One wait over the channels: the live's runtime has two workers and no strand, where racing
    // single waits (and cancelling the losers) is not safe.
    if (window_open) {
      co_await core::wait_any_ready(socket, window_closed, commands);
    } else {
      co_await core::wait_any_ready(socket, commands);
    }
  }
}

}  // namespace cvx::live
