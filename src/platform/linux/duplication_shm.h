#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include "platform/desktop.h"
#include "platform/linux/cpu_texture.h"
#include "platform/platform_error.h"

namespace cvx::platform::linux_ {

// A shared-memory image the server writes a drawable's pixels into; with `plain_fallback`, a
// server without MIT-SHM is read through ordinary GetImage requests instead.
class ShmImage {
 public:
  static std::expected<std::unique_ptr<ShmImage>, PlatformError> create(Display* display, Size size,
                                                                        bool plain_fallback = false);
  ~ShmImage();
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  // XShmGetImage of the rectangle at (x, y) of the drawable; an X error when it fails.
  std::optional<PlatformError> grab(Drawable drawable, int x, int y);
  // Copies the grabbed pixels into a BGRA texture of the same size.
  void copy_into(CpuTexture& texture) const;
  // Reads only the rectangle `part` (relative to (left, top) on the drawable) through MIT-SHM and
  // writes it into the texture at the same place: the rest of the texture keeps what it held.
  std::optional<PlatformError> grab_part(Drawable drawable, std::int32_t left, std::int32_t top,
                                         const RectI& part, CpuTexture& texture);
  Size size() const { return size_; }

 private:
  ShmImage(Display* display, Size size) : display_(display), size_(size) {}
  Display* display_;
  Size size_;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  bool attached_ = false;
  bool plain_ = false;
};

// The pointer as XFixes gives it: position of its hot spot on the root window and its image.
struct PointerImage {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t hotspot_x = 0;
  std::int32_t hotspot_y = 0;
  unsigned long serial = 0;
  std::vector<std::uint32_t> argb;  // premultiplied, A<<24|R<<16|G<<8|B
};

std::optional<PointerImage> read_pointer(Display* display);

// The pointer image as straight-alpha BGRA bytes, as the duplication reports a colour shape.
std::vector<std::uint8_t> pointer_bgra_bytes(const PointerImage& pointer);

// Blends the pointer into a BGRA texture whose top-left corner lies at (left, top) on the root.
void blend_pointer(const PointerImage& pointer, CpuTexture& texture, std::int32_t left, std::int32_t top);

// Adds a damaged rectangle to a short list, merging it with those it overlaps or touches; past
// `limit` rectangles the list becomes their bounding box (each one costs a request to the server).
void add_damaged_rect(std::vector<RectI>& rects, RectI rect, std::size_t limit = 8);

bool rects_overlap(const RectI& a, int x, int y, int w, int h);

}  // namespace cvx::platform::linux_
