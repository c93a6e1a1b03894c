/*
 * Reads the X screen into process memory. ShmImage keeps an XImage whose pixels live in a System V
 * shared memory segment attached to the X server, so XShmGetImage writes screen pixels straight
 * into this process. With plain_fallback and no MIT-SHM, XGetImage is used instead. grab reads the
 * whole rectangle, and copy_into then moves it into a CpuTexture; grab_part reads one damaged
 * rectangle and writes it into the texture at its place. The file also reads the pointer through
 * XFixes, turns its premultiplied pixels into straight BGRA, blends it onto a texture, and merges
 * damaged rectangles into a short list.
 */
#include "platform/linux/duplication_shm.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include "platform/linux/x11_errors.h"

namespace cvx::platform::linux_ {

std::expected<std::unique_ptr<ShmImage>, PlatformError> ShmImage::create(Display* display, Size size,
                                                                         bool plain_fallback) {
  // A zero width or height is rejected in both modes.
  if (size.w == 0 || size.h == 0) return std::unexpected(PlatformError{EINVAL, "imagem de tamanho 0"});
  if (!XShmQueryExtension(display)) {
    if (plain_fallback) {
      // No XImage is made here in plain mode; grab makes one on each call.
      std::unique_ptr<ShmImage> out(new ShmImage(display, size));
      out->plain_ = true;
      return out;
    }
    return std::unexpected(PlatformError{ENOTSUP, "o servidor X não tem a extensão MIT-SHM"});
  }
  std::unique_ptr<ShmImage> out(new ShmImage(display, size));
  const int screen = DefaultScreen(display);
  // With a null data pointer this only describes the layout; the storage is attached below.
  out->image_ = XShmCreateImage(display, DefaultVisual(display, screen),
                                static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, nullptr,
                                &out->info_, size.w, size.h);
  // Exactly 32 bits per pixel are required because copy_into and grab_part move 4 bytes per pixel.
  if (!out->image_ || out->image_->bits_per_pixel != 32) {
    return std::unexpected(PlatformError{ENOTSUP, "formato de tela sem 32 bits por pixel"});
  }
  out->info_.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(out->image_->bytes_per_line) * size.h, IPC_CREAT | 0600);
  if (out->info_.shmid < 0) return std::unexpected(PlatformError{errno, std::strerror(errno)});
  // The same address serves as the image's pixels and as the segment that is shared with the
  // server.
  out->info_.shmaddr = out->image_->data = static_cast<char*>(shmat(out->info_.shmid, nullptr, 0));
  // shmat signals failure with (void*)-1; the pointers are cleared so that the destructor does not
  // detach an address that was never mapped.
  if (out->info_.shmaddr == reinterpret_cast<char*>(-1)) {
    out->info_.shmaddr = out->image_->data = nullptr;
    return std::unexpected(PlatformError{errno, std::strerror(errno)});
  }
  // Must be writable, because XShmGetImage has the server write pixels into the segment.
  out->info_.readOnly = False;
  XErrorTrap trap(display);
  XShmAttach(display, &out->info_);
  if (auto e = trap.error()) return std::unexpected(*e);
  // Set only after the attach succeeds, so the destructor asks the server to detach only a segment
  // it really holds.
  out->attached_ = true;
  // Marked for removal now that both sides hold it, so a crash leaves no segment behind.
  shmctl(out->info_.shmid, IPC_RMID, nullptr);
  return out;
}

// Releases in order: the server detaches, the XImage header is freed without its pixels, this
// process detaches, and a segment that never reached the server is removed.
ShmImage::~ShmImage() {
  if (attached_) {
    XErrorTrap trap(display_);
    XShmDetach(display_, &info_);
  }
  if (image_) {
    // The shared pixels are not the XImage's to free, so its data is cleared first; in plain mode
    // the pixels came from XGetImage and XDestroyImage frees them.
    if (!plain_) image_->data = nullptr;
    XDestroyImage(image_);
  }
  if (info_.shmaddr) shmdt(info_.shmaddr);
  // A segment that was never attached was also never marked for removal by create, so it is
  // removed here.
  if (info_.shmid > 0 && !attached_) shmctl(info_.shmid, IPC_RMID, nullptr);
}

