#include "platform/windows/owner_only.h"

#include <aclapi.h>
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

std::expected<OwnerOnlySecurity, PlatformError> OwnerOnlySecurity::create(Object object, Readers readers) {
  auto sid = user_sid_text();
  if (!sid) return std::unexpected(sid.error());
  // A protected DACL (P) with full file access (FA) for the user and, where asked, reading and
  // running (FR, FX) for ALL APPLICATION PACKAGES (S-1-15-2-1); a folder passes its entries on
  // to the files and folders created inside it (OICI).
  const std::wstring inheritance = object == Object::Folder ? L"OICI" : L"";
  std::wstring sddl = L"D:P(A;" + inheritance + L";FA;;;" + *sid + L")";
  if (readers == Readers::AppPackages) sddl += L"(A;" + inheritance + L";FRFX;;;S-1-15-2-1)";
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

std::expected<void, PlatformError> OwnerOnlySecurity::apply_to(const std::filesystem::path& path) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor_.get(), &present, &dacl, &defaulted))
    return std::unexpected(last_error());
  std::wstring name = path.wstring();
  const DWORD error = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, dacl, nullptr);
  if (error != ERROR_SUCCESS) return std::unexpected(win32_error(error));
  return {};
}

}  // namespace cvx::platform::windows
