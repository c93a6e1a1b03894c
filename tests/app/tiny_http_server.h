#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace cvx::test {

struct TinyResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  // Waits this long after the request before answering (or closing).
  std::chrono::milliseconds delay{0};
};

// A loopback HTTP/1.1 server on its own thread; one connection at a time is enough here.
// Every answer closes its connection.
class TinyHttpServer {
 public:
  using Handler = std::function<TinyResponse(const std::string& method, const std::string& target)>;

  explicit TinyHttpServer(Handler handler);
  ~TinyHttpServer();
  TinyHttpServer(const TinyHttpServer&) = delete;
  TinyHttpServer& operator=(const TinyHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string site() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace cvx::test
