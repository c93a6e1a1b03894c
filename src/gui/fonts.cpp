#include "gui/fonts.h"

#include <algorithm>

#include "platform/environment.h"

namespace cvx::gui {

std::vector<FontFile> host_font_files() {
  auto windir = platform::environment_variable("WINDIR");
#ifdef _WIN32
  const bool system_stand_ins = false;
#else
  const bool system_stand_ins = !windir.has_value();
#endif
  if (system_stand_ins) {
    const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu";
    const std::filesystem::path symbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";
    return {{"segoe", dejavu / "DejaVuSans.ttf"},
            {"emoji", symbola},
            {"symbol", symbola},
            {"segoe-bold", dejavu / "DejaVuSans-Bold.ttf"}};
  }
  const std::filesystem::path folder = std::filesystem::path(windir.value_or("C:\\Windows")) / "Fonts";
  return {{"segoe", folder / "segoeui.ttf"},
          {"emoji", folder / "seguiemj.ttf"},
          {"symbol", folder / "seguisym.ttf"},
          {"segoe-bold", folder / "segoeuib.ttf"}};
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
