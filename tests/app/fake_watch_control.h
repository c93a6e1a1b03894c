#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/watch_view.h"

namespace cvx::test {

// Records what the watch window's rules asked of the window, in order.
class FakeWatchControl : public platform::WatchViewControl {
 public:
  void set_fullscreen(bool on) override { calls.push_back(on ? "fullscreen" : "windowed"); }
  void set_title(std::string_view title) override { calls.push_back("title " + std::string(title)); }
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  void reload() override { calls.push_back("reload"); }
  std::vector<std::string> calls;
};

}  // namespace cvx::test
