#include "platform/windows/spawn.h"
#include <algorithm>

#include <vector>

#include "platform/windows/command_line.h"
#include "platform/windows/win32_error.h"

namespace cvx::platform::windows {

std::expected<Handle, PlatformError> spawn_process(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments,
                                                   const SpawnHandles& handles) {
  std::wstring command_line = build_command_line(program, arguments);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  std::vector<HANDLE> inherited;
  for (HANDLE h : {handles.input, handles.output, handles.error}) {
    if (h && h != INVALID_HANDLE_VALUE && std::find(inherited.begin(), inherited.end(), h) == inherited.end())
      inherited.push_back(h);
  }
  // Only the handles named here pass to the child, whatever else this process holds.
  std::vector<std::byte> attribute_storage;
  if (!inherited.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_storage.resize(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size))
      return std::unexpected(last_error());
    if (!UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const PlatformError error = last_error();
      DeleteProcThreadAttributeList(startup.lpAttributeList);
      return std::unexpected(error);
    }
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles.input;
    startup.StartupInfo.hStdOutput = handles.output;
    startup.StartupInfo.hStdError = handles.error;
  }

  PROCESS_INFORMATION info{};
  const BOOL created =
      CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                     CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                     nullptr, &startup.StartupInfo, &info);
  const PlatformError error = created ? PlatformError{} : last_error();
  if (startup.lpAttributeList) DeleteProcThreadAttributeList(startup.lpAttributeList);
  if (!created) return std::unexpected(error);
  CloseHandle(info.hThread);
  return Handle(info.hProcess);
}

}  // namespace cvx::platform::windows
