/*
 * Tests the client's signaling WebSocket connection against a local blocking test server, over
 * plain ws and over wss (the test parameter). The client side runs as coroutines on Runtime's two
 * worker threads, while the test thread drives WsTestServer and its Peer synchronously.
 * open_against starts open_signaling before it blocks in accept, so both ends of the handshake can
 * make progress. A successful open yields a read_half that delivers SignalingItems and a
 * write_half that run_signaling_writer drains from a ClientMessage channel. The last tests check
 * URL parsing and the TLS trust rules without a working connection.
 */
#include "live/signaling_connection.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "live/signaling_url.h"
#include "platform/paths.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"
#include "support/test_pki.h"

namespace cvx::live {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// The live's runtime stand-in: an io_context run by two workers. Destroying it is the
// runtime's shutdown: every task still pending is dropped.
class Runtime {
 public:
  // Both workers run the same io_context. The work guard keeps run() from returning while no
  // handler is queued, so the threads stay alive between tests' spawns.
  Runtime() {
    for (auto& t : workers_) t = std::thread([this] { io_.run(); });
  }
  // Resetting the guard alone would let run() wait for pending reads to finish. stop() makes both
  // threads return at once, leaving suspended coroutines unrun. The join must come before io_ is
  // destroyed, which the member order guarantees.
  ~Runtime() {
    guard_.reset();
    io_.stop();
    for (auto& t : workers_) t.join();
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  std::thread workers_[2];
};

// What the test server's blocking read saw.
struct ServerRead {
  // Eof covers both a plain TCP end and a TLS stream that ended without its closing alert.
  // CloseFrame means the client's close frame arrived.
  enum Kind { Text, Binary, CloseFrame, Eof, Error } kind;
  std::string text;
};

// One accepted connection on the server side, driven synchronously by the test.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual ServerRead read() = 0;
  virtual void send_text(const std::string& text) = 0;
  virtual void send_binary(const std::string& data) = 0;
  virtual void ping() = 0;
  virtual void pong() = 0;
  virtual void close_frame(const std::string& reason) = 0;
  virtual void send_close_frame_only() = 0;  // a close frame written raw; nothing read after it
  virtual void drop() = 0;   // closes TCP without a close frame (and without TLS's closing alert)
  virtual void reset() = 0;  // aborts TCP (RST)
  // Filled by handshake with the client's HTTP upgrade request, so tests can inspect its target
  // and headers.
  http::request<http::string_body> upgrade;
};

// Next is either a bare tcp::socket or an ssl::stream over one, so the same peer code serves ws
// and wss.
template <class Next>
class PeerImpl final : public Peer {
 public:
  explicit PeerImpl(Next next) : ws_(std::move(next)) {}

  // The request is read by hand rather than by ws_.accept() alone so that it is kept in `upgrade`.
  // A nonzero refuse_status answers with an HTTP/1.1 response of that status and body "no", and
  // returns false so accept yields nullptr. It also returns false when the request cannot be read.
  bool handshake(int refuse_status) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    http::read(ws_.next_layer(), buffer, upgrade, ec);
    if (ec) return false;
    if (refuse_status != 0) {
      http::response<http::string_body> no{static_cast<http::status>(refuse_status), 11};
      no.body() = "no";
      no.prepare_payload();
      http::write(ws_.next_layer(), no, ec);
      return false;
    }
    // Completes the upgrade from the request already read, without reading it again.
    ws_.accept(upgrade, ec);
    return !ec;
  }

