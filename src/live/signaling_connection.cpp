#include "live/signaling_connection.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "app/trusted_roots.h"
#include "core/channel_asio.h"
#include "live/signaling_url.h"

namespace cvx::live {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;

// Both tasks start their operations on the connection's strand, which is what lets one read
// and one write be in flight at the same time.
class SignalingSocket {
 public:
  explicit SignalingSocket(Strand strand) : strand_(std::move(strand)) {}
  virtual ~SignalingSocket() = default;

  const Strand& strand() const { return strand_; }

  // True when the frame went out.
  virtual asio::awaitable<bool> write_text(std::string_view text) = 0;
  // The next item to pass up; nullopt for a frame that is ignored.
  virtual asio::awaitable<std::optional<SignalingItem>> read() = 0;
  // Runs beside the reader until it ends (see the implementation).
  virtual asio::awaitable<void> watch_closing() = 0;
  // The reader has passed up its ending.
  void reader_ended() { reader_ended_ = true; }

 protected:
  bool reader_ended_ = false;  // the flags of both classes are touched on the strand only

 private:
  Strand strand_;
};

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Ws>
class SocketImpl final : public SignalingSocket {
 public:
  static constexpr bool kTls = std::is_same_v<Ws, TlsWs>;

  SocketImpl(Strand strand, std::unique_ptr<ssl::context> context)
      : SignalingSocket(strand), context_(std::move(context)), ws_(make_ws(strand, context_.get())) {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) close_received_ = true;
    });
  }

  Ws& ws() { return ws_; }

  // Ends every operation pending on the connection; on the strand.
  void close_socket() {
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  asio::awaitable<bool> write_text(std::string_view text) override {
    boost::system::error_code ec;
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(text.data(), text.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  asio::awaitable<std::optional<SignalingItem>> read() override {
    boost::system::error_code ec;
    buffer_.clear();
    reading_ = true;
    co_await ws_.async_read(buffer_, asio::redirect_error(asio::use_awaitable, ec));
    reading_ = false;
    if (!ec) {
      if (!ws_.got_text()) co_return std::nullopt;
      co_return SignalingItem{SignalingItem::Text{beast::buffers_to_string(buffer_.data())}};
    }
    // The server's close frame ends the live as a close even when the closing handshake that
    // follows it runs out of time.
    if (ec == websocket::error::closed || close_received_) co_return SignalingItem{SignalingItem::Closed{}};
    // A server that drops TCP (or TLS without its closing alert) has ended the stream.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      co_return SignalingItem{SignalingItem::EndOfStream{}};
    }
    if (dropped_) co_return SignalingItem{SignalingItem::ReadError{std::string(kFailedByTheClient)}};
    co_return SignalingItem{SignalingItem::ReadError{ec.message()}};
  }

  // The WebSocket library ends a connection that breaks its protocol (a text frame that is not
  // UTF-8, say) with a close frame of its own and then, inside the pending read, waits for the
  // server's answer and for the end of TCP without any time limit; a server's close frame is
  // followed by the same wait. The live ends either way, so once the read has been closing for
  // a while the socket is closed under it, as the library's own time-outs do.
  asio::awaitable<void> watch_closing() override {
    asio::steady_timer timer(strand());
    bool closing_before = false;
    while (!reader_ended_) {
      boost::system::error_code ec;
      timer.expires_after(kClosingHandshakeLimit);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (reader_ended_) break;
      const bool closing = reading_ && !ws_.is_open();
      if (closing && closing_before) {
        dropped_ = !close_received_;
        close_socket();
        break;
      }
      closing_before = closing;
    }
  }

 private:
  static Ws make_ws(const Strand& strand, ssl::context* context) {
    if constexpr (kTls) {
      return Ws(strand, *context);
    } else {
      return Ws(strand);
    }
  }

  std::unique_ptr<ssl::context> context_;  // outlives the stream that uses it
  Ws ws_;
  beast::flat_buffer buffer_;
  bool close_received_ = false;  // the server sent a close frame
  bool reading_ = false;         // a read is pending
  bool dropped_ = false;         // the watch closed the socket under a read that failed the connection
};

core::Result<std::unique_ptr<ssl::context>> make_tls_context(const std::string& extra_trusted_pem) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                       ec);
  if (!ec) context->set_verify_mode(ssl::verify_peer, ec);
  // Only the built-in roots: the system's default paths are never loaded.
  const std::string& roots = app::trusted_roots_pem();
  if (!ec) context->add_certificate_authority(asio::buffer(roots), ec);
  if (!ec && !extra_trusted_pem.empty())
    context->add_certificate_authority(asio::buffer(extra_trusted_pem), ec);
  if (ec) return core::fail(fmt::format("TLS: {}", ec.message()));
  return context;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

