#include "platform/build_number.h"

#include "platform/windows/registry.h"

namespace cvx::platform {

std::optional<std::u16string> read_build_number_value() {
  return windows::read_registry_text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                     L"CurrentBuildNumber", 16);
}

}  // namespace cvx::platform
