#pragma once

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace cvx::rtc::testing {

// The live's runtime: an io_context run by two worker threads.
struct LiveRuntime {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
      boost::asio::make_work_guard(io);
  std::vector<std::thread> threads;
  LiveRuntime() {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~LiveRuntime() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
};

}  // namespace cvx::rtc::testing
