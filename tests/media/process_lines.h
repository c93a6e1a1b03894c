#pragma once

// The lines a child process writes, collected as they come from another thread, and waited for.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cvx::test {

class ProcessLines {
 public:
  // Adds output as it was read; a line is complete at its line feed (a carriage return before it
  // is dropped).
  void append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    partial_.append(bytes);
    std::size_t nl;
    while ((nl = partial_.find('\n')) != std::string::npos) {
      auto line = partial_.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(std::move(line));
      partial_.erase(0, nl + 1);
    }
    changed_.notify_all();
  }

  // The first line beginning with `prefix`, waiting for it up to a generous bound; empty when
  // none came.
  std::string line(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, std::chrono::seconds(20), [&] {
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
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace cvx::test
