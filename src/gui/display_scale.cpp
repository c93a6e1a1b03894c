#include "gui/display_scale.h"

#include <algorithm>
#include <cmath>

namespace cvx::gui {

float usable_scale(float reported) {
  if (!std::isfinite(reported) || reported <= 0.f) return 1.f;
  return std::clamp(reported, 0.5f, 4.f);
}

float scaled_length(float logical, float scale) {
  return std::round(logical * scale);
}

PixelSize scaled_size(PixelSize logical, float scale) {
  return {static_cast<int>(std::lround(static_cast<float>(logical.width) * scale)),
          static_cast<int>(std::lround(static_cast<float>(logical.height) * scale))};
}

float font_pixel_size(float logical_size, float scale) {
  return std::max(1.f, std::round(logical_size * scale));
}

ImGuiStyle scaled_style(float scale) {
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  if (scale != 1.f) style.ScaleAllSizes(scale);
  return style;
}

}  // namespace cvx::gui
