#include "platform/graphics_capture.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/cpu_texture.h"
#include "platform/linux/duplication_shm.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/x11_errors.h"

namespace cvx::platform {

namespace linux_ {

namespace {

using Staged = StagedError<GraphicsCaptureStage>;

constexpr std::size_t kPoolBuffers = 2;

class X11CaptureFrame final : public ICaptureFrame {
 public:
  X11CaptureFrame(std::shared_ptr<CpuTexture> texture, SizeI size)
      : texture_(std::move(texture)), size_(size) {}
  std::expected<SizeI, PlatformError> content_size() override { return size_; }
  std::expected<TextureRef, PlatformError> texture() override {
    if (!texture_) return std::unexpected(PlatformError{EBADF, "quadro já fechado"});
    return texture_;
  }
  void close() override { texture_.reset(); }

 private:
  std::shared_ptr<CpuTexture> texture_;
  SizeI size_;
};

// A window redirected off-screen by XComposite (or a monitor's rectangle of the root), read
// through MIT-SHM whenever XDamage reports drawing, with the pointer blended in. At most two
// frames wait in the pool; older ones are dropped when a third comes. A monitor's capture closes
// when RandR no longer shows that monitor at that rectangle, as Windows closes a monitor's item.
class X11CaptureSession final : public IGraphicsCaptureSession {
 public:
  X11CaptureSession(DisplayPtr display, Window window, bool redirected, RectI rect, Damage damage,
                    int damage_base, std::string monitor, int randr_base)
      : display_(std::move(display)),
        window_(window),
        redirected_(redirected),
        rect_(rect),
        item_size_{rect.right - rect.left, rect.bottom - rect.top},
        size_(item_size_),
        damage_(damage),
        damage_base_(damage_base),
        monitor_(std::move(monitor)),
        randr_base_(randr_base) {}

  ~X11CaptureSession() override {
    Display* d = display_.get();
    XErrorTrap trap(d);
    XDamageDestroy(d, damage_);
    if (redirected_) XCompositeUnredirectWindow(d, window_, CompositeRedirectAutomatic);
  }

  SizeI item_size() const override { return item_size_; }

  // Each image is read at the window's current size: the pool has no buffer size to change.
  std::expected<void, PlatformError> recreate_pool(SizeI) override { return {}; }

  bool item_closed() const override { return gone_; }

  std::expected<std::unique_ptr<ICaptureFrame>, PlatformError> try_get_next_frame() override {
    Display* d = display_.get();
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == damage_base_ + XDamageNotify) {
        const auto& e = reinterpret_cast<const XDamageNotifyEvent&>(event);
        if (redirected_ || rects_overlap(rect_, e.area.x, e.area.y, e.area.width, e.area.height))
          dirty_ = true;
      } else if (event.type == ConfigureNotify && redirected_) {
        if (event.xconfigure.width != size_.w || event.xconfigure.height != size_.h) {
          size_ = {event.xconfigure.width, event.xconfigure.height};
          dirty_ = true;
        }
      } else if (event.type == DestroyNotify && redirected_) {
        gone_ = true;
      } else if (!redirected_ &&
                 (event.type == ConfigureNotify || event.type == randr_base_ + RRScreenChangeNotify ||
                  event.type == randr_base_ + RRNotify)) {
        // Outputs that change send RandR's events; monitors set or deleted, the root's ConfigureNotify.
        XRRUpdateConfiguration(&event);
        const auto monitors = randr_monitors(d);
        gone_ = gone_ || std::none_of(monitors.begin(), monitors.end(), [&](const MonitorRecord& m) {
                  return m.name == monitor_ && m.rect == rect_;
                });
      }
    }
    if (!gone_) capture_if_changed();
    if (pool_.empty()) return std::unique_ptr<ICaptureFrame>();
    auto frame = std::move(pool_.front());
    pool_.pop_front();
    return frame;
  }

 private:
  void capture_if_changed() {
    Display* d = display_.get();
    auto pointer = read_pointer(d);
    std::int32_t left = rect_.left, top = rect_.top;
    if (redirected_) {
      XErrorTrap trap(d);
      Window child = 0;
      if (!XTranslateCoordinates(d, window_, DefaultRootWindow(d), 0, 0, &left, &top, &child) ||
          trap.error()) {
        return;
      }
    }
    if (pointer) {
      const bool moved = !pointer_seen_ || pointer->x != last_x_ || pointer->y != last_y_ ||
                         pointer->serial != last_serial_ || left != last_left_ || top != last_top_;
      pointer_seen_ = true;
      last_x_ = pointer->x, last_y_ = pointer->y, last_serial_ = pointer->serial;
      last_left_ = left, last_top_ = top;
      if (moved) dirty_ = true;
    }
    if (!dirty_ || size_.w <= 0 || size_.h <= 0) return;
    const Size size{static_cast<std::uint32_t>(size_.w), static_cast<std::uint32_t>(size_.h)};
    if (!image_ || image_->size() != size) {
      auto image = ShmImage::create(d, size, true);
      if (!image) return;
      image_ = std::move(*image);
    }
    const auto grabbed =
        redirected_ ? image_->grab(window_, 0, 0) : image_->grab(DefaultRootWindow(d), left, top);
    if (grabbed) return;  // a window closing under us: no frame
    dirty_ = false;
    auto texture = std::make_shared<CpuTexture>(size, PixelFormat::B8G8R8A8_UNORM);
    image_->copy_into(*texture);
    if (pointer) blend_pointer(*pointer, *texture, left, top);
    if (pool_.size() == kPoolBuffers) pool_.pop_front();
    pool_.push_back(std::make_unique<X11CaptureFrame>(std::move(texture), size_));
  }

