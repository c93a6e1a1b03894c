#pragma once

// The game stand-in (tools/fake-game) run as a child process, and a private Xvfb for it.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/private_xvfb.h"

#ifndef CVX_FAKE_GAME_DIR
#define CVX_FAKE_GAME_DIR ""
#endif

namespace cvx::test {

using namespace std::chrono_literals;

inline std::filesystem::path tool(const char* name) {
  return std::filesystem::path(CVX_FAKE_GAME_DIR) / name;
}

// The game stand-in as a child process; its lines are collected as they come.
class FakeGame {
 public:
  explicit FakeGame(std::vector<std::string> flags) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const auto program = tool("fake-game").string();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (auto& f : flags) argv.push_back(f.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      std::string partial;
      char buf[512];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mutex_);
        partial.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
          lines_.push_back(partial.substr(0, nl));
          partial.erase(0, nl + 1);
        }
        changed_.notify_all();
      }
      close(fd);
    });
  }
  ~FakeGame() {
    end();
    if (reader_.joinable()) reader_.join();
  }

  // Ends the game as a user would (it closes its objects on the way out).
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool wait_exit() {
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      std::this_thread::sleep_for(10ms);
    }
    return pid_ <= 0;
  }

  // The first line beginning with `prefix`, waiting for it up to a generous bound.
  std::string line(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, 20s, [&] {
      for (const auto& l : lines_) {
        if (l.starts_with(prefix)) {
          found = l;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  int count(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace cvx::test
