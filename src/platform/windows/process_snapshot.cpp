#include "platform/process_snapshot.h"

#include <windows.h>

#include <tlhelp32.h>

#include <array>
#include <cwchar>

#include "platform/windows/handle.h"
#include "platform/windows/wide_text.h"

namespace cvx::platform {

std::vector<ProcessEntry> snapshot_processes() {
  std::vector<ProcessEntry> out;
  windows::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    const std::size_t length = wcsnlen(entry.szExeFile, MAX_PATH);
    out.push_back(ProcessEntry{entry.th32ProcessID, entry.th32ParentProcessID,
                               windows::utf8_from_wide(std::wstring_view(entry.szExeFile, length))});
  }
  return out;
}

std::uint32_t window_process_id(std::uint64_t window) {
  if (window == 0) return 0;
  DWORD pid = 0;
  if (GetWindowThreadProcessId(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)), &pid) == 0)
    return 0;
  return pid;
}

std::uint32_t hosted_window_process_id(std::uint64_t window) {
  if (window == 0) return 0;
  HWND core = FindWindowExW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)), nullptr,
                            L"Windows.UI.Core.CoreWindow", nullptr);
  if (core == nullptr) return 0;
  DWORD pid = 0;
  if (GetWindowThreadProcessId(core, &pid) == 0) return 0;
  return pid;
}

std::uint32_t own_process_id() {
  return GetCurrentProcessId();
}

std::span<const std::string_view> discord_executable_names() {
  static constexpr std::array<std::string_view, 3> kNames{"discord.exe", "discordptb.exe",
                                                          "discordcanary.exe"};
  return kNames;
}

void name_this_thread(const char* name) {
  // SetThreadDescription exists from Windows 10 1607 on: looked up at run time.
  using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<SetThreadDescriptionFunction>(
                        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                  : nullptr;
  }();
  if (set_description) set_description(GetCurrentThread(), windows::wide_from_utf8(name).c_str());
}

}  // namespace cvx::platform
