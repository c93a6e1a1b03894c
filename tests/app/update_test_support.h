#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/update.h"

namespace cvx::test {

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

class RecordingGui : public app::GuiContext {
 public:
  void request_repaint() override {
    std::lock_guard lock(mutex_);
    ++repaints_;
  }
  void request_close() override {
    std::lock_guard lock(mutex_);
    closed_at_ = std::chrono::steady_clock::now();
  }
  int repaints() const {
    std::lock_guard lock(mutex_);
    return repaints_;
  }
  std::optional<std::chrono::steady_clock::time_point> closed_at() const {
    std::lock_guard lock(mutex_);
    return closed_at_;
  }

 private:
  mutable std::mutex mutex_;
  int repaints_ = 0;
  std::optional<std::chrono::steady_clock::time_point> closed_at_;
};

}  // namespace cvx::test
