#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/child_process.h"
#include "support/private_xvfb.h"

namespace cvx::test {

// A private X server (1920×1080) with a window manager, so window tests neither disturb nor
// depend on other tests' displays. Ended at the end of the scope.
class XSession {
 public:
  XSession();
  ~XSession();

  const std::string& display() const { return display_; }
  int screen_width() const { return 1920; }
  int screen_height() const { return 1080; }

  // Runs xdotool with these arguments on this display; returns its standard output.
  std::string xdotool(const std::string& arguments) const;
  // The id of the first visible window whose name matches the regular expression, or "".
  std::string find_window(const std::string& name_regex) const;
  std::string window_name(const std::string& id) const;
  // xprop's text for a window, given xprop's arguments after the window (format and property).
  std::string property(const std::string& id, const std::string& arguments) const;
  // Width and height of a window, or {0, 0} when it cannot be read.
  std::pair<int, int> window_size(const std::string& id) const;

 private:
  std::filesystem::path home_;
  PrivateXvfb server_{"1920x1080x24"};
  std::string display_;
  std::unique_ptr<ChildProcess> window_manager_;
};

}  // namespace cvx::test
