#pragma once

// The window's sizes (text sizes, gaps, widths, the window itself) are logical pixels, as on a
// display at 100 %. On a display at another scale they are multiplied by the window's content
// scale, so the panel keeps its proportions: 1.5 on a display at 150 %.

#include <imgui.h>

namespace cvx::gui {

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

inline constexpr PixelSize kWindowSize{480, 560};
inline constexpr PixelSize kMinimumWindowSize{400, 380};

// The scale to draw at from the content scale the system reports for the window: 1 when it reports
// nothing usable; within 0.5..4 otherwise.
float usable_scale(float reported);

// A length in logical pixels at that scale, to whole pixels.
float scaled_length(float logical, float scale);

// A window size in logical pixels at that scale, to whole pixels.
PixelSize scaled_size(PixelSize logical, float scale);

// The pixel size at which a font of that logical text size is rasterised, to whole pixels so that
// its lines sit on the pixel grid.
float font_pixel_size(float logical_size, float scale);

// The toolkit's dark visuals with every size (paddings, spacings, roundings, scroll bars) at that
// scale.
ImGuiStyle scaled_style(float scale);

}  // namespace cvx::gui
