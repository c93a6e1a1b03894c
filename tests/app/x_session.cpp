#include "app/x_session.h"

#include <unistd.h>

#include <random>
#include <sstream>
#include <stdexcept>

namespace cvx::test {

XSession::XSession() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cvx-x-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  home_ = pattern;
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 20 && !server_; ++attempt) {
    const int number = 500 + static_cast<int>(random() % 400);
    if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
        std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
      continue;
    display_ = ":" + std::to_string(number);
    auto server = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", display_, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
        EnvChanges{}, home_ / "xvfb.log");
    const bool up = eventually(
        [&] {
          return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
                 server->wait_for(std::chrono::milliseconds(0)).has_value();
        },
        std::chrono::seconds(10));
    if (up && !server->wait_for(std::chrono::milliseconds(0))) server_ = std::move(server);
  }
  if (!server_) throw std::runtime_error("no private X server could be started");
  // The socket appears before the server answers; a window manager started earlier just exits.
  const bool answering = eventually([&] {
    return run_capture("DISPLAY=" + display_ + " xprop -root >/dev/null 2>&1 && echo up").find("up") !=
           std::string::npos;
  });
  if (!answering) throw std::runtime_error("the private X server does not answer");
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
  server_.reset();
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
