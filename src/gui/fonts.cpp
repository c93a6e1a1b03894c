#include "gui/fonts.h"

#include <algorithm>

#include "platform/fonts.h"
#include "platform/paths.h"

namespace cvx::gui {

std::vector<FontFile> host_font_files() {
  if (auto windows = platform::windows_dir()) {
    const std::filesystem::path folder = *windows / "Fonts";
    return {{"segoe", folder / "segoeui.ttf"},
            {"emoji", folder / "seguiemj.ttf"},
            {"symbol", folder / "seguisym.ttf"},
            {"segoe-bold", folder / "segoeuib.ttf"}};
  }
  if (auto stand_ins = platform::font_stand_ins()) {
    return {{"segoe", stand_ins->regular},
            {"emoji", stand_ins->symbols},
            {"symbol", stand_ins->symbols},
            {"segoe-bold", stand_ins->bold}};
  }
  return {};
}

void append_fallback_fonts(std::vector<std::string>& family, const std::vector<std::string>& loaded) {
  for (const std::string& name : loaded)
    if (name != "segoe") family.push_back(name);
}

std::vector<std::string> proportional_family(const std::vector<std::string>& loaded) {
  std::vector<std::string> family{"default"};
  if (!loaded.empty() && loaded.front() == "segoe") family.insert(family.begin(), "segoe");
  append_fallback_fonts(family, loaded);
  return family;
}

}  // namespace cvx::gui
