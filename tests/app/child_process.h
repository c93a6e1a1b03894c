#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cvx::test {

// Environment changes for a child: a value sets the variable, nothing unsets it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A process started by a test; killed at the end of the scope if still running.
class ChildProcess {
 public:
  // Standard output and error go to `output` when given (both into the same file).
  ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env,
               const std::optional<std::filesystem::path>& output = std::nullopt);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code once it has ended within `limit` (-1 for a signal), nothing otherwise.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  void kill();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int code_ = -1;
};

// Runs a shell command line and returns its standard output.
std::string run_capture(const std::string& command);

// Polls `done` every 100 ms until it is true or `limit` has passed; returns its last answer.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace cvx::test