  DisplayPtr display_;
  Window window_;
  bool redirected_;
  RectI rect_;
  SizeI item_size_;
  SizeI size_;
  Damage damage_;
  int damage_base_;
  std::string monitor_;  // the captured monitor's name
  int randr_base_;
  bool dirty_ = true;
  bool gone_ = false;
  std::unique_ptr<ShmImage> image_;
  std::deque<std::unique_ptr<ICaptureFrame>> pool_;
  bool pointer_seen_ = false;
  int last_x_ = 0, last_y_ = 0, last_left_ = 0, last_top_ = 0;
  unsigned long last_serial_ = 0;
};

std::expected<std::unique_ptr<IGraphicsCaptureSession>, Staged> open_session(Window window,
                                                                             MonitorId monitor) {
  auto display = open_x_display();
  if (!display)
    return std::unexpected(Staged{GraphicsCaptureStage::Item, {ENXIO, "não consegui abrir o display X"}});
  Display* d = display.get();
  int damage_base = 0, damage_error = 0;
  if (!XDamageQueryExtension(d, &damage_base, &damage_error)) {
    return std::unexpected(
        Staged{GraphicsCaptureStage::Session, {ENOTSUP, "o servidor X não tem a extensão DAMAGE"}});
  }
  RectI rect;
  std::string name;
  int randr_base = 0;
  const bool is_window = window != 0;
  if (is_window) {
    int event_base = 0, error_base = 0;
    if (!XCompositeQueryExtension(d, &event_base, &error_base)) {
      return std::unexpected(
          Staged{GraphicsCaptureStage::Item, {ENOTSUP, "o servidor X não tem a extensão Composite"}});
    }
    XErrorTrap trap(d);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, window, &attrs) || trap.error()) {
      return std::unexpected(Staged{GraphicsCaptureStage::Item, {EBADF, "a janela não existe"}});
    }
    if (attrs.c_class == InputOnly) {
      return std::unexpected(Staged{GraphicsCaptureStage::Item, {EINVAL, "a janela não tem imagem"}});
    }
    rect = {0, 0, attrs.width, attrs.height};
  } else {
    const auto monitors = randr_monitors(d);
    int randr_error = 0;
    if (!XRRQueryExtension(d, &randr_base, &randr_error)) {
      return std::unexpected(
          Staged{GraphicsCaptureStage::Item, {ENOTSUP, "o servidor X não tem a extensão RANDR"}});
    }
    if (monitor == 0 || monitor > monitors.size()) {
      return std::unexpected(Staged{GraphicsCaptureStage::Item, {ENODEV, "o monitor não existe"}});
    }
    rect = monitors[monitor - 1].rect;
    name = monitors[monitor - 1].name;
  }
  XErrorTrap trap(d);
  const Window target = is_window ? window : DefaultRootWindow(d);
  if (is_window) {
    XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
    XSelectInput(d, window, StructureNotifyMask);
  } else {
    XSelectInput(d, target, StructureNotifyMask);
    XRRSelectInput(d, target, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
  const Damage damage = XDamageCreate(d, target, XDamageReportRawRectangles);
  if (auto e = trap.error()) return std::unexpected(Staged{GraphicsCaptureStage::Start, *e});
  return std::make_unique<X11CaptureSession>(std::move(display), target, is_window, rect, damage, damage_base,
                                             std::move(name), randr_base);
}

class X11GraphicsCaptureSystem final : public IGraphicsCaptureSystem {
 public:
  std::expected<std::unique_ptr<IGraphicsCaptureSession>, Staged> open_window(IDevice&,
                                                                              WindowId window) override {
    if (window == 0) return std::unexpected(Staged{GraphicsCaptureStage::Item, {EBADF, "janela 0"}});
    return open_session(static_cast<Window>(window), 0);
  }
  std::expected<std::unique_ptr<IGraphicsCaptureSession>, Staged> open_monitor(IDevice&,
                                                                               MonitorId monitor) override {
    return open_session(0, monitor);
  }
};

}  // namespace

}  // namespace linux_

IGraphicsCaptureSystem& system_graphics_capture() {
  static linux_::X11GraphicsCaptureSystem system;
  return system;
}

}  // namespace cvx::platform
