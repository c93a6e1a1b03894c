#pragma once

// A loopback HTTP/1.1 server for tests, plain or TLS, on its own thread. Each connection gets
// one request, recorded whole, and one scripted answer (raw bytes, so tests can send anything),
// or no answer at all until the server stops. A plain server is also a peer that never answers a
// TLS client: it waits for the end of a request head that never comes.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace cvx::test {

struct HttpTestRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  // Values of every header with this name (case-insensitive).
  std::vector<std::string> header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
      if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        out.push_back(v);
      }
    }
    return out;
  }
};

struct HttpTestReply {
  std::string raw;    // written as it is, then the connection closes
  bool hang = false;  // after writing `raw` (if any), keep the connection open and silent
};

inline HttpTestReply http_reply(int status, std::string_view body, std::string_view extra_headers = {}) {
  std::string raw = "HTTP/1.1 " + std::to_string(status) +
                    " Test\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  raw += extra_headers;
  raw += "\r\n";
  raw += body;
  return {std::move(raw), false};
}

struct TestTlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

class HttpTestServer {
 public:
  using Handler = std::function<HttpTestReply(const HttpTestRequest&)>;

  explicit HttpTestServer(Handler handler, std::optional<TestTlsIdentity> tls = std::nullopt)
      : handler_(std::move(handler)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    if (tls) {
      tls_ = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
      tls_->use_certificate_chain(boost::asio::buffer(tls->cert_pem));
      tls_->use_private_key(boost::asio::buffer(tls->key_pem), boost::asio::ssl::context::pem);
    }
    port_ = acceptor_.local_endpoint().port();
    boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HttpTestServer() {
    io_.stop();
    thread_.join();
  }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<HttpTestRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Connections accepted so far, whatever came on them.
  std::size_t connections() const { return connections_; }

 private:
  using tcp = boost::asio::ip::tcp;

  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      ++connections_;
      if (tls_) {
        boost::asio::co_spawn(io_, serve_tls(std::move(socket)), boost::asio::detached);
      } else {
        boost::asio::co_spawn(io_, serve(std::move(socket)), boost::asio::detached);
      }
    }
  }

  boost::asio::awaitable<void> serve_tls(tcp::socket socket) {
    boost::asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
    try {
      co_await stream.async_handshake(boost::asio::ssl::stream_base::server, boost::asio::use_awaitable);
    } catch (...) {
      co_return;  // the client refused our certificate
    }
    co_await serve(std::move(stream));
  }

  template <class Stream>
  boost::asio::awaitable<void> serve(Stream stream) {
    try {
      std::string data;
      std::size_t head_end = co_await boost::asio::async_read_until(stream, boost::asio::dynamic_buffer(data),
                                                                    "\r\n\r\n", boost::asio::use_awaitable);
      HttpTestRequest request = parse_head(std::string_view(data).substr(0, head_end - 4));
      data.erase(0, head_end);
      std::size_t length = 0;
      if (auto values = request.header_values("Content-Length"); !values.empty())
        length = std::stoul(values[0]);
      if (data.size() < length) {
        co_await boost::asio::async_read(stream, boost::asio::dynamic_buffer(data),
                                         boost::asio::transfer_exactly(length - data.size()),
                                         boost::asio::use_awaitable);
      }
      request.body = data.substr(0, length);
      HttpTestReply reply = handler_(request);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
      }
      if (!reply.raw.empty()) {
        co_await boost::asio::async_write(stream, boost::asio::buffer(reply.raw), boost::asio::use_awaitable);
      }
      if (reply.hang) {
        boost::asio::steady_timer forever(io_, std::chrono::hours(24));
        co_await forever.async_wait(boost::asio::use_awaitable);
      }
    } catch (...) {
    }
  }

  static HttpTestRequest parse_head(std::string_view head) {
    HttpTestRequest r;
    std::size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = line.find(' ', sp1 + 1);
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    while (line_end != std::string_view::npos) {
      head.remove_prefix(line_end + 2);
      line_end = head.find("\r\n");
      std::string_view h = head.substr(0, line_end);
      std::size_t colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
    }
    return r;
  }

  Handler handler_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<HttpTestRequest> requests_;
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
};

}  // namespace cvx::test
