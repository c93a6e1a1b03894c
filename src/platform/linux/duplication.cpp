#include "platform/duplication.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/cpu_texture.h"
#include "platform/linux/duplication_shm.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/x11_errors.h"

namespace cvx::platform {

namespace linux_ {

namespace {

constexpr std::uint32_t kColourShape = 2;

// The monitor's rectangle of the root window through MIT-SHM; XDamage tells whether anything
// was drawn there, XFixes gives the pointer, and a RandR change loses access as a mode change
// does on Windows.
class X11Duplication final : public IOutputDuplication {
 public:
  X11Duplication(Display* display, RectI rect, std::unique_ptr<ShmImage> image, Damage damage,
                 int damage_base, int randr_base)
      : display_(display),
        rect_(rect),
        image_(std::move(image)),
        damage_(damage),
        damage_base_(damage_base),
        randr_base_(randr_base) {}

  ~X11Duplication() override {
    XErrorTrap trap(display_);
    XDamageDestroy(display_, damage_);
  }

  std::expected<DuplicationFrame, PlatformError> acquire_next_frame() override {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == damage_base_ + XDamageNotify) {
        const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
        // Kept in the monitor's own coordinates, cut to it: only these parts are read again.
        const RectI area{std::max<std::int32_t>(d.area.x, rect_.left) - rect_.left,
                         std::max<std::int32_t>(d.area.y, rect_.top) - rect_.top,
                         std::min<std::int32_t>(d.area.x + d.area.width, rect_.right) - rect_.left,
                         std::min<std::int32_t>(d.area.y + d.area.height, rect_.bottom) - rect_.top};
        add_damaged_rect(damaged_, area);
      } else if (event.type == ConfigureNotify || event.type == randr_base_ + RRScreenChangeNotify ||
                 event.type == randr_base_ + RRNotify) {
        // Outputs that change send RandR's events; monitors set or deleted, the root's ConfigureNotify.
        XRRUpdateConfiguration(&event);
        lost_ = true;
      }
    }
    if (lost_) return std::unexpected(PlatformError{kDuplicationAccessLost, "a tela mudou"});
    DuplicationFrame frame;
    auto pointer = read_pointer(display_);
    bool moved = false;
    if (pointer) {
      const std::int32_t x = pointer->x - pointer->hotspot_x - rect_.left;
      const std::int32_t y = pointer->y - pointer->hotspot_y - rect_.top;
      const bool visible = pointer->x >= rect_.left && pointer->x < rect_.right && pointer->y >= rect_.top &&
                           pointer->y < rect_.bottom;
      moved = !pointer_seen_ || x != last_x_ || y != last_y_ || visible != last_visible_;
      if (moved) {
        frame.info.last_mouse_update_time = ++mouse_updates_;
        frame.info.pointer_visible = visible;
        frame.info.pointer_x = x;
        frame.info.pointer_y = y;
        last_x_ = x, last_y_ = y, last_visible_ = visible;
      }
      if (!pointer_seen_ || pointer->serial != last_serial_) {
        shape_ = pointer_bgra_bytes(*pointer);
        shape_info_ = {kColourShape,        pointer->width,     pointer->height,
                       pointer->width * 4u, pointer->hotspot_x, pointer->hotspot_y};
        frame.info.pointer_shape_buffer_size = static_cast<std::uint32_t>(shape_.size());
        last_serial_ = pointer->serial;
        moved = true;
      }
      pointer_seen_ = true;
    }
    if (damaged_.empty() && !whole_ && !moved) {
      return std::unexpected(PlatformError{kDuplicationWaitTimeout, "sem quadro novo"});
    }
    if (!texture_ || texture_.use_count() > 1) {
      texture_ = std::make_shared<CpuTexture>(image_->size(), PixelFormat::B8G8R8A8_UNORM);
      whole_ = true;
    }
    // The texture keeps the last image, so only what was drawn on since is read again (a whole
    // screen costs milliseconds a frame; a blinking caret, next to nothing). The pointer is drawn
    // later over a copy, never into this image: a pointer that only moved needs no read at all.
    const Drawable root = DefaultRootWindow(display_);
    if (whole_) {
      if (auto e = image_->grab(root, rect_.left, rect_.top)) return std::unexpected(*e);
      image_->copy_into(*texture_);
    } else {
      for (const auto& part : damaged_) {
        if (auto e = image_->grab_part(root, rect_.left, rect_.top, part, *texture_))
          return std::unexpected(*e);
      }
    }
    whole_ = false;
    damaged_.clear();
    frame.image = texture_;
    return frame;
  }

