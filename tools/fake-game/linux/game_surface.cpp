// The game stand-in's window on X11 (carrying its pid) and its textures in shared memory named
// after their handles.
#include "game_surface.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/shared_texture_layout.h"

namespace fake_game {

namespace {

// The signal handlers below are captureless lambdas, so they can only reach the caller's flag
// through this pointer; it is set before either handler is installed.
std::atomic<bool>* quit_flag = nullptr;

// Each texture is a POSIX shared memory object named from its handle, holding the shared header
// followed by tightly packed 4-byte pixels; the name is unlinked when the object dies, so it can
// be opened only while the texture lives.
class ShmTexture final : public GameTexture {
 public:
  ShmTexture(std::uint32_t handle, std::uint32_t w, std::uint32_t h, std::uint32_t format)
      : handle_(handle), name_("/" + cvx::platform::linux_::shared_texture_name(handle)), w_(w), h_(h) {
    // For example, 64×32 gives the header plus 64·4·32 = 8192 pixel bytes.
    bytes_ = sizeof(cvx::platform::linux_::SharedTextureHeader) + std::size_t{w} * 4 * h;
    // O_TRUNC empties any object already under this name, so ftruncate sets the exact size.
    const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes_)) != 0) std::abort();
    data_ = static_cast<std::uint8_t*>(mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    // The row pitch w·4 is the packing that draw assumes.
    cvx::platform::linux_::SharedTextureHeader header{w, h, format, w * 4};
    std::memcpy(data_, &header, sizeof header);
  }
  ~ShmTexture() override {
    munmap(data_, bytes_);
    shm_unlink(name_.c_str());
  }
  std::uint32_t handle() const override { return handle_; }
  void draw(int frame) override {
    auto* px = data_ + sizeof(cvx::platform::linux_::SharedTextureHeader);
    // With width 640 and frame 170, 680 % 640 = 40, so columns 40–47 turn white; near the right
    // edge the bar is cut off by x < w_ rather than wrapped.
    const std::uint32_t bar = static_cast<std::uint32_t>(frame * 4) % w_;
    for (std::uint32_t y = 0; y < h_; ++y) {
      for (std::uint32_t x = 0; x < w_; ++x) {
        auto* p = px + (std::size_t{y} * w_ + x) * 4;
        const bool white = x >= bar && x < bar + 8;
        p[0] = white ? 255 : 0;    // B (R for RGBA: both 0 on green)
        p[1] = white ? 255 : 200;  // G
        p[2] = white ? 255 : 0;
        p[3] = 255;
      }
    }
  }

 private:
  std::uint32_t handle_;
  std::string name_;
  std::uint32_t w_, h_;
  std::size_t bytes_ = 0;
  std::uint8_t* data_ = nullptr;
};

class X11Surface final : public GameSurface {
 public:
  X11Surface(Display* dpy, bool render_window) : dpy_(dpy), pid_(static_cast<std::uint32_t>(getpid())) {
    const int screen = DefaultScreen(dpy_);
    window_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, 640, 480, 0, 0, 0x2040c0);
    XStoreName(dpy_, window_, "fake-game");
    const long pid_value = static_cast<long>(pid_);
    // Xlib reads format-32 property data as an array of long, which is why the pid is first copied
    // into a long.
    XChangeProperty(dpy_, window_, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid_value), 1);
    XMapWindow(dpy_, window_);
    // By default the hook sees the top-level window; with render_window it sees a same-sized child
    // that covers it.
    hooked_ = window_;
    if (render_window) {
      hooked_ = XCreateSimpleWindow(dpy_, window_, 0, 0, 640, 480, 0, 0, 0x2040c0);
      XMapWindow(dpy_, hooked_);
    }
    // The round trip makes the windows exist on the server before their ids are handed out.
    XSync(dpy_, False);
    gc_ = XCreateGC(dpy_, window_, 0, nullptr);
    XSetForeground(dpy_, gc_, 0x2040c0);
  }
  ~X11Surface() override {
    XFreeGC(dpy_, gc_);
    XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
  }

  std::uint32_t process_id() const override { return pid_; }
  std::uint64_t window() const override { return window_; }
  std::uint64_t hooked_window() const override { return hooked_; }
  // The window system names only the process; the host takes its id for the thread's.
  std::uint32_t window_thread() const override { return pid_; }

  // Events are drained and discarded, so only the signal handlers set quit on this system.
  void pump(std::atomic<bool>&) override {
    while (XPending(dpy_)) {
      XEvent event;
      XNextEvent(dpy_, &event);
    }
    // Both windows are refilled on every call with the colour set on the GC.
    XFillRectangle(dpy_, window_, gc_, 0, 0, 640, 480);
    if (hooked_ != window_) XFillRectangle(dpy_, hooked_, gc_, 0, 0, 640, 480);
    XFlush(dpy_);
  }

  std::unique_ptr<GameTexture> publish(std::uint32_t generation, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t format) override {
    // Only 16 bits of the pid and 12 of the generation are kept: pid 0x12345 with generation 3
    // gives 0x2345003, and generation 4097 repeats generation 1's handle.
    const std::uint32_t handle = ((pid_ & 0xffffu) << 12) | (generation & 0xfffu);
    return std::make_unique<ShmTexture>(handle, width, height, format);
  }

 private:
  Display* dpy_;
  std::uint32_t pid_;
  Window window_ = 0;
  Window hooked_ = 0;
  GC gc_{};
};

}  // namespace

// The handlers are installed even when the display cannot be opened and nullptr is returned.
std::unique_ptr<GameSurface> open_game_surface(bool render_window, std::atomic<bool>& quit) {
  quit_flag = &quit;
  std::signal(SIGTERM, [](int) { *quit_flag = true; });
  std::signal(SIGINT, [](int) { *quit_flag = true; });
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  return std::make_unique<X11Surface>(dpy, render_window);
}

}  // namespace fake_game
