#include "platform/windows/wow64.h"

#include "platform/windows/win32_error.h"

namespace cvx::platform::windows {
namespace {

using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);

IsWow64Process2Function is_wow64_process2() {
  static const auto function = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<IsWow64Process2Function>(
                        reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process2")))
                  : nullptr;
  }();
  return function;
}

}  // namespace

std::expected<bool, PlatformError> runs_32bit_x86(HANDLE process) {
  if (auto function = is_wow64_process2()) {
    USHORT process_machine = IMAGE_FILE_MACHINE_UNKNOWN;
    USHORT native_machine = IMAGE_FILE_MACHINE_UNKNOWN;
    if (!function(process, &process_machine, &native_machine)) return std::unexpected(last_error());
    // UNKNOWN: not under WOW64, so the machine's own code.
    return process_machine == IMAGE_FILE_MACHINE_I386;
  }
  BOOL wow64 = FALSE;
  if (!IsWow64Process(process, &wow64)) return std::unexpected(last_error());
  return wow64 != FALSE;
}

}  // namespace cvx::platform::windows
