#include "platform/fonts.h"

namespace cvx::platform {

// Windows always has its own interface fonts.
std::optional<FontStandIns> font_stand_ins() {
  return std::nullopt;
}

}  // namespace cvx::platform
