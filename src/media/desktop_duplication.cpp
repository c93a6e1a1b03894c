/*
 * Keeps a duplication of one named monitor and the pointer it reports. open_desktop_duplication
 * binds and duplicates the monitor's output. acquire_duplication_frame hands each new image to a
 * callback and updates the pointer. When access is lost, it retries no more often than
 * kDuplicationRetryInterval and raises resized or path_changed if the display returns changed. The
 * pointer helpers turn rotated-display shapes and positions into image orientation. The format
 * checks compare each image with the frame path's input, and duplication_stays_lost decides when
 * failed re-duplication is given up.
 */
#include "media/desktop_duplication.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "media/capture_sources.h"
#include "media/convert.h"

namespace cvx::media {

namespace {

std::pair<std::uint32_t, std::uint32_t> rect_size(const platform::RectI& r) {
  return {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
}

void update_pointer(DesktopDuplication& source, const platform::DuplicationFrameInfo& info) {
  // Position and visibility change only when the frame carries a mouse update (a nonzero time);
  // otherwise the previous values stay.
  if (info.last_mouse_update_time != 0) {
    source.visible = info.pointer_visible;
    source.x = info.pointer_x;
    source.y = info.pointer_y;
  }
  // A zero shape size means this frame brought no new shape. The buffer only grows to the size
  // reported, and its content is overwritten by the read.
  if (info.pointer_shape_buffer_size == 0) return;
  source.shape_buffer.resize(info.pointer_shape_buffer_size, 0);
  auto read = source.duplication->frame_pointer_shape(source.shape_buffer);
  if (!read) return;  // the old shape stays
  // Only the bytes the read says it needed, capped at the buffer's size, reach the decoder, so its
  // size checks see real data.
  const auto used = std::min<std::size_t>(source.shape_buffer.size(), read->required_size);
  const auto& s = read->info;
  auto shape = convert_pointer_shape(s.type, s.width, s.height, s.pitch,
                                     std::span<const std::uint8_t>(source.shape_buffer.data(), used),
                                     s.hotspot_x, s.hotspot_y);
  if (!shape) return;
  // The shape is stored already turned into image orientation. shape_changed tells the consumer to
  // upload it.
  source.pointer_shape = pointer_shape_in_image(*shape, source.rotation);
  source.shape_changed = true;
}

struct Duplicated {
  std::unique_ptr<platform::IOutputDuplicator> output;
  std::unique_ptr<platform::IOutputDuplication> duplication;
};

struct NotDuplicated {
  core::Failure failure;
  bool denied = false;  // the secure desktop's E_ACCESSDENIED
};

// Binds the output that shows the monitor of that name now and duplicates it.
std::expected<Duplicated, NotDuplicated> duplicate_monitor(const DuplicationSystems& systems,
                                                           platform::IDevice& device,
                                                           const std::string& name) {
  // The monitor is looked up by name on every call, so a retry binds whichever output shows it
  // now.
  const auto monitor = find_monitor(*systems.desktop, name);
  if (!monitor)
    return std::unexpected(
        NotDuplicated{core::Failure{"Desktop Duplication", {"o monitor não está conectado"}}});
  auto output = adapter_for_monitor(*systems.gpu, *monitor);
  if (!output) return std::unexpected(NotDuplicated{std::move(output.error())});
  auto duplicator = systems.duplication->duplicator(device, *output->output, *monitor);
  if (!duplicator) {
    return std::unexpected(
        NotDuplicated{platform::to_failure(duplicator.error()).wrapped("Desktop Duplication")});
  }
  auto duplication = (*duplicator)->duplicate(kDuplicationFormats);
  if (!duplication) {
    // An access-denied refusal is flagged so that retry logic can treat it as the secure desktop's
    // passing refusal rather than a lasting failure.
    const bool denied = duplication.error().code == platform::kDuplicationAccessDenied;
    return std::unexpected(
        NotDuplicated{platform::to_failure(duplication.error()).wrapped("Desktop Duplication"), denied});
  }
  // A success that carries no duplication object is treated as a failure too.
  if (!*duplication) {
    return std::unexpected(
        NotDuplicated{core::Failure{"Desktop Duplication", {"DuplicateOutput sem resultado"}}});
  }
  return Duplicated{std::move(*duplicator), std::move(*duplication)};
}

platform::ImageColor color_of(platform::IOutputDuplicator& output) {
  return output_color(output.color_space(), output.sdr_white_level());
}

}  // namespace

platform::ImageColor output_color(std::expected<platform::ColorSpace, platform::PlatformError> space,
                                  std::expected<std::uint32_t, platform::PlatformError> sdr_white_level) {
  platform::ImageColor color;
  // The comparison holds only when the query succeeded and reported HDR10; a failure or any other
  // space keeps the default.
  if (space == platform::ColorSpace::RgbFullG2084P2020) color.space = *space;
  // The reported level is in thousandths of kScRgbWhiteNits: a level of 1000 gives exactly
  // kScRgbWhiteNits, and 2000 gives twice that. A failure or 0 keeps the default.
  if (sdr_white_level && *sdr_white_level > 0)
    color.sdr_white_nits = static_cast<float>(*sdr_white_level) * platform::kScRgbWhiteNits / 1000.0f;
  return color;
}

core::Result<DesktopDuplication> open_desktop_duplication(const DuplicationSystems& systems,
                                                          const D3dDevice& device,
                                                          const std::string& monitor) {
  if (!device.device) return core::fail("Desktop Duplication", {"sem dispositivo de vídeo"});
  auto duplicated = duplicate_monitor(systems, *device.device, monitor);
  // At opening, every failure fails, including an access-denied one.
  if (!duplicated) return std::unexpected(std::move(duplicated.error().failure));
  auto rect = duplicated->output->desktop_rect();
  if (!rect) return std::unexpected(platform::to_failure(rect.error()));
  DesktopDuplication source;
  source.systems = systems;
  source.monitor = monitor;
  source.device = device.device;
  // The colour is read before the output is moved into the source.
  source.output_color = color_of(*duplicated->output);
  source.output = std::move(duplicated->output);
  source.duplication = std::move(duplicated->duplication);
  // Width and height are the desktop rectangle as shown, that is, after rotation.
  std::tie(source.width, source.height) = rect_size(*rect);
  const auto desc = source.duplication->desc();
  source.rotation = desc.rotation;
  source.image_format = desc.format;
  return source;
}

bool acquire_duplication_frame(DesktopDuplication& source, platform::Clock::time_point now,
                               const OnDesktopImage& on_image) {
  if (!source.duplication) {
    // Example: a failed attempt at t=0 makes calls before t=1s return at once without trying; the
    // call at t=1s tries again.
    if (source.last_attempt && now - *source.last_attempt < kDuplicationRetryInterval) return false;
    source.last_attempt = now;
    // lost_since keeps the time of the first loss across failed attempts.
    if (!source.lost_since) source.lost_since = now;
    // Found by its name again: the output bound before may show another monitor now, or none.
    auto again = duplicate_monitor(source.systems, *source.device, source.monitor);
    if (!again) {
      source.recreate_failure = std::move(again.error().failure);
      source.recreate_denied = again.error().denied;
      return false;
    }
    // Success clears every loss field. format_reported is reset so the new duplication reports its
    // first refused image again.
    source.output = std::move(again->output);
    source.duplication = std::move(again->duplication);
    source.lost_since.reset();
    source.last_attempt.reset();
    source.recreate_failure.reset();
    source.recreate_denied = false;
    source.format_reported = false;
    if (auto rect = source.output->desktop_rect()) {
      // Only flags a size change; width and height are not updated here.
      if (rect_size(*rect) != std::pair{source.width, source.height}) source.resized = true;
    }
    // A turned display is a new source. Another image format only needs another frame path: the
    // images tell it (check_image_format), not the display mode, whose format may not be theirs.
    // Other colours (HDR turned on or off, another SDR white) need another frame path too.
    if (source.duplication->desc().rotation != source.rotation) source.resized = true;
    if (auto color = color_of(*source.output); color != source.output_color) {
      source.output_color = color;
      source.path_changed = true;
    }
  }
  // Takes the next frame without waiting.
  auto frame = source.duplication->acquire_next_frame();
  if (!frame) {
    // Only lost access drops the duplication; any other error just means no image this time. With
    // last_attempt clear, the next call retries at once.
    if (frame.error().code == platform::kDuplicationAccessLost) {
      source.duplication.reset();
      source.lost_since = now;
    }
    return false;
  }
  // The pointer is updated first, so its state is already current while on_image runs.
  update_pointer(source, frame->info);
  bool delivered = false;
  if (frame->image) {
    on_image(*frame->image);
    // The image reference is dropped before the frame is released back to the duplication.
    frame->image.reset();
    delivered = true;
  }
  (void)source.duplication->release_frame();
  return delivered;
}

PointerShape pointer_shape_in_image(const PointerShape& shown, platform::DisplayRotation rotation) {
  using platform::DisplayRotation;
  // Identity and any other value leave the shape as shown.
  if (rotation != DisplayRotation::Rotate90 && rotation != DisplayRotation::Rotate180 &&
      rotation != DisplayRotation::Rotate270) {
    return shown;
  }
  const auto cw = shown.width, ch = shown.height;
  // Example: a 32x16 shape shown at Rotate90 becomes 16x32, and shown pixel (0,0) lands at (0,31).
  // The hotspot is copied unturned.
  const auto size = rotated_size({cw, ch}, rotation);
  PointerShape image{std::vector<std::uint32_t>(shown.pixels.size()), size.w, size.h, shown.hotspot_x,
                     shown.hotspot_y};
  for (std::uint32_t j = 0; j < ch; ++j) {
    for (std::uint32_t i = 0; i < cw; ++i) {
      std::uint32_t x = i, y = j;
      if (rotation == DisplayRotation::Rotate90) x = j, y = cw - 1 - i;
      if (rotation == DisplayRotation::Rotate180) x = cw - 1 - i, y = ch - 1 - j;
      if (rotation == DisplayRotation::Rotate270) x = ch - 1 - j, y = i;
      image.pixels[std::size_t{y} * size.w + x] = shown.pixels[std::size_t{j} * cw + i];
    }
  }
  return image;
}

// `shape` is the pointer's size as shown. Example at Rotate90: on a desktop 1080 wide, a 32-wide
// pointer at (100, 50) lands at (50, 948).
std::pair<std::int32_t, std::int32_t> pointer_position_in_image(platform::DisplayRotation rotation,
                                                                platform::Size shown, std::int32_t x,
                                                                std::int32_t y, platform::Size shape) {
  const auto dw = static_cast<std::int32_t>(shown.w), dh = static_cast<std::int32_t>(shown.h);
  const auto cw = static_cast<std::int32_t>(shape.w), ch = static_cast<std::int32_t>(shape.h);
  switch (rotation) {
    case platform::DisplayRotation::Rotate90:
      return {y, dw - x - cw};
    case platform::DisplayRotation::Rotate180:
      return {dw - x - cw, dh - y - ch};
    case platform::DisplayRotation::Rotate270:
      return {dh - y - ch, x};
    default:
      return {x, y};
  }
}

// Without a shape, the size is 0x0, so the position is turned as for a point.
std::pair<std::int32_t, std::int32_t> pointer_in_image(const DesktopDuplication& source) {
  platform::Size shape;
  if (source.pointer_shape) {
    // Turning a quarter back and forth is the same swap.
    shape = rotated_size({source.pointer_shape->width, source.pointer_shape->height}, source.rotation);
  }
  return pointer_position_in_image(source.rotation, {source.width, source.height}, source.x, source.y, shape);
}

ImageFormatVerdict check_image_format(DesktopDuplication& source, std::uint32_t image, std::uint32_t input) {
  // An image of the path's own format group copies as is, with no report.
  if (same_format_group(image, input)) return {};
  // The converter takes a format exactly when converter_input_format keeps its group; others would
  // be read as BGRA.
  const bool convertible =
      same_format_group(static_cast<std::uint32_t>(converter_input_format(image)), image);
  // A rebuild is asked for only when the format also differs in group from the one the path was
  // built for, so repeated images do not ask again.
  if (convertible && !same_format_group(image, source.image_format)) {
    source.image_format = image;
    source.path_changed = true;
  }
  ImageFormatVerdict verdict{false, std::nullopt};
  // Only the first refused image of each duplication produces a report; later ones just refuse the
  // copy.
  if (!source.format_reported) {
    source.format_reported = true;
    verdict.report = fmt::format(
        "Desktop Duplication: imagem no formato {}, que a cópia para o formato {} não aceita; {}", image,
        input, convertible ? "a conversão passa a esse formato" : "imagens assim ficam de fora");
  }
  return verdict;
}

// The same checks as check_image_format, but with no report and no path_changed: the caller
// rebuilds when this returns true.
bool adopt_image_format(DesktopDuplication& source, std::uint32_t image, std::uint32_t input) {
  if (same_format_group(image, input)) return false;
  if (!same_format_group(static_cast<std::uint32_t>(converter_input_format(image)), image)) return false;
  source.image_format = image;
  return true;
}

std::optional<core::Failure> duplication_stays_lost(const DesktopDuplication& source,
                                                    platform::Clock::time_point now) {
  // Nothing while duplicated, before a failed retry was recorded, or when the last failure was the
  // secure desktop's refusal.
  if (source.duplication || !source.lost_since || !source.recreate_failure || source.recreate_denied)
    return std::nullopt;
  // Example: access lost at t=0 with retries failing at t=0 and t=1s gives the last failure from
  // t=2s on.
  if (now - *source.lost_since < kDuplicationLostLimit) return std::nullopt;
  return source.recreate_failure;
}

}  // namespace cvx::media
