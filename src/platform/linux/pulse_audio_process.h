#pragma once

// Process-tree membership from /proc, for matching sink inputs to the target process tree.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace cvx::platform::linux_ {

// The parent pid from the text of /proc/<pid>/stat; nothing when the text is malformed.
std::optional<std::uint32_t> parent_pid_from_stat(std::string_view stat);
// The parent of a running process; nothing when it has gone or can't be read.
std::optional<std::uint32_t> parent_pid(std::uint32_t pid);

// Whether `pid` is `root` or one of its descendants, walking up through `parent_of`.
bool in_process_tree(std::uint32_t pid, std::uint32_t root,
                     const std::function<std::optional<std::uint32_t>(std::uint32_t)>& parent_of);

}  // namespace cvx::platform::linux_
