#include "platform/fonts.h"

namespace cvx::platform {

// Debian's packages fonts-dejavu-core and fonts-symbola.
std::optional<FontStandIns> font_stand_ins() {
  const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu";
  return FontStandIns{dejavu / "DejaVuSans.ttf", dejavu / "DejaVuSans-Bold.ttf",
                      "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"};
}

}  // namespace cvx::platform
