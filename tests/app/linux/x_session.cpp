#include "app/x_session.h"

#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace cvx::test {

XSession::XSession() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cvx-x-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  home_ = pattern;
  display_ = server_.name();
  if (display_.empty()) throw std::runtime_error("no private X server could be started");
  // Xvfb names its display only once it accepts connections, so the window manager can start.
  window_manager_ =
      std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                     EnvChanges{{"DISPLAY", display_},
                                                {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                                {"XDG_CACHE_HOME", (home_ / "cache").string()},
                                                {"XDG_DATA_HOME", (home_ / "data").string()}},
                                     home_ / "openbox.log");
  const bool managed = eventually([&] {
    return run_capture("DISPLAY=" + display_ + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
               .find("window id") != std::string::npos;
  });
  if (!managed) throw std::runtime_error("the window manager did not start");
}

XSession::~XSession() {
  window_manager_.reset();
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

std::string XSession::xdotool(const std::string& arguments) const {
  return run_capture("DISPLAY=" + display_ + " xdotool " + arguments + " 2>/dev/null");
}

std::string XSession::find_window(const std::string& name_regex) const {
  std::istringstream ids(xdotool("search --onlyvisible --name '" + name_regex + "'"));
  std::string id;
  ids >> id;
  return id;
}

std::string XSession::window_name(const std::string& id) const {
  std::string name = xdotool("getwindowname " + id);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

std::string XSession::property(const std::string& id, const std::string& arguments) const {
  return run_capture("DISPLAY=" + display_ + " xprop -id " + id + " " + arguments + " 2>/dev/null");
}

std::pair<int, int> XSession::window_size(const std::string& id) const {
  std::istringstream lines(xdotool("getwindowgeometry --shell " + id));
  int width = 0;
  int height = 0;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
    if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
  }
  return {width, height};
}

}  // namespace cvx::test
