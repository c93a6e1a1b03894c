#include "platform/child_process.h"

#include <windows.h>

#include "platform/windows/spawn.h"

namespace cvx::platform {
namespace {

// This process's standard handles that a child may inherit; the others stay behind.
windows::SpawnHandles inheritable_standard_handles() {
  auto inheritable = [](DWORD which) -> HANDLE {
    HANDLE h = GetStdHandle(which);
    DWORD flags = 0;
    if (!h || h == INVALID_HANDLE_VALUE || !GetHandleInformation(h, &flags) || !(flags & HANDLE_FLAG_INHERIT))
      return nullptr;
    return h;
  };
  return {inheritable(STD_INPUT_HANDLE), inheritable(STD_OUTPUT_HANDLE), inheritable(STD_ERROR_HANDLE)};
}

}  // namespace

core::Result<void> start_detached_child(const std::filesystem::path& executable,
                                        const std::vector<std::string>& arguments) {
  // The process handle is closed at once: Windows keeps no zombie, and nothing waits for it.
  auto process = windows::spawn_process(executable, arguments, inheritable_standard_handles());
  if (!process) return std::unexpected(to_failure(process.error()));
  return {};
}

}  // namespace cvx::platform