  std::expected<PointerShapeRead, PlatformError> frame_pointer_shape(
      std::span<std::uint8_t> buffer) override {
    std::memcpy(buffer.data(), shape_.data(), std::min(buffer.size(), shape_.size()));
    return PointerShapeRead{static_cast<std::uint32_t>(shape_.size()), shape_info_};
  }

  std::expected<void, PlatformError> release_frame() override { return {}; }

  DuplicationDesc desc() override { return {}; }  // BGRA, never rotated

 private:
  Display* display_;
  RectI rect_;
  std::unique_ptr<ShmImage> image_;
  Damage damage_;
  int damage_base_;
  int randr_base_;
  bool whole_ = true;           // the next read takes the whole monitor
  std::vector<RectI> damaged_;  // drawn on since the last read, in monitor coordinates
  bool lost_ = false;
  std::shared_ptr<CpuTexture> texture_;
  bool pointer_seen_ = false;
  std::int32_t last_x_ = 0, last_y_ = 0;
  bool last_visible_ = false;
  unsigned long last_serial_ = 0;
  std::int64_t mouse_updates_ = 0;
  std::vector<std::uint8_t> shape_;
  PointerShapeInfo shape_info_;
};

// The output of one RandR monitor, by its name: a handle here is a position in the list, which
// another monitor takes when the list changes.
class X11Duplicator final : public IOutputDuplicator {
 public:
  X11Duplicator(DisplayPtr display, std::string monitor)
      : display_(std::move(display)), monitor_(std::move(monitor)) {}

  // The X server's images are always BGRA.
  std::expected<std::unique_ptr<IOutputDuplication>, PlatformError> duplicate(
      std::span<const PixelFormat>) override {
    Display* d = display_.get();
    int damage_base = 0, damage_error = 0, randr_base = 0, randr_error = 0;
    if (!XDamageQueryExtension(d, &damage_base, &damage_error)) {
      return std::unexpected(PlatformError{ENOTSUP, "o servidor X não tem a extensão DAMAGE"});
    }
    if (!XRRQueryExtension(d, &randr_base, &randr_error)) {
      return std::unexpected(PlatformError{ENOTSUP, "o servidor X não tem a extensão RANDR"});
    }
    auto rect = desktop_rect();
    if (!rect) return std::unexpected(rect.error());
    auto image = ShmImage::create(d, {static_cast<std::uint32_t>(rect->right - rect->left),
                                      static_cast<std::uint32_t>(rect->bottom - rect->top)});
    if (!image) return std::unexpected(image.error());
    XErrorTrap trap(d);
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, StructureNotifyMask);
    XRRSelectInput(d, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    const Damage damage = XDamageCreate(d, root, XDamageReportRawRectangles);
    if (auto e = trap.error()) return std::unexpected(*e);
    // Events from before this duplication say nothing about it.
    XSync(d, True);
    return std::make_unique<X11Duplication>(d, *rect, std::move(*image), damage, damage_base, randr_base);
  }

  // The X server shows every monitor in sRGB, at the SDR white Windows takes by default.
  std::expected<ColorSpace, PlatformError> color_space() override { return ColorSpace::RgbFullG22P709; }
  std::expected<std::uint32_t, PlatformError> sdr_white_level() override { return 1000; }

  std::expected<RectI, PlatformError> desktop_rect() override {
    for (const auto& m : randr_monitors(display_.get())) {
      if (m.name == monitor_) return m.rect;
    }
    return std::unexpected(PlatformError{ENODEV, "o monitor não existe mais"});
  }

 private:
  DisplayPtr display_;
  std::string monitor_;
};

class X11DuplicationSystem final : public IDuplicationSystem {
 public:
  std::expected<std::unique_ptr<IOutputDuplicator>, PlatformError> duplicator(IDevice&, const IOutput&,
                                                                              MonitorId monitor) override {
    auto display = open_x_display();
    if (!display) return std::unexpected(PlatformError{ENXIO, "não consegui abrir o display X"});
    const auto monitors = randr_monitors(display.get());
    if (monitor == 0 || monitor > monitors.size()) {
      return std::unexpected(PlatformError{ENODEV, "o monitor não existe mais"});
    }
    return std::make_unique<X11Duplicator>(std::move(display), monitors[monitor - 1].name);
  }
};

}  // namespace

}  // namespace linux_

IDuplicationSystem& system_duplication() {
  static linux_::X11DuplicationSystem system;
  return system;
}

}  // namespace cvx::platform
