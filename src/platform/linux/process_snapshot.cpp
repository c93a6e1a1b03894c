#include "platform/process_snapshot.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/linux/x11_desktop.h"

namespace cvx::platform {
namespace {

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// /proc/<pid>/stat: "pid (comm) state ppid …"; comm may itself hold spaces and parentheses,
// so it ends at the last ')'.
std::optional<ProcessEntry> read_stat(std::uint32_t pid, const std::filesystem::path& stat_path) {
  std::ifstream file(stat_path, std::ios::binary);
  if (!file) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  entry.exe_name = text.substr(open + 1, close - open - 1);
  std::string_view rest(text);
  rest.remove_prefix(close + 1);
  // " S 123 …": skip the state, then read the parent pid.
  const auto state = rest.find_first_not_of(' ');
  if (state == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(state + 1);
  const auto start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(start);
  const auto parent = parse_pid(rest.substr(0, rest.find(' ')));
  if (!parent) return std::nullopt;
  entry.parent_pid = *parent;
  return entry;
}

}  // namespace

std::vector<ProcessEntry> snapshot_processes() {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return out;
  for (const auto& dir : it) {
    const auto pid = parse_pid(dir.path().filename().native());
    if (!pid) continue;
    // A process may end between the listing and the read: it is then left out.
    if (auto entry = read_stat(*pid, dir.path() / "stat")) out.push_back(std::move(*entry));
  }
  return out;
}

std::uint32_t window_process_id(std::uint64_t window) {
  if (window == 0) return 0;
  auto desktop = linux_::open_x11_desktop();
  if (!desktop) return 0;
  return (*desktop)->window_thread_process(window).pid;
}

// X11 windows draw themselves: no window hosts another process's.
std::uint32_t hosted_window_process_id(std::uint64_t) {
  return 0;
}

std::uint32_t own_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

std::span<const std::string_view> discord_executable_names() {
  static constexpr std::array<std::string_view, 3> kNames{"discord", "discordptb", "discordcanary"};
  return kNames;
}

void name_this_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace cvx::platform
