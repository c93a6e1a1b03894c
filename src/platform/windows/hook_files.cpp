#include "platform/hook_process.h"

#include <windows.h>

#include "platform/windows/file_io.h"
#include "platform/windows/handle.h"
#include "platform/windows/owner_only.h"
#include "platform/windows/win32_error.h"

namespace cvx::platform {
namespace {

using windows::OwnerOnlySecurity;

class Win32HeldFile final : public IHeldFile {
 public:
  Win32HeldFile(windows::Handle file, std::string bytes) : file_(std::move(file)), bytes_(std::move(bytes)) {}
  const std::string& bytes() const override { return bytes_; }

 private:
  windows::Handle file_;
  std::string bytes_;
};

class Win32HookFiles final : public IHookFiles {
 public:
  std::expected<void, PlatformError> create_private_folder(const std::filesystem::path& folder) override {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(PlatformError{ec.value(), ec.message()});
    auto security =
        OwnerOnlySecurity::create(OwnerOnlySecurity::Object::Folder, OwnerOnlySecurity::Readers::AppPackages);
    if (!security) return std::unexpected(security.error());
    if (CreateDirectoryW(folder.c_str(), security->attributes())) return {};
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return std::unexpected(windows::win32_error(error));
    // A link planted in its place could lead the programs somewhere else.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(windows::last_error());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return std::unexpected(windows::win32_error(ERROR_ACCESS_DENIED));
    // A folder made by an earlier version may lack the app packages' entry, and so may the files
    // in it that are left as they are: both get today's access list.
    if (auto applied = security->apply_to(folder); !applied) return applied;
    auto file_security =
        OwnerOnlySecurity::create(OwnerOnlySecurity::Object::File, OwnerOnlySecurity::Readers::AppPackages);
    if (!file_security) return std::unexpected(file_security.error());
    std::error_code listing;
    std::filesystem::directory_iterator entries(folder, listing);
    for (; !listing && entries != std::filesystem::directory_iterator(); entries.increment(listing)) {
      std::error_code ec;
      if (!entries->is_regular_file(ec) || entries->is_symlink(ec)) continue;
      if (auto applied = file_security->apply_to(entries->path()); !applied) return applied;
    }
    if (listing) return std::unexpected(PlatformError{listing.value(), listing.message()});
    return {};
  }

  std::optional<std::string> read(const std::filesystem::path& file) override {
    auto content = windows::read_whole_file(file);
    if (!content) return std::nullopt;
    return std::move(*content);
  }

  std::expected<void, PlatformError> write(const std::filesystem::path& file,
                                           std::string_view bytes) override {
    auto security =
        OwnerOnlySecurity::create(OwnerOnlySecurity::Object::File, OwnerOnlySecurity::Readers::AppPackages);
    if (!security) return std::unexpected(security.error());
    auto replaced = windows::replace_file_contents(file, bytes, security->attributes());
    if (!replaced) return std::unexpected(replaced.error().error);
    return {};
  }

  std::unique_ptr<IHeldFile> hold(const std::filesystem::path& file) override {
    // Shared with readers only: a writer, a rename or a deletion (which needs delete sharing) is
    // refused while the handle is open, and a file already open for writing is not held at all.
    windows::Handle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
      return nullptr;
    auto bytes = windows::read_all(handle.get());
    if (!bytes) return nullptr;
    return std::make_unique<Win32HeldFile>(std::move(handle), std::move(*bytes));
  }
};

}  // namespace

IHookFiles& system_hook_files() {
  static Win32HookFiles files;
  return files;
}

}  // namespace cvx::platform
