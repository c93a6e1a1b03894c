#include "platform/build_number.h"

namespace cvx::platform {

// Linux has no Windows build number: "unknown".
std::optional<std::u16string> read_build_number_value() {
  return std::nullopt;
}

}  // namespace cvx::platform
