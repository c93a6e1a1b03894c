#pragma once

// The signaling WebSocket of a live: opening it (ws or wss), the reader task that passes every
// incoming item up through a channel, and the writer task that sends the outgoing queue.
// The program never sends a close frame of its own and never cancels a pending read; the
// connection closes once the reader and the writer have both let go of it (at the latest when
// the runtime that runs them shuts down).

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/channel.h"
#include "core/failure.h"
#include "signaling/messages.h"

namespace cvx::live {

// What the reader passes up, in arrival order. The last item of a connection is one of the
// three endings; binary frames, pings and pongs never show.
struct SignalingItem {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Closed {  // a close frame, whatever its code and reason
    bool operator==(const Closed&) const = default;
  };
  struct EndOfStream {
    bool operator==(const EndOfStream&) const = default;
  };
  struct ReadError {
    std::string message;  // the WebSocket client's message
    bool operator==(const ReadError&) const = default;
  };

  std::variant<Text, Closed, EndOfStream, ReadError> value;

  bool operator==(const SignalingItem&) const = default;
};

// How long a read may hang in a closing handshake before the socket is closed under it; it ends
// between one and two of these after the handshake began.
inline constexpr std::chrono::milliseconds kClosingHandshakeLimit{500};

// The read error when the client failed the connection itself and the server never answered.
inline constexpr std::string_view kFailedByTheClient =
    "o servidor mandou algo fora do protocolo WebSocket e não respondeu ao fechamento";

class SignalingSocket;  // the shared connection; defined where Beast is

// The write half; only the writer task uses it.
struct SignalingWriteHalf {
  std::shared_ptr<SignalingSocket> socket;
};

struct SignalingConnection {
  // The read half: the reader task, started by the opening, feeds it until an ending.
  core::Receiver<SignalingItem> read_half;
  SignalingWriteHalf write_half;
};

// Opens the connection to a ws:// or wss:// URL on the calling task's executor. For wss the
// server certificate must chain to a built-in root (or to `extra_trusted_pem`, which only
// tests pass) and be valid for the URL's host. The failure is the WebSocket client's error.
// A stop ends the opening at once (a failure); only a name look-up under way runs to its end
// first.
boost::asio::awaitable<core::Result<SignalingConnection>> open_signaling(std::string url,
                                                                         std::string extra_trusted_pem = {},
                                                                         std::stop_token stop = {});

// Sends every queued message as one compact JSON text frame, in queue order, until the queue
// closes or a send fails; then releases the queue (senders see it closed) and the write half.
// A failed send leaves no trace.
boost::asio::awaitable<void> run_signaling_writer(SignalingWriteHalf write_half,
                                                  core::Receiver<signaling::ClientMessage> queue);

// "a conexão caiu: {}" with the read error's message.
std::string connection_lost_text(std::string_view read_error_message);

}  // namespace cvx::live
