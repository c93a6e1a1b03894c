#pragma once

#include <filesystem>
#include <optional>

namespace cvx::platform {

// The system's own fonts standing in for the Windows interface fonts.
struct FontStandIns {
  std::filesystem::path regular;
  std::filesystem::path bold;
  std::filesystem::path symbols;  // pictographs and symbols beyond the regular font
};

// Where there is no Windows folder (Linux without WINDIR), the fonts that stand in; nothing on
// Windows, whose own fonts are always there.
std::optional<FontStandIns> font_stand_ins();

}  // namespace cvx::platform