std::optional<PlatformError> ShmImage::grab(Drawable drawable, int x, int y) {
  XErrorTrap trap(display_);
  if (plain_) {
    // Plain mode fetches a new image on every call and replaces the previous one only after it
    // succeeds.
    XImage* image = XGetImage(display_, drawable, x, y, size_.w, size_.h, AllPlanes, ZPixmap);
    if (!image || image->bits_per_pixel != 32) {
      if (image) XDestroyImage(image);
      // A trapped X error is reported in preference to the generic EIO.
      if (auto e = trap.error()) return e;
      return PlatformError{EIO, "XGetImage falhou"};
    }
    if (image_) XDestroyImage(image_);
    image_ = image;
    return std::nullopt;
  }
  // Overwrites the segment in place, with no allocation.
  if (!XShmGetImage(display_, drawable, image_, x, y, AllPlanes)) {
    if (auto e = trap.error()) return e;
    return PlatformError{EIO, "XShmGetImage falhou"};
  }
  // Even a successful read reports any X error that the trap caught.
  return trap.error();
}

// Copies the area that both the texture and the image cover, starting at the top-left corner.
void ShmImage::copy_into(CpuTexture& texture) const {
  if (!image_) return;
  const auto w = std::min(texture.size().w, size_.w), h = std::min(texture.size().h, size_.h);
  const auto* src = reinterpret_cast<const std::uint8_t*>(image_->data);
  const auto src_pitch = static_cast<std::size_t>(image_->bytes_per_line);
  // The padding byte the server leaves in each pixel is never read as alpha: the converter
  // and the brightness probe use the colour bytes only.
  if (src_pitch == texture.pitch() && w == size_.w) {
    // When the strides match and the width is whole, the rows are contiguous on both sides and one
    // memcpy is enough.
    std::memcpy(texture.data(), src, src_pitch * h);
    return;
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    // Otherwise rows are copied one at a time, each w * 4 bytes taken at the server's stride.
    std::memcpy(texture.data() + std::size_t{y} * texture.pitch(), src + y * src_pitch, std::size_t{w} * 4);
  }
}

std::optional<PlatformError> ShmImage::grab_part(Drawable drawable, std::int32_t left, std::int32_t top,
                                                 const RectI& part, CpuTexture& texture) {
  const auto w = static_cast<std::uint32_t>(part.right - part.left);
  const auto h = static_cast<std::uint32_t>(part.bottom - part.top);
  // part is in monitor coordinates and must lie inside the texture, with no side larger than the
  // image; empty or negative rectangles fail.
  if (part.left < 0 || part.top < 0 || w == 0 || h == 0 || w > size_.w || h > size_.h ||
      static_cast<std::uint32_t>(part.right) > texture.size().w ||
      static_cast<std::uint32_t>(part.bottom) > texture.size().h) {
    return PlatformError{EINVAL, "retângulo fora da imagem"};
  }
  // Partial reads are refused in plain mode only after the rectangle has been checked.
  if (plain_) return PlatformError{ENOTSUP, "leitura parcial só com MIT-SHM"};
  // The same segment, described as a smaller image: the server packs its rows (4 bytes a pixel).
  XImage piece = *image_;
  piece.width = static_cast<int>(w);
  piece.height = static_cast<int>(h);
  piece.bytes_per_line = static_cast<int>(w * 4);
  XErrorTrap trap(display_);
  // Screen coordinates are the monitor origin plus the part's offset.
  if (!XShmGetImage(display_, drawable, &piece, left + part.left, top + part.top, AllPlanes)) {
    if (auto e = trap.error()) return e;
    return PlatformError{EIO, "XShmGetImage falhou"};
  }
  if (auto e = trap.error()) return e;
  // The piece overwrites the start of the segment, so after this the texture, not the segment,
  // holds the full picture.
  const auto* src = reinterpret_cast<const std::uint8_t*>(image_->data);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Each packed row lands at row top + y and byte offset left * 4 in the texture.
    std::memcpy(texture.data() + (std::size_t{y} + static_cast<std::size_t>(part.top)) * texture.pitch() +
                    static_cast<std::size_t>(part.left) * 4,
                src + std::size_t{y} * w * 4, std::size_t{w} * 4);
  }
  return std::nullopt;
}

