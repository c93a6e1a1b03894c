#include "platform/hook_process.h"

#include <windows.h>

#include "platform/windows/file_io.h"
#include "platform/windows/owner_only.h"
#include "platform/windows/win32_error.h"

namespace cvx::platform {
namespace {

class Win32HookFiles final : public IHookFiles {
 public:
  std::expected<void, PlatformError> create_private_folder(const std::filesystem::path& folder) override {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(PlatformError{ec.value(), ec.message()});
    auto security = windows::OwnerOnlySecurity::create(windows::OwnerOnlySecurity::Object::Folder);
    if (!security) return std::unexpected(security.error());
    if (CreateDirectoryW(folder.c_str(), security->attributes())) return {};
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return std::unexpected(windows::win32_error(error));
    // A link planted in its place could lead the programs somewhere else.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(windows::last_error());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return std::unexpected(windows::win32_error(ERROR_ACCESS_DENIED));
    return {};
  }

  std::optional<std::string> read(const std::filesystem::path& file) override {
    auto content = windows::read_whole_file(file);
    if (!content) return std::nullopt;
    return std::move(*content);
  }

  std::expected<void, PlatformError> write(const std::filesystem::path& file,
                                           std::string_view bytes) override {
    auto security = windows::OwnerOnlySecurity::create();
    if (!security) return std::unexpected(security.error());
    auto replaced = windows::replace_file_contents(file, bytes, security->attributes());
    if (!replaced) return std::unexpected(replaced.error().error);
    return {};
  }
};

}  // namespace

IHookFiles& system_hook_files() {
  static Win32HookFiles files;
  return files;
}

}  // namespace cvx::platform