  ServerRead read() override {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    // Beast reports `closed` after it has read the client's close frame and answered it.
    if (ec == websocket::error::closed) return {ServerRead::CloseFrame, {}};
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return {ServerRead::Eof, {}};
    if (ec) return {ServerRead::Error, ec.message()};
    // Only data frames reach here. Control frames are handled inside ws_.read.
    return {ws_.got_text() ? ServerRead::Text : ServerRead::Binary, beast::buffers_to_string(buffer.data())};
  }
  void send_text(const std::string& text) override {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }
  void send_binary(const std::string& data) override {
    ws_.binary(true);
    ws_.write(asio::buffer(data));
  }
  void ping() override { ws_.ping({}); }
  void pong() override { ws_.pong({}); }
  void close_frame(const std::string& reason) override {
    // ws_.close sends this going-away frame and then blocks until the client's answering close
    // frame arrives. Its error is ignored because the client may have gone.
    websocket::close_reason cr(websocket::close_code::going_away);
    cr.reason = reason;
    beast::error_code ec;
    ws_.close(cr, ec);  // the client's reader answers it
  }
  void send_close_frame_only() override {
    // FIN + close opcode, no payload, unmasked (a server's frame).
    const unsigned char frame[] = {0x88, 0x00};
    asio::write(ws_.next_layer(), asio::buffer(frame));
  }
  void drop() override { beast::get_lowest_layer(ws_).close(); }
  void reset() override {
    auto& s = beast::get_lowest_layer(ws_);
    // Linger on with a zero timeout makes close() discard unsent data and send a reset instead of
    // a FIN.
    s.set_option(tcp::socket::linger(true, 0));
    s.close();
  }

 private:
  websocket::stream<Next> ws_;
};

class WsTestServer {
 public:
  // `tls` holds the PEM certificate chain first and the PEM private key second. Without it the
  // server speaks plain ws.
  explicit WsTestServer(std::optional<std::pair<std::string, std::string>> tls = std::nullopt)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    if (tls) {
      tls_ = std::make_unique<ssl::context>(ssl::context::tls_server);
      tls_->use_certificate_chain(asio::buffer(tls->first));
      tls_->use_private_key(asio::buffer(tls->second), ssl::context::pem);
    }
  }

  std::string url(const std::string& path = "/ws") const {
    return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + path;
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Accepts one connection and answers its upgrade (with `refuse_status` when not 0).
  // nullptr when the TLS or WebSocket handshake did not complete.
  std::unique_ptr<Peer> accept(int refuse_status = 0) {
    tcp::socket socket(io_);
    acceptor_.accept(socket);
    if (!tls_) {
      auto peer = std::make_unique<PeerImpl<tcp::socket>>(std::move(socket));
      if (!peer->handshake(refuse_status)) return nullptr;
      return peer;
    }
    // The TLS handshake runs before any HTTP is read. A client that rejects the certificate makes
    // it fail, and accept then returns nullptr.
    ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
    beast::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return nullptr;
    auto peer = std::make_unique<PeerImpl<ssl::stream<tcp::socket>>>(std::move(stream));
    if (!peer->handshake(refuse_status)) return nullptr;
    return peer;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::unique_ptr<ssl::context> tls_;
};

}  // namespace

// Readable failures.
void PrintTo(const SignalingItem& item, std::ostream* out) {
  // gtest calls this overload when an EXPECT_EQ on SignalingItems fails. Text and ReadError print
  // their payload; Closed and EndOfStream print only their names.
  std::visit(
      [out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, SignalingItem::Text>) *out << "Text(" << v.text << ")";
        if constexpr (std::is_same_v<V, SignalingItem::Closed>) *out << "Closed";
        if constexpr (std::is_same_v<V, SignalingItem::EndOfStream>) *out << "EndOfStream";
        if constexpr (std::is_same_v<V, SignalingItem::ReadError>) *out << "ReadError(" << v.message << ")";
      },
      item.value);
}

