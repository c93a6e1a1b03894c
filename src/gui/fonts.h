#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cvx::gui {

// A font the window reads at start-up, under its name in the font families.
struct FontFile {
  std::string name;  // "segoe", "emoji", "symbol"; "segoe-bold" for strong text
  std::filesystem::path path;
};

// The Windows folder's Fonts; where there is none (Linux without WINDIR), the system's own fonts
// stand in for the three roles.
std::vector<FontFile> host_font_files();

// Appends every loaded name except "segoe" (which leads the family when loaded) at the end.
void append_fallback_fonts(std::vector<std::string>& family, const std::vector<std::string>& loaded);

// The proportional family after loading: "segoe" first when it loaded, then the toolkit's own
// font ("default"), then the fallbacks.
std::vector<std::string> proportional_family(const std::vector<std::string>& loaded);

}  // namespace cvx::gui
