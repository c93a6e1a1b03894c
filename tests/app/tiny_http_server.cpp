#include "app/tiny_http_server.h"

#include <boost/asio.hpp>

#include <atomic>
#include <utility>

namespace cvx::test {

namespace asio = boost::asio;
using asio::ip::tcp;

struct TinyHttpServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  Handler handler;
  std::atomic<bool> stopping{false};
};

namespace {

// Any status not listed gets the generic "Status" text; clients read the number.
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

void serve(tcp::socket socket, const TinyHttpServer::Handler& handler) {
  boost::system::error_code ec;
  asio::streambuf buffer;
  asio::read_until(socket, buffer, "\r\n\r\n", ec);
  // A client that closes before the blank line gets no answer.
  if (ec) return;
  std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
  const std::size_t first_space = head.find(' ');
  const std::size_t second_space = head.find(' ', first_space + 1);
  // For "GET /app/version.json HTTP/1.1" the method is "GET" and the target "/app/version.json"; a
  // first line without two spaces gets no answer.
  if (first_space == std::string::npos || second_space == std::string::npos) return;
  TinyResponse response =
      handler(head.substr(0, first_space), head.substr(first_space + 1, second_space - first_space - 1));
  // Runs on the connection's own thread, so only this connection waits.
  if (response.delay.count() > 0) std::this_thread::sleep_for(response.delay);
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  out += "Content-Type: " + response.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += response.body;
  asio::write(socket, asio::buffer(out), ec);
  // Shutting down both ways ends the connection right after the body, as "Connection: close"
  // announces.
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace

TinyHttpServer::TinyHttpServer(Handler handler) : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // Read after bind, since port 0 asks the system to choose.
  port_ = state_->acceptor.local_endpoint().port();
  thread_ = std::thread([state = state_] {
    while (!state->stopping) {
      boost::system::error_code ec;
      tcp::socket socket = state->acceptor.accept(ec);
      // The destructor's wake-up connection arrives with stopping set, so it ends the loop instead
      // of being served.
      if (ec || state->stopping) break;
      // Each connection on its own thread, so a slow answer does not hold up the others.
      std::thread([socket = std::move(socket), state]() mutable {
        serve(std::move(socket), state->handler);
      }).detach();
    }
  });
}

TinyHttpServer::~TinyHttpServer() {
  // Set before the wake-up connection so the accept loop sees it as soon as accept returns.
  state_->stopping = true;
  boost::system::error_code ec;
  // Wakes the blocking accept.
  tcp::socket poke(state_->io);
  poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  // The accept thread must finish before the acceptor it blocks on is closed.
  thread_.join();
  state_->acceptor.close(ec);
}

}  // namespace cvx::test
