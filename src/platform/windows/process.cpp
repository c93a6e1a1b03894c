#include "platform/process.h"

#include <windows.h>

#include <cstdio>

#include "platform/child_process.h"
#include "platform/windows/command_line.h"

namespace cvx::platform {

core::Result<std::vector<std::string>> own_arguments() {
  std::vector<std::string> arguments = windows::split_command_line(GetCommandLineW());
  if (arguments.empty()) return core::fail("não consegui ler a linha de comando");
  arguments.erase(arguments.begin());  // the program path
  return arguments;
}

core::Result<void> start_process(const std::filesystem::path& executable,
                                 const std::vector<std::string>& arguments) {
  return start_detached_child(executable, arguments);
}

void end_process(int code) {
  (void)std::fflush(nullptr);
  // The other threads' state is unknown here: ExitProcess would still run every DLL's detach code
  // (and the C runtime's exit handlers) beside them.
  (void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace cvx::platform
