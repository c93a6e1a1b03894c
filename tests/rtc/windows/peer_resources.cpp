#include "../peer_resources.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>
// clang-format on

#include <memory>
#include <vector>

namespace cvx::rtc::testing {
namespace {

// Windows 10 1607 and later; looked up so that the test starts on any system.
using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

std::string thread_name(DWORD id) {
  static const auto get_description = reinterpret_cast<GetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (!thread || !get_description) {
    if (thread) CloseHandle(thread);
    return {};
  }
  PWSTR wide = nullptr;
  std::string name;
  if (SUCCEEDED(get_description(thread, &wide)) && wide) {
    // Thread names are ASCII here (GLib's element names).
    for (const wchar_t* c = wide; *c; ++c) name.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    LocalFree(wide);
  }
  CloseHandle(thread);
  return name;
}

// The rows of one of the system's tables of sockets with their owners.
template <typename Table>
int sockets_of_this_process(DWORD (*list)(Table*, DWORD*)) {
  DWORD size = 0;
  std::vector<unsigned char> buffer;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  while (status == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size ? size : 1);
    status = list(reinterpret_cast<Table*>(buffer.data()), &size);
  }
  if (status != NO_ERROR) return -1;
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  int count = 0;
  for (DWORD i = 0; i < table->dwNumEntries; ++i)
    count += table->table[i].dwOwningPid == GetCurrentProcessId();
  return count;
}

DWORD udp_table(MIB_UDPTABLE_OWNER_PID* table, DWORD* size) {
  return GetExtendedUdpTable(table, size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
}

DWORD tcp_table(MIB_TCPTABLE_OWNER_PID* table, DWORD* size) {
  return GetExtendedTcpTable(table, size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
}

}  // namespace

PeerResources count_peer_resources() {
  PeerResources r;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
      const std::string name = thread_name(entry.th32ThreadID);
      r.thread_names += " " + name;
      if (name.starts_with("webrtcbin")) ++r.peer_threads;
    }
    CloseHandle(snapshot);
  }
  r.sockets = sockets_of_this_process(udp_table) + sockets_of_this_process(tcp_table);
  return r;
}

}  // namespace cvx::rtc::testing
