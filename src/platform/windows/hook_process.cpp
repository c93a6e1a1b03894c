#include "platform/hook_process.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows/handle.h"
#include "platform/windows/spawn.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/wow64.h"

namespace cvx::platform {
namespace {

using windows::Handle;
using windows::last_error;

constexpr std::size_t kMaxHelperOutput = 1u << 20;

class Win32GameProcess final : public IGameProcess {
 public:
  explicit Win32GameProcess(Handle process) : process_(std::move(process)) {}

  bool exited() override { return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

  std::expected<bool, PlatformError> is_32bit() override { return windows::runs_32bit_x86(process_.get()); }

 private:
  Handle process_;
};

// Reads what is waiting in the pipe without blocking; false when the pipe is closed.
bool drain_pipe(HANDLE pipe, std::string& output) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char buffer[4096];
    DWORD read = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr)) return false;
    // A helper that talks without end is not one of ours: the rest is read and dropped.
    if (output.size() < kMaxHelperOutput)
      output.append(buffer, std::min<std::size_t>(read, kMaxHelperOutput - output.size()));
  }
}

class Win32HookProcesses final : public IHookProcesses {
 public:
  std::expected<std::unique_ptr<IGameProcess>, PlatformError> open_process(std::uint32_t pid) override {
    Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::unexpected(last_error());
    return std::make_unique<Win32GameProcess>(std::move(process));
  }

  std::expected<HelperExit, PlatformError> run_helper(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds timeout) override {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_raw = nullptr;
    HANDLE write_raw = nullptr;
    if (!CreatePipe(&read_raw, &write_raw, &inheritable, 65536)) return std::unexpected(last_error());
    Handle read_end(read_raw);
    Handle write_end(write_raw);
    // Our end stays here.
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr));
    if (!null_input) return std::unexpected(last_error());

    auto process = windows::spawn_process(program, arguments, {null_input.get(), write_end.get(), nullptr});
    if (!process) return std::unexpected(process.error());
    // Only the helper holds the writing end now: its end closes the pipe.
    write_end.reset();
    null_input.reset();

    HelperExit result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const bool open = drain_pipe(read_end.get(), result.output);
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      const DWORD wait =
          open ? static_cast<DWORD>(std::min<long long>(left.count(), 5)) : static_cast<DWORD>(left.count());
      if (WaitForSingleObject(process->get(), wait) == WAIT_OBJECT_0) {
        drain_pipe(read_end.get(), result.output);
        break;
      }
    }
    if (result.timed_out) {
      TerminateProcess(process->get(), 1);
      WaitForSingleObject(process->get(), INFINITE);
      return result;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process->get(), &code)) return std::unexpected(last_error());
    result.exit_code = static_cast<std::int32_t>(code);
    return result;
  }

  ThreadProcess window_thread_process(IDesktop&, WindowId window) override {
    DWORD pid = 0;
    const DWORD tid =
        GetWindowThreadProcessId(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)), &pid);
    if (tid == 0) return {};
    return ThreadProcess{tid, pid};
  }
};

}  // namespace

IHookProcesses& system_hook_processes() {
  static Win32HookProcesses processes;
  return processes;
}

}  // namespace cvx::platform
