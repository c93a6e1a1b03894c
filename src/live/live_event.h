#pragma once

// The session's fair wait over its three sources: the WebSocket, the window-closed signal and
// the host window's commands.

#include <optional>
#include <random>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/channel.h"
#include "live/live_status.h"
#include "live/media_control.h"
#include "live/signaling_connection.h"

namespace cvx::live {

struct LiveEvent {
  struct Socket {
    SignalingItem item;
  };
  struct Window {
    WindowClosed closed;
  };
  struct Command {
    std::optional<LiveCommand> command;  // nothing: the command channel closed
  };

  std::variant<Socket, Window, Command> value;
};

// Each call starts at a uniformly random source and polls them in the cyclic order WebSocket,
// window-closed, commands; the first that is ready wins, otherwise it waits for any. A read half
// that closed without an ending yields the end of the stream; a window-closed channel that
// closed takes no part.
boost::asio::awaitable<LiveEvent> select_live_event(core::Receiver<SignalingItem>& socket,
                                                    core::Receiver<WindowClosed>& window_closed,
                                                    core::Receiver<LiveCommand>& commands,
                                                    std::mt19937& random);

}  // namespace cvx::live
