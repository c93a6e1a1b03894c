#include "platform/windows/owner_only.h"

#include <sddl.h>

#include <string>
#include <vector>

#include "platform/windows/handle.h"
#include "platform/windows/win32_error.h"

namespace cvx::platform::windows {
namespace {

// The current user's SID as text ("S-1-5-21-…").
std::expected<std::wstring, PlatformError> user_sid_text() {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return std::unexpected(last_error());
  Handle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return std::unexpected(last_error());
  std::vector<std::byte> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    return std::unexpected(last_error());
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) return std::unexpected(last_error());
  std::wstring result(text);
  LocalFree(text);
  return result;
}

}  // namespace

std::expected<OwnerOnlySecurity, PlatformError> OwnerOnlySecurity::create(Object object) {
  auto sid = user_sid_text();
  if (!sid) return std::unexpected(sid.error());
  // A protected DACL (P) with one entry: full file access (FA) for the user; a folder passes it on
  // to the files and folders created inside it (OICI).
  const std::wstring inheritance = object == Object::Folder ? L"OICI" : L"";
  const std::wstring sddl = L"D:P(A;" + inheritance + L";FA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return std::unexpected(last_error());
  OwnerOnlySecurity security;
  security.descriptor_.reset(descriptor);
  security.attributes_.nLength = sizeof(SECURITY_ATTRIBUTES);
  security.attributes_.lpSecurityDescriptor = descriptor;
  security.attributes_.bInheritHandle = FALSE;
  return security;
}

}  // namespace cvx::platform::windows
