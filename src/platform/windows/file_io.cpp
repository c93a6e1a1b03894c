#include "platform/windows/file_io.h"
#include <algorithm>

#include <random>

#include <fmt/format.h>

#include "platform/windows/handle.h"
#include "platform/windows/win32_error.h"

namespace cvx::platform::windows {
namespace {

std::wstring random_suffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const std::string text = fmt::format(".tmp-{:016x}", generator());
  return std::wstring(text.begin(), text.end());
}

}  // namespace

std::expected<std::optional<std::string>, PlatformError> read_whole_file(const std::filesystem::path& path) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return std::unexpected(win32_error(error));
  }
  auto content = read_all(file.get());
  if (!content) return std::unexpected(content.error());
  return std::move(*content);
}

std::expected<std::string, PlatformError> read_all(HANDLE file) {
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) return std::unexpected(last_error());
    if (read == 0) break;
    content.append(buffer, read);
  }
  return content;
}

std::expected<void, PlatformError> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_error());
    if (written == 0) return std::unexpected(win32_error(ERROR_WRITE_FAULT));
    bytes.remove_prefix(written);
  }
  return {};
}

std::expected<void, ReplaceFailure> replace_file_contents(const std::filesystem::path& path,
                                                          std::string_view bytes,
                                                          SECURITY_ATTRIBUTES* security) {
  std::filesystem::path temporary;
  Handle file;
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    temporary = path;
    temporary += random_suffix();
    file.reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
    if (!file && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!file) return std::unexpected(ReplaceFailure{"não consegui criar", temporary, last_error()});

  auto give_up = [&](std::string_view action, const std::filesystem::path& subject, PlatformError error) {
    file.reset();
    DeleteFileW(temporary.c_str());
    return std::unexpected(ReplaceFailure{action, subject, std::move(error)});
  };
  if (auto written = write_all(file.get(), bytes); !written)
    return give_up("não consegui escrever em", temporary, written.error());
  if (!FlushFileBuffers(file.get())) return give_up("não consegui escrever em", temporary, last_error());
  file.reset();
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return give_up("não consegui substituir", path, last_error());
  return {};
}

}  // namespace cvx::platform::windows
