#pragma once

#include <optional>
#include <string>
#include <variant>

namespace cvx::app {

// The watch window on this watch page.
struct WatchRoad {
  std::string watch_page;
  bool operator==(const WatchRoad&) const = default;
};

// The host window, given the argument unchanged.
struct HostRoad {
  std::optional<std::string> argument;
  bool operator==(const HostRoad&) const = default;
};

using Road = std::variant<WatchRoad, HostRoad>;

// A valid app watch link takes the watch road; anything else, no argument included, the host road.
Road choose_road(std::optional<std::string> argument);

// The first argument after the program path as UTF-8 text (invalid sequences become U+FFFD);
// later arguments are ignored.
std::optional<std::string> first_argument(int argc, const char* const* argv);

// The program's first argument as `main` takes it: from the system's own record of the command
// line (on Windows the UTF-16 one: `argv` is in the ANSI code page, where a link's other
// characters become '?'), from `argv` only when that record cannot be read.
std::optional<std::string> program_argument(int argc, const char* const* argv);

}  // namespace cvx::app
