#include "gui/glyph_fallback.h"

#include <array>
#include <utility>

namespace cvx::gui {

namespace {
// The window's characters are 16 bits wide; these are the only ones of the texts beyond that.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSubstitutes{{
    {"🔴", "●"},
    {"🔄", "⟳"},
    {"🖥", "▭"},
    {"🗔", "❐"},
    {"🔒", "⚿"},
}};
}  // namespace

std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (static_cast<unsigned char>(text[i]) >= 0xF0) {
      for (const auto& [from, to] : kSubstitutes) {
        if (text.substr(i).starts_with(from)) {
          out += to;
          i += from.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace cvx::gui
