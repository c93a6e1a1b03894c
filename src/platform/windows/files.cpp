#include "platform/files.h"

#include <windows.h>

#include <fmt/format.h>

#include "platform/paths.h"
#include "platform/windows/file_io.h"
#include "platform/windows/handle.h"
#include "platform/windows/owner_only.h"
#include "platform/windows/win32_error.h"

namespace cvx::platform {
namespace {

using windows::Handle;

core::Failure failure(std::string_view action, const std::filesystem::path& subject,
                      const PlatformError& error) {
  return to_failure(error).wrapped(fmt::format("{} {}", action, path_text(subject)));
}

}  // namespace

core::Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  auto content = windows::read_whole_file(path);
  if (!content) return std::unexpected(failure("não consegui ler", path, content.error()));
  return std::move(*content);
}

core::Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  // Append access only: the system places each write at the end of the file as a whole.
  Handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(failure("não consegui abrir", path, windows::last_error()));
  // One write: a partial one is not continued, since the rest could land after another
  // writer's line.
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    return std::unexpected(failure("não consegui escrever em", path, windows::last_error()));
  if (written != bytes.size()) return core::fail(fmt::format("escrita incompleta em {}", path_text(path)));
  return {};
}

core::Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                FileAccess access) {
  std::optional<windows::OwnerOnlySecurity> security;
  if (access == FileAccess::OwnerOnly) {
    auto created = windows::OwnerOnlySecurity::create();
    if (!created) return std::unexpected(failure("não consegui restringir", path, created.error()));
    security = std::move(*created);
  }
  auto replaced = windows::replace_file_contents(path, bytes, security ? security->attributes() : nullptr);
  if (!replaced)
    return std::unexpected(
        failure(replaced.error().action, replaced.error().subject, replaced.error().error));
  return {};
}

core::Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                  const std::filesystem::path& like) {
  // Windows files take their rights from the folder, as `like` did; the folder is the same.
  if (GetFileAttributesW(like.c_str()) == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(failure("não consegui ler as permissões de", like, windows::last_error()));
  Handle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(failure("não consegui criar", path, windows::last_error()));
  auto written = windows::write_all(file.get(), bytes);
  if (written && !FlushFileBuffers(file.get())) written = std::unexpected(windows::last_error());
  if (!written) {
    file.reset();
    DeleteFileW(path.c_str());
    return std::unexpected(failure("não consegui escrever em", path, written.error()));
  }
  return {};
}

}  // namespace cvx::platform
