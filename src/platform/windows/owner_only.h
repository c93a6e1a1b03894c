#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <memory>

#include "platform/platform_error.h"

namespace cvx::platform::windows {

// Security attributes that give the current user, and no one else, full access; inherited
// rights from the folder are cut off. For a folder, what is created inside it inherits the same.
// Valid while the object lives.
class OwnerOnlySecurity {
 public:
  enum class Object { File, Folder };
  // Who else may read and run what is created: no one, or also every app package (sandboxed
  // processes such as Store games, which load the hook).
  enum class Readers { None, AppPackages };
  static std::expected<OwnerOnlySecurity, PlatformError> create(Object object = Object::File,
                                                                Readers readers = Readers::None);

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  // Gives an existing file or folder this access list, in place of the one it has.
  std::expected<void, PlatformError> apply_to(const std::filesystem::path& path);

 private:
  struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
  };
  std::unique_ptr<void, LocalFreeDeleter> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace cvx::platform::windows
