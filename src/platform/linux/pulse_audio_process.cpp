#include "platform/linux/pulse_audio_process.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace cvx::platform::linux_ {

std::optional<std::uint32_t> parent_pid_from_stat(std::string_view stat) {
  // "pid (comm) state ppid ...": the command name may itself hold spaces and parentheses.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  auto skip_spaces = [&] {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  };
  skip_spaces();
  if (rest.empty()) return std::nullopt;
  rest.remove_prefix(1);  // state
  skip_spaces();
  std::uint32_t ppid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), ppid);
  if (error != std::errc{} || end == rest.data()) return std::nullopt;
  return ppid;
}

std::optional<std::uint32_t> parent_pid(std::uint32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return parent_pid_from_stat(text.str());
}

bool in_process_tree(std::uint32_t pid, std::uint32_t root,
                     const std::function<std::optional<std::uint32_t>(std::uint32_t)>& parent_of) {
  if (root == 0) return false;
  // Bounded, so a pid reused inside a cycle can't loop forever.
  for (int depth = 0; depth < 4096 && pid != 0; ++depth) {
    if (pid == root) return true;
    const auto parent = parent_of(pid);
    if (!parent || *parent == pid) return false;
    pid = *parent;
  }
  return false;
}

}  // namespace cvx::platform::linux_