namespace {

using signaling::ClientMessage;
using signaling::SignalData;

// A timeout comes back as a ReadError with a marker message rather than an empty optional.
// Comparisons then fail with a printable item instead of dereferencing nothing.
SignalingItem next_item(core::Receiver<SignalingItem>& items) {
  // Generous: only a broken build waits this long.
  auto item = items.receive_for(std::chrono::seconds(20));
  if (!item) return SignalingItem{SignalingItem::ReadError{"(nothing arrived)"}};
  return std::move(*item);
}

// peer is nullptr when the server-side handshake failed. connection holds the client's error when
// opening failed.
struct Opened {
  std::unique_ptr<Peer> peer;
  core::Result<SignalingConnection> connection;
};

// Order matters. The client is spawned first, so it connects on the runtime's threads while this
// thread blocks in the synchronous accept. Only after accept returns does future.get() wait for
// the client's result. Calling get() first would wait on a handshake no one answers.
Opened open_against(Runtime& runtime, WsTestServer& server, const std::string& url, const std::string& anchor,
                    int refuse_status = 0) {
  auto future = asio::co_spawn(runtime.io(), open_signaling(url, anchor), asio::use_future);
  auto peer = server.accept(refuse_status);
  return {std::move(peer), future.get()};
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 0x7F from reaching std::tolower as negative
  // values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Builds forty messages: ten rounds of CreateRoom, Admit, Signal and LockRoom. Each Offer's SDP
// has 120 candidate lines ending in "\r\n", so serialization must carry line breaks without raw
// CR/LF.
std::vector<ClientMessage> sample_messages() {
  std::string sdp;
  for (int i = 0; i < 120; ++i)
    sdp += "a=candidate:" + std::to_string(i) + " 1 udp 2122260223 127.0.0.1 5000 typ host\r\n";
  std::vector<ClientMessage> out;
  for (int i = 0; i < 10; ++i) {
    out.push_back({ClientMessage::CreateRoom{"key " + std::to_string(i), std::nullopt, i % 2 == 0, true}});
    out.push_back({ClientMessage::Admit{"viewer-" + std::to_string(i)}});
    out.push_back(
        {ClientMessage::Signal{"viewer-" + std::to_string(i), SignalData{SignalData::Offer{sdp, {}}}}});
    out.push_back({ClientMessage::LockRoom{i % 3 == 0}});
  }
  return out;
}

class SignalingConnectionTest : public ::testing::TestWithParam<bool> {
 protected:
  // true selects wss, false selects ws.
  bool tls() const { return GetParam(); }
  WsTestServer make_server() {
    if (!tls()) return WsTestServer();
    return WsTestServer(std::pair{test::test_pki().server_cert_pem, test::test_pki().server_key_pem});
  }
  // Over wss the client trusts only the test CA. Over ws the anchor stays empty.
  std::string anchor() const { return tls() ? test::test_pki().ca_pem : std::string(); }
};

TEST_P(SignalingConnectionTest, SendsQueuedMessagesInOrderAndPassesUpTextFramesOnly) {
  Runtime runtime;
  WsTestServer server = make_server();
  auto [peer, connection] = open_against(runtime, server, server.url(), anchor());
  ASSERT_TRUE(connection) << connection.error().with_causes();
  ASSERT_TRUE(peer);

  // The standard opening handshake and nothing more.
  EXPECT_EQ(peer->upgrade.target(), "/ws");
  // The Host header carries the port because it is not the scheme's default.
  EXPECT_EQ(peer->upgrade[http::field::host], "127.0.0.1:" + std::to_string(server.port()));
  std::set<std::string> names;
  // Field names are lowercased because HTTP names are case-insensitive. The set must then be
  // exactly these five: no Origin, subprotocol, extension or user-agent header.
  for (const auto& field : peer->upgrade) names.insert(lower(field.name_string()));
  EXPECT_EQ(names, (std::set<std::string>{"connection", "host", "sec-websocket-key", "sec-websocket-version",
                                          "upgrade"}));

  auto [queue, queue_receiver] = core::make_unbounded_channel<ClientMessage>();
  asio::co_spawn(runtime.io(),
                 run_signaling_writer(std::move(connection->write_half), std::move(queue_receiver)),
                 asio::detached);
  // Queued faster than they can go out: each still leaves as its own message, in order.
  const std::vector<ClientMessage> messages = sample_messages();
  // All messages are queued before the server reads anything. The writer therefore finds many
  // waiting, yet each must arrive as its own text frame.
  for (const ClientMessage& m : messages) ASSERT_TRUE(queue.send(m));
  for (const ClientMessage& m : messages) {
    ServerRead r = peer->read();
    ASSERT_EQ(r.kind, ServerRead::Text) << r.text;
    EXPECT_EQ(r.text, serialize_client_message(m));
    // The SDP's line breaks must not appear raw in the frame, and no ": " may appear either.
    EXPECT_EQ(r.text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(r.text.find(": "), std::string::npos);
  }

  // The binary frame, ping and pong must produce no items. Only the two text frames come up,
  // including the one that is not JSON, since the reader does not parse.
  peer->send_binary("binary");
  peer->ping();
  peer->pong();
  peer->send_text(R"({"type":"join-request"})");
  peer->send_text("not json either");
  core::Receiver<SignalingItem>& items = connection->read_half;
  EXPECT_EQ(next_item(items), SignalingItem{SignalingItem::Text{R"({"type":"join-request"})"}});
  EXPECT_EQ(next_item(items), SignalingItem{SignalingItem::Text{"not json either"}});

  // Blocks until the client's reader answers the close frame.
  peer->close_frame("a sala fechou");
  EXPECT_EQ(next_item(items), SignalingItem{SignalingItem::Closed{}});
  // The reading half ends after its Closed item; the channel closes a moment after that item is sent.
  EXPECT_EQ(items.receive_for(std::chrono::seconds(10)).error(), core::TryReceiveError::Closed);
}

// One server serves both sub-cases one after the other. A drop without a close frame must read as
// EndOfStream, and a TCP reset as a ReadError.
TEST_P(SignalingConnectionTest, ReportsTheEndOfTheStreamAndReadErrors) {
  Runtime runtime;
  WsTestServer server = make_server();
  {
    auto [peer, connection] = open_against(runtime, server, server.url(), anchor());
    ASSERT_TRUE(connection && peer);
    peer->drop();
    EXPECT_EQ(next_item(connection->read_half), SignalingItem{SignalingItem::EndOfStream{}});
  }
  {
    auto [peer, connection] = open_against(runtime, server, server.url(), anchor());
    ASSERT_TRUE(connection && peer);
    peer->reset();
    SignalingItem item = next_item(connection->read_half);
    auto* error = std::get_if<SignalingItem::ReadError>(&item.value);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->message.empty());
    // Over TLS the reset surfaces through the TLS layer, so only plain TCP pins the exact message.
    if (!tls()) {
      EXPECT_EQ(error->message, boost::system::error_code(boost::asio::error::connection_reset).message());
    }
    // connection_lost_text prefixes the read error's message with the live's wording.
    EXPECT_EQ(connection_lost_text(error->message), "a conexão caiu: " + error->message);
  }
}

// A text frame that is not UTF-8 is a protocol error: the reader ends with a read error (the live
// with "a conexão caiu: …"). The WebSocket library fails such a connection with a close frame of
// its own (code 1007) and offers no way to leave it out; it then waits for the server's answer,
// which a server may never send: the error must come soon all the same.
TEST_P(SignalingConnectionTest, ATextFrameThatIsNotUtf8EndsWithAReadErrorWhetherOrNotTheServerAnswers) {
  // Each iteration gets its own runtime and server, so the two behaviours share no state.
  for (const bool server_answers : {true, false}) {
    SCOPED_TRACE(server_answers ? "the server answers the close frame" : "the server stays silent");
    Runtime runtime;
    WsTestServer server = make_server();
    auto [peer, connection] = open_against(runtime, server, server.url(), anchor());
    ASSERT_TRUE(connection && peer);
    const auto sent = std::chrono::steady_clock::now();
    peer->send_text("{\"type\":\"\xff\"}");
    // Reading on the server takes in the client's 1007 close frame and lets Beast answer it. The
    // item read is ignored.
    if (server_answers) (void)peer->read();
    // Well above the closing limit: a loaded machine still makes it.
    auto item = connection->read_half.receive_for(std::chrono::seconds(10));
    ASSERT_TRUE(item) << "no ending after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - sent)
                             .count()
                      << " ms";
    auto* error = std::get_if<SignalingItem::ReadError>(&item->value);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->message.empty());
    // Over TLS the server's answer comes after TLS's own close and shows instead.
    if (server_answers && !tls()) {
      // With an answered close over plain TCP, the client reports the payload error that made it
      // fail.
      EXPECT_EQ(error->message, websocket::make_error_code(websocket::error::bad_frame_payload).message());
    }
    if (!server_answers) {
      // With a silent server, the client stops waiting for the answer and reports
      // kFailedByTheClient.
      EXPECT_EQ(error->message, kFailedByTheClient);
    }
  }
}

// A close frame ends the connection as a close, and soon, even when the server then keeps TCP
// open (the client waits for the server to end TCP first).
TEST_P(SignalingConnectionTest, ACloseFrameIsACloseEvenWhenTheServerNeverEndsTheStream) {
  Runtime runtime;
  WsTestServer server = make_server();
  auto [peer, connection] = open_against(runtime, server, server.url(), anchor());
  ASSERT_TRUE(connection && peer);
  // The frame goes straight to the socket, so the server never reads the client's reply and keeps
  // TCP open until peer is destroyed at the end of the test.
  peer->send_close_frame_only();
  EXPECT_EQ(next_item(connection->read_half), SignalingItem{SignalingItem::Closed{}});
}

TEST_P(SignalingConnectionTest, WriterEndsSilentlyAfterAFailedSendAndTheQueueCountsAsClosed) {
  Runtime runtime;
  WsTestServer server = make_server();
  auto [peer, connection] = open_against(runtime, server, server.url(), anchor());
  ASSERT_TRUE(connection && peer);
  auto [queue, queue_receiver] = core::make_unbounded_channel<ClientMessage>();
  asio::co_spawn(runtime.io(),
                 run_signaling_writer(std::move(connection->write_half), std::move(queue_receiver)),
                 asio::detached);
  // Waiting for the reader's ReadError first makes sure the connection is known to be broken
  // before any message is queued.
  peer->reset();
  EXPECT_TRUE(std::holds_alternative<SignalingItem::ReadError>(next_item(connection->read_half).value));

  // The broken connection shows on the first sends; from then on queueing fails at once.
  const ClientMessage admit{ClientMessage::Admit{"v1"}};
  int sent = 0;
  // At most 500 sends, 5 ms apart, which is about 2.5 s in all. Sends keep succeeding until the
  // writer has failed a write and ended; after that the channel reports closed.
  while (sent < 500 && queue.send(admit)) {
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LT(sent, 500);
  EXPECT_TRUE(queue.is_closed());
  EXPECT_FALSE(queue.send(admit));
}

TEST_P(SignalingConnectionTest, NeverSendsACloseFrame) {
  // Held in a unique_ptr so the runtime can be shut down partway through the test.
  auto runtime = std::make_unique<Runtime>();
  WsTestServer server = make_server();
  auto [peer, connection] = open_against(*runtime, server, server.url(), anchor());
  ASSERT_TRUE(connection && peer);
  {
    auto [queue, queue_receiver] = core::make_unbounded_channel<ClientMessage>();
    asio::co_spawn(runtime->io(),
                   run_signaling_writer(std::move(connection->write_half), std::move(queue_receiver)),
                   asio::detached);
    ASSERT_TRUE(queue.send({ClientMessage::CloseRoom{}}));
    // The server's read also shows that a close-room message goes out as a plain text frame.
    EXPECT_EQ(peer->read().text, R"({"type":"close-room"})");
  }  // the queue's last sender is gone: the writer ends
  // With the writer ended and the receiver closed, destroying the runtime abandons the reader
  // mid-wait. The server must then see the stream end with no close frame from either half.
  connection->read_half.close();
  runtime.reset();  // the runtime shuts down with the reader still waiting
  EXPECT_EQ(peer->read().kind, ServerRead::Eof);
}

INSTANTIATE_TEST_SUITE_P(Transports, SignalingConnectionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

TEST(SignalingConnection, FailsToOpenWhenTheServerRefusesTheUpgrade) {
  Runtime runtime;
  WsTestServer server;
  // The server answers the upgrade with 403, and the client's error message must contain that
  // status.
  auto [peer, connection] = open_against(runtime, server, server.url(), "", 403);
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().message.find("403"), std::string::npos) << connection.error().message;
}

TEST(SignalingConnection, WssNeedsACertificateFromATrustedRootForTheHost) {
  const test::TestPki& pki = test::test_pki();
  test::TempDir dir;
  // The test CA is written to a file so that SSL_CERT_FILE, which OpenSSL reads for its default
  // roots, can point at it.
  const std::filesystem::path ca_file = dir.path() / "cvx-ws-test-root.pem";
  test::write_text(ca_file, pki.ca_pem);
  struct Case {
    const char* what;
    std::string cert, key, anchor;
    bool env_roots;
  };
  // Every case must fail. The first two give no anchor: the CA is either absent or present only
  // among OpenSSL's default roots. The last two give the right anchor but a certificate for
  // another name or one not issued by that CA.
  const Case cases[] = {
      {"test root not given", pki.server_cert_pem, pki.server_key_pem, "", false},
      {"test root only in OpenSSL's default file", pki.server_cert_pem, pki.server_key_pem, "", true},
      {"certificate for another host", pki.other_name_cert_pem, pki.other_name_key_pem, pki.ca_pem, false},
      {"self-signed certificate", pki.self_signed_cert_pem, pki.self_signed_key_pem, pki.ca_pem, false},
  };
  Runtime runtime;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case, since each case needs its own certificate.
    WsTestServer server(std::pair{c.cert, c.key});
    std::optional<test::ScopedEnv> roots;
    if (c.env_roots) roots.emplace("SSL_CERT_FILE", platform::path_text(ca_file));
    auto [peer, connection] = open_against(runtime, server, server.url(), c.anchor);
    // The variable is restored as soon as the open is over, so it cannot reach the next case.
    roots.reset();
    EXPECT_FALSE(connection);
    // The client aborted the TLS handshake, so the server side got no peer either.
    EXPECT_FALSE(peer);
  }
}

TEST(SignalingConnection, ReadsOnlyWsAndWssUrlsWithAHost) {
  struct Good {
    std::string url;
    bool tls;
    std::string host, port, host_header, target;
  };
  // Default ports are 80 and 443, and the scheme is matched in any case while the host keeps its
  // case. The fragment is dropped but the query is kept, and an empty path becomes "/". IPv6
  // brackets leave the host but stay in Host, and Host carries the port only when the URL gives
  // one.
  const Good good[] = {
      {"ws://example.com/ws", false, "example.com", "80", "example.com", "/ws"},
      {"wss://Example.com:8443/ws?x=1#f", true, "Example.com", "8443", "Example.com:8443", "/ws?x=1"},
      {"WSS://h", true, "h", "443", "h", "/"},
      {"ws://h?x=1", false, "h", "80", "h", "/?x=1"},
      {"ws://[::1]:9000/ws", false, "::1", "9000", "[::1]:9000", "/ws"},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.url);
    auto a = parse_signaling_url(g.url);
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->tls, g.tls);
    EXPECT_EQ(a->host, g.host);
    EXPECT_EQ(a->port, g.port);
    EXPECT_EQ(a->host_header, g.host_header);
    EXPECT_EQ(a->target, g.target);
  }
  // Rejected: wrong or missing scheme, empty host, whitespace or control characters in the host, a
  // CR/LF header injection, ports 0, 65536 and non-digits, user info, a space in the path, and an
  // unclosed IPv6 bracket.
  for (std::string bad : {"http://h/ws", "h/ws", "ws:///ws", "wss://", "ws://a b/ws", "ws://a\tb/ws",
                          "ws://a\r\nX-Evil: 1/ws", "ws://a\x7f/ws", "ws://h:0/", "ws://h:65536/",
                          "ws://h:8x/", "ws://u:p@h/ws", "ws://h/w s", "ws://[::1/ws"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_signaling_url(bad));
  }

  // Refused before any connection is tried.
  Runtime runtime;
  for (std::string bad : {"http://127.0.0.1:1/ws", "ws://127.0.0.1 :1/ws", "ws:///ws"}) {
    // No server listens here. Each URL must fail during parsing with a nonempty message, before
    // any connect is tried.
    auto result = asio::co_spawn(runtime.io(), open_signaling(bad), asio::use_future).get();
    EXPECT_FALSE(result);
    EXPECT_FALSE(result.error().message.empty());
  }
}

}  // namespace
}  // namespace cvx::live
