#pragma once

#include <windows.h>

#include <expected>
#include <memory>

#include "platform/platform_error.h"

namespace cvx::platform::windows {

// Security attributes that give the current user, and no one else, full access; inherited
// rights from the folder are cut off. For a folder, what is created inside it inherits the same.
// Valid while the object lives.
class OwnerOnlySecurity {
 public:
  enum class Object { File, Folder };
  static std::expected<OwnerOnlySecurity, PlatformError> create(Object object = Object::File);

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
  };
  std::unique_ptr<void, LocalFreeDeleter> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace cvx::platform::windows
