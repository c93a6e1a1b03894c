#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "media/cursor_shape.h"
#include "media/device.h"
#include "platform/clock.h"
#include "platform/duplication.h"
#include "platform/tone_map.h"

namespace cvx::media {

// What a duplication finds its monitor's output through, at its opening and again after access
// was lost; all of the video thread, which outlives its duplications.
struct DuplicationSystems {
  platform::IDesktop* desktop = nullptr;
  platform::IGpuSystem* gpu = nullptr;
  platform::IDuplicationSystem* duplication = nullptr;
};

// One open duplication of a monitor, with the pointer as the last frames described it.
struct DesktopDuplication {
  std::vector<std::uint8_t> shape_buffer;
  // The last pointer shape, turned into the orientation of the desktop images.
  std::optional<PointerShape> pointer_shape;
  std::int32_t x = 0;  // top-left of the pointer on the desktop as shown
  std::int32_t y = 0;
  bool shape_changed = false;
  bool visible = false;
  DuplicationSystems systems;
  // The duplicated monitor's display device name: duplicated anew, it is found by it again, so
  // the output now showing another monitor is never taken for it.
  std::string monitor;
  std::unique_ptr<platform::IOutputDuplicator> output;
  std::shared_ptr<platform::IDevice> device;
  std::unique_ptr<platform::IOutputDuplication> duplication;  // null while access is lost
  std::uint32_t width = 0;                                    // the desktop as shown (rotated)
  std::uint32_t height = 0;
  bool resized = false;
  platform::DisplayRotation rotation = platform::DisplayRotation::Identity;
  // The DXGI format of the desktop images the frame path is built for (the display mode's until
  // the first image), and how the output shows them (its colour space and SDR white). path_changed
  // asks the video thread to rebuild the path for another format the converter takes, or for
  // another colour.
  std::uint32_t image_format = static_cast<std::uint32_t>(platform::PixelFormat::B8G8R8A8_UNORM);
  platform::ImageColor output_color;
  bool path_changed = false;
  bool format_reported = false;  // an image the copy could not take was reported for this duplication
  // While access is lost: since when, the last attempt to duplicate anew, how it failed, and
  // whether that was the secure desktop's refusal, which passes.
  std::optional<platform::Clock::time_point> lost_since;
  std::optional<platform::Clock::time_point> last_attempt;
  std::optional<core::Failure> recreate_failure;
  bool recreate_denied = false;
};

// Access lost is duplicated anew at most once a second.
inline constexpr std::chrono::seconds kDuplicationRetryInterval{1};
// A duplication that cannot be made anew for this long, for another reason than the secure
// desktop, is given up.
inline constexpr std::chrono::seconds kDuplicationLostLimit{2};

// Duplicates the output that shows the monitor of that display device name now, on the device.
core::Result<DesktopDuplication> open_desktop_duplication(const DuplicationSystems& systems,
                                                          const D3dDevice& device,
                                                          const std::string& monitor);

// How an output shows the desktop, from what it reports: HDR10 only when it says so (a failure
// reads as sRGB), and its SDR white level in nits (a failure or 0 reads as 80).
platform::ImageColor output_color(std::expected<platform::ColorSpace, platform::PlatformError> space,
                                  std::expected<std::uint32_t, platform::PlatformError> sdr_white_level);

// The formats the converter takes that a display may scan out: duplicated full-screen images keep
// theirs (an HDR desktop's among them) instead of being converted to BGRA.
inline constexpr std::array kDuplicationFormats{
    platform::PixelFormat::B8G8R8A8_UNORM, platform::PixelFormat::R8G8B8A8_UNORM,
    platform::PixelFormat::R10G10B10A2_UNORM, platform::PixelFormat::R16G16B16A16_FLOAT};

using OnDesktopImage = std::function<void(const platform::ITexture&)>;

// Takes a new desktop image without waiting; true when on_image was called with one. Never
// fails: any problem means no image this time (lost access is re-tried, at most once a second).
bool acquire_duplication_frame(DesktopDuplication& source, platform::Clock::time_point now,
                               const OnDesktopImage& on_image);

// A rotated display shows its desktop images turned clockwise; the pointer's shape and position
// come as shown. These turn them back into the orientation of the images the cursor is drawn on.
PointerShape pointer_shape_in_image(const PointerShape& shown, platform::DisplayRotation rotation);
// The top-left corner in the image of a pointer of `shape` size (as shown) at (x, y) of a desktop
// of `shown` size.
std::pair<std::int32_t, std::int32_t> pointer_position_in_image(platform::DisplayRotation rotation,
                                                                platform::Size shown, std::int32_t x,
                                                                std::int32_t y, platform::Size shape);
// The pointer's top-left corner in the desktop image.
std::pair<std::int32_t, std::int32_t> pointer_in_image(const DesktopDuplication& source);

// Whether a desktop image of DXGI format `image` can be copied into the frame path's input of
// format `input`. When it cannot, and the converter takes that format, the source asks for a
// path of that format (path_changed); the first image refused by each duplication is reported
// (the line to log).
struct ImageFormatVerdict {
  bool copy = true;
  std::optional<std::string> report;
};
ImageFormatVerdict check_image_format(DesktopDuplication& source, std::uint32_t image, std::uint32_t input);

// Whether a frame path that has had no image yet is to be built anew for this one, of DXGI format
// `image`: the duplication delivers its images in a format of its own, which need not be the
// display mode's that the path was built for. True (and image_format follows) when the converter
// takes it and the path's input, of format `input`, cannot.
bool adopt_image_format(DesktopDuplication& source, std::uint32_t image, std::uint32_t input);

// Why the duplication is to be given up: access was lost at least kDuplicationLostLimit ago and
// duplicating anew keeps failing, not because of the secure desktop. Nothing otherwise.
std::optional<core::Failure> duplication_stays_lost(const DesktopDuplication& source,
                                                    platform::Clock::time_point now);

}  // namespace cvx::media
