#include "platform/release_publisher.h"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/paths.h"
#include "platform/windows/file_io.h"
#include "platform/windows/handle.h"
#include "platform/windows/win32_error.h"

namespace cvx::platform {
namespace {

using windows::Handle;

// The encoded certificate that signed the file, once Authenticode found its signature valid
// and its chain trusted (revocation checked along the chain); otherwise the system's verdict.
std::expected<std::vector<std::uint8_t>, PlatformError> trusted_signer(const std::filesystem::path& path,
                                                                       HANDLE file) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = file;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  std::expected<std::vector<std::uint8_t>, PlatformError> result =
      std::unexpected(windows::win32_error(static_cast<DWORD>(status)));
  if (status == ERROR_SUCCESS) {
    result = std::unexpected(windows::win32_error(static_cast<DWORD>(TRUST_E_NOSIGNATURE)));
    if (CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData)) {
      CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
      CRYPT_PROVIDER_CERT* leaf = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
      if (leaf && leaf->pCert) {
        const BYTE* encoded = leaf->pCert->pbCertEncoded;
        result = std::vector<std::uint8_t>(encoded, encoded + leaf->pCert->cbCertEncoded);
      }
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

// A private copy of the download that the system deletes when it is closed.
std::expected<std::pair<std::filesystem::path, Handle>, PlatformError> temporary_copy(
    std::span<const std::uint8_t> bytes) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return std::unexpected(windows::last_error());
  std::mt19937_64 generator{std::random_device{}()};
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::filesystem::path path = std::filesystem::path(std::wstring(folder, length)) /
                                       fmt::format("cvx-release-{:016x}.exe", generator());
    Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return std::unexpected(windows::last_error());
    }
    auto written = windows::write_all(
        file.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) return std::unexpected(written.error());
    SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
    return std::pair{path, std::move(file)};
  }
  return std::unexpected(windows::win32_error(ERROR_FILE_EXISTS));
}

}  // namespace

core::Result<std::vector<std::uint8_t>> running_signer_certificate() {
  auto executable = executable_path();
  if (!executable) return std::unexpected(executable.error());
  auto signer = trusted_signer(*executable, nullptr);
  if (!signer)
    return std::unexpected(
        to_failure(signer.error())
            .wrapped("este programa não tem assinatura válida: ele não se atualiza sozinho"));
  return std::move(*signer);
}

// A program that is not signed has no publisher to compare a release with, so it never
// replaces itself.
core::Result<void> release_publisher_supported() {
  auto signer = running_signer_certificate();
  if (!signer) return std::unexpected(signer.error());
  return {};
}

core::Result<std::vector<std::uint8_t>> release_signer_certificate(
    std::span<const std::uint8_t> executable_bytes) {
  auto copy = temporary_copy(executable_bytes);
  if (!copy) return std::unexpected(to_failure(copy.error()).wrapped("não consegui examinar a versão nova"));
  auto signer = trusted_signer(copy->first, copy->second.get());
  if (!signer)
    return std::unexpected(to_failure(signer.error()).wrapped("a versão nova não tem assinatura válida"));
  return std::move(*signer);
}

}  // namespace cvx::platform