// Runs on the connection's strand, where a stop closes the socket under it.
template <class Ws>
asio::awaitable<core::Result<void>> connect(SocketImpl<Ws>& socket, const SignalingAddress& address,
                                            std::stop_token stop) {
  auto executor = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  tcp::resolver resolver(executor);
  auto endpoints = co_await resolver.async_resolve(address.host, address.port,
                                                   asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return core::fail(ec.message());

  Ws& ws = socket.ws();
  // No address is tried once stopped: a socket opened after the stop's close would stay open.
  const auto not_stopped = [&stop](const boost::system::error_code&, const tcp::endpoint&) {
    return !stop.stop_requested();
  };
  co_await beast::get_lowest_layer(ws).async_connect(endpoints, not_stopped,
                                                     asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return core::fail(ec.message());
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);

  if constexpr (SocketImpl<Ws>::kTls) {
    auto& tls = ws.next_layer();
    // SNI carries names only, never an address.
    if (!is_ip_literal(address.host) &&
        !SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str())) {
      co_return core::fail("TLS: não consegui indicar o nome do servidor (SNI)");
    }
    tls.set_verify_callback(ssl::host_name_verification(address.host), ec);
    if (ec) co_return core::fail(ec.message());
    co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return core::fail(ec.message());
  }

  // The standard opening handshake: no subprotocol, no extra headers, no pings of our own and
  // no idle limit; the time limit covers only the opening and closing handshakes.
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = std::chrono::seconds(30);
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  ws.auto_fragment(false);  // one frame per message

  websocket::response_type response;
  co_await ws.async_handshake(response, address.host_header, address.target,
                              asio::redirect_error(asio::use_awaitable, ec));
  if (ec == websocket::error::upgrade_declined) {
    co_return core::fail(fmt::format("{} (HTTP {})", ec.message(), response.result_int()));
  }
  if (ec) co_return core::fail(ec.message());
  co_return core::Result<void>{};
}

asio::awaitable<void> run_reader(std::shared_ptr<SignalingSocket> socket,
                                 core::UnboundedSender<SignalingItem> items) {
  try {
    for (;;) {
      std::optional<SignalingItem> item = co_await socket->read();
      if (!item) continue;
      bool ending = !std::holds_alternative<SignalingItem::Text>(item->value);
      // A receiver that is gone means the session has stopped listening.
      if (!items.send(std::move(*item)) || ending) break;
    }
  } catch (const std::exception& e) {
    items.send(SignalingItem{SignalingItem::ReadError{e.what()}});
  } catch (...) {
    items.send(SignalingItem{SignalingItem::ReadError{"erro desconhecido"}});
  }
  socket->reader_ended();
}

asio::awaitable<void> run_closing_watch(std::shared_ptr<SignalingSocket> socket) {
  try {
    co_await socket->watch_closing();
  } catch (...) {
  }
}

asio::awaitable<void> write_loop(std::shared_ptr<SignalingSocket> socket,
                                 core::Receiver<signaling::ClientMessage> queue) {
  try {
    for (;;) {
      std::optional<signaling::ClientMessage> message = co_await core::receive(queue);
      if (!message) co_return;
      if (!co_await socket->write_text(signaling::serialize_client_message(*message))) co_return;
    }
  } catch (...) {
    // Cancelled or out of memory: the writer ends like after a failed send.
  }
}

template <class Ws>
asio::awaitable<core::Result<SignalingConnection>> open_as(const SignalingAddress& address,
                                                           std::unique_ptr<ssl::context> context,
                                                           std::stop_token stop) {
  Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  auto socket = std::make_shared<SocketImpl<Ws>>(strand, std::move(context));
  // The connection, the TLS handshake and the WebSocket opening end at once on the stop.
  std::stop_callback on_stop(
      stop, [socket] { asio::post(socket->strand(), [socket] { socket->close_socket(); }); });
  auto connected = co_await asio::co_spawn(strand, connect(*socket, address, stop), asio::use_awaitable);
  if (!connected) co_return std::unexpected(std::move(connected.error()));

  auto [sender, receiver] = core::make_unbounded_channel<SignalingItem>();
  asio::co_spawn(strand, run_reader(socket, std::move(sender)), asio::detached);
  asio::co_spawn(strand, run_closing_watch(socket), asio::detached);
  co_return SignalingConnection{std::move(receiver), SignalingWriteHalf{std::move(socket)}};
}

}  // namespace

asio::awaitable<core::Result<SignalingConnection>> open_signaling(std::string url,
                                                                  std::string extra_trusted_pem,
                                                                  std::stop_token stop) {
  try {
    auto address = parse_signaling_url(url);
    if (!address) co_return std::unexpected(std::move(address.error()));
    if (!address->tls) co_return co_await open_as<PlainWs>(*address, nullptr, std::move(stop));
    auto context = make_tls_context(extra_trusted_pem);
    if (!context) co_return std::unexpected(std::move(context.error()));
    co_return co_await open_as<TlsWs>(*address, std::move(*context), std::move(stop));
  } catch (const std::exception& e) {
    co_return core::fail(e.what());
  }
}

asio::awaitable<void> run_signaling_writer(SignalingWriteHalf write_half,
                                           core::Receiver<signaling::ClientMessage> queue) {
  if (!write_half.socket) co_return;  // nothing to write to: dropping the queue closes it
  Strand strand = write_half.socket->strand();
  try {
    co_await asio::co_spawn(strand, write_loop(std::move(write_half.socket), std::move(queue)),
                            asio::use_awaitable);
  } catch (...) {
  }
}

std::string connection_lost_text(std::string_view read_error_message) {
  return fmt::format("a conexão caiu: {}", read_error_message);
}

}  // namespace cvx::live