std::optional<PointerImage> read_pointer(Display* display) {
  XErrorTrap trap(display);
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  // A null result, for example when the server lacks XFixes, yields no pointer.
  if (!image) return std::nullopt;
  PointerImage out;
  out.x = image->x;
  out.y = image->y;
  out.width = image->width;
  out.height = image->height;
  out.hotspot_x = image->xhot;
  out.hotspot_y = image->yhot;
  out.serial = image->cursor_serial;
  out.argb.resize(std::size_t{out.width} * out.height);
  for (std::size_t i = 0; i < out.argb.size(); ++i)
    out.argb[i] = static_cast<std::uint32_t>(image->pixels[i]);
  // The pixels live in the same allocation as the header, so they are copied out before this
  // single XFree.
  XFree(image);
  return out;
}

// Returns straight-alpha BGRA bytes, with 4 bytes per pointer pixel.
std::vector<std::uint8_t> pointer_bgra_bytes(const PointerImage& pointer) {
  std::vector<std::uint8_t> out(pointer.argb.size() * 4);
  for (std::size_t i = 0; i < pointer.argb.size(); ++i) {
    const auto p = pointer.argb[i];
    const std::uint32_t a = p >> 24;
    auto straight = [&](std::uint32_t c) {
      // Undoes premultiplication with rounding and caps the result at 255: a = 128 and c = 64 give
      // (16320 + 64) / 128 = 128; fully transparent pixels become 0.
      return static_cast<std::uint8_t>(a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
    };
    // The lowest byte of an ARGB word is blue, so it is stored first.
    out[i * 4 + 0] = straight(p & 0xFF);
    out[i * 4 + 1] = straight((p >> 8) & 0xFF);
    out[i * 4 + 2] = straight((p >> 16) & 0xFF);
    out[i * 4 + 3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

void blend_pointer(const PointerImage& pointer, CpuTexture& texture, std::int32_t left, std::int32_t top) {
  // The hotspot and the monitor origin are subtracted in 64-bit arithmetic, so large coordinates
  // cannot overflow.
  const std::int64_t x0 = std::int64_t{pointer.x} - pointer.hotspot_x - left;
  const std::int64_t y0 = std::int64_t{pointer.y} - pointer.hotspot_y - top;
  const auto size = texture.size();
  for (std::uint32_t j = 0; j < pointer.height; ++j) {
    const std::int64_t y = y0 + j;
    if (y < 0 || y >= size.h) continue;
    for (std::uint32_t i = 0; i < pointer.width; ++i) {
      const std::int64_t x = x0 + i;
      if (x < 0 || x >= size.w) continue;
      const auto p = pointer.argb[std::size_t{j} * pointer.width + i];
      const std::uint32_t a = p >> 24;
      // Fully transparent pixels leave the target untouched.
      if (a == 0) continue;
      auto* d =
          texture.data() + static_cast<std::size_t>(y) * texture.pitch() + static_cast<std::size_t>(x) * 4;
      // Premultiplied: dst = src + dst * (1 - a).
      const std::uint32_t channels[3] = {p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF};
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, channels[c] + d[c] * (255 - a) / 255));
    }
  }
}

// Rectangles that are empty or inverted are ignored.
void add_damaged_rect(std::vector<RectI>& rects, RectI rect, std::size_t limit) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  auto touches = [&](const RectI& r) {
    // Rectangles that only share an edge also count as touching, so {0,0,10,10} and {10,0,20,5}
    // merge into {0,0,20,10}.
    return rect.left <= r.right && r.left <= rect.right && rect.top <= r.bottom && r.top <= rect.bottom;
  };
  auto merge = [](RectI& into, const RectI& r) {
    into = {std::min(into.left, r.left), std::min(into.top, r.top), std::max(into.right, r.right),
            std::max(into.bottom, r.bottom)};
  };
  // A merged rectangle can reach others, so merge until nothing touches it.
  for (auto it = std::find_if(rects.begin(), rects.end(), touches); it != rects.end();
       it = std::find_if(rects.begin(), rects.end(), touches)) {
    merge(rect, *it);
    rects.erase(it);
  }
  rects.push_back(rect);
  // Past the limit, every rectangle collapses into one bounding box, so the list stays short at
  // the cost of reading more pixels.
  if (rects.size() > limit) {
    RectI all = rects.front();
    for (const auto& r : rects) merge(all, r);
    rects.assign(1, all);
  }
}

bool rects_overlap(const RectI& a, int x, int y, int w, int h) {
  // The comparisons are strict and right and bottom are exclusive, so rectangles that only meet at
  // an edge do not overlap.
  return x < a.right && x + w > a.left && y < a.bottom && y + h > a.top;
}

}  // namespace cvx::platform::linux_
