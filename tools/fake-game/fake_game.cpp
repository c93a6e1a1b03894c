// A game stand-in for the game-capture tests: an X11 window carrying its pid that, once "injected"
// (by the injector stand-in) or restarted, plays the hook's side of the protocol with named
// objects, a parameter block and a shared texture it animates. Flags make it fail on purpose.
//
// It prints "ready <pid> <window>" once its window is up, then one line per protocol step.
// Flags: --never-load, --version-major N, --capture-type N, --no-texture-mapping, --never-ready,
// --resize-after F, --format-after F, --unhook-after F (Exit set, window stays), --exit-after F
// (the process ends), --lose-texture-after F (the texture goes away while HookReady keeps being
// set), --render-window (the game draws in a child window of its own, which the block names); F
// counts frames after the first published one. Stop is always honoured.
// The injector stand-in fails with FAKE_INJECT_EXIT; the offsets stand-in prints
// FAKE_OFFSETS_TEXT (or hangs with FAKE_OFFSETS_HANG).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/shared_texture_layout.h"
#include "platform/named_objects.h"

namespace {

using cvx::platform::INamedEvent;
using cvx::platform::INamedMapping;
using cvx::platform::INamedMutex;
using cvx::platform::ISharedView;

std::atomic<bool> quit{false};

struct Options {
  bool never_load = false;
  std::uint32_t version_major = 1;
  std::uint32_t capture_type = 1;
  bool no_texture_mapping = false;
  bool never_ready = false;
  int resize_after = -1;
  int format_after = -1;
  int exit_after = -1;
  int unhook_after = -1;
  int lose_texture_after = -1;
  bool render_window = false;
  std::uint32_t width = 320;
  std::uint32_t height = 240;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&] { return i + 1 < argc ? std::stoi(argv[++i]) : 0; };
    if (a == "--never-load")
      o.never_load = true;
    else if (a == "--version-major")
      o.version_major = static_cast<std::uint32_t>(next());
    else if (a == "--capture-type")
      o.capture_type = static_cast<std::uint32_t>(next());
    else if (a == "--no-texture-mapping")
      o.no_texture_mapping = true;
    else if (a == "--never-ready")
      o.never_ready = true;
    else if (a == "--resize-after")
      o.resize_after = next();
    else if (a == "--format-after")
      o.format_after = next();
    else if (a == "--unhook-after")
      o.unhook_after = next();
    else if (a == "--exit-after")
      o.exit_after = next();
    else if (a == "--lose-texture-after")
      o.lose_texture_after = next();
    else if (a == "--render-window")
      o.render_window = true;
  }
  return o;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string named(const char* base, std::uint32_t pid) {
  return std::string(base) + std::to_string(pid);
}

void put_u32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t get_le(std::span<std::uint8_t> b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

// The game's published texture: shared memory named after its handle.
class Texture {
 public:
  Texture(std::uint32_t handle, std::uint32_t w, std::uint32_t h, std::uint32_t format)
      : name_("/" + cvx::platform::linux_::shared_texture_name(handle)), w_(w), h_(h) {
    bytes_ = sizeof(cvx::platform::linux_::SharedTextureHeader) + std::size_t{w} * 4 * h;
    const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes_)) != 0) std::abort();
    data_ = static_cast<std::uint8_t*>(mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    close(fd);
    cvx::platform::linux_::SharedTextureHeader header{w, h, format, w * 4};
    std::memcpy(data_, &header, sizeof header);
  }
  ~Texture() {
    munmap(data_, bytes_);
    shm_unlink(name_.c_str());
  }
  // Green picture with a white bar that moves one column per frame.
  void draw(int frame) {
    auto* px = data_ + sizeof(cvx::platform::linux_::SharedTextureHeader);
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
  std::string name_;
  std::uint32_t w_, h_;
  std::size_t bytes_ = 0;
  std::uint8_t* data_ = nullptr;
};

struct Hook {
  std::unique_ptr<INamedEvent> restart, stop, initialize, ready, exit;
  std::unique_ptr<INamedMutex> mutex1, mutex2;
  std::unique_ptr<INamedMapping> info;
  std::unique_ptr<ISharedView> view;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::signal(SIGTERM, [](int) { quit = true; });
  std::signal(SIGINT, [](int) { quit = true; });
  const auto pid = static_cast<std::uint32_t>(getpid());
  auto& objects = cvx::platform::system_named_objects();

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  const int screen = DefaultScreen(dpy);
  const Window window = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 640, 480, 0, 0, 0x2040c0);
  XStoreName(dpy, window, "fake-game");
  const long pid_value = static_cast<long>(pid);
  XChangeProperty(dpy, window, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid_value), 1);
  XMapWindow(dpy, window);
  // Where the hook finds the game's swap chain: the top-level window itself, or a render window.
  Window hooked = window;
  if (options.render_window) {
    hooked = XCreateSimpleWindow(dpy, window, 0, 0, 640, 480, 0, 0, 0x2040c0);
    XMapWindow(dpy, hooked);
  }
  XSync(dpy, False);
  const GC gc = XCreateGC(dpy, window, 0, nullptr);
  XSetForeground(dpy, gc, 0x2040c0);

  auto injected = objects.create_event(named("FakeGameInject", pid));
  if (!injected) return 3;
  say("ready " + std::to_string(pid) + " " + std::to_string(window));

  enum class State { Waiting, WaitInit, Capturing, Stopped } state = State::Waiting;
  Hook hook;
  std::unique_ptr<Texture> texture;
  std::unique_ptr<INamedMapping> texture_mapping;
  std::uint32_t generation = 0;
  std::uint32_t width = options.width, height = options.height, format = 87;
  int frame = 0;

  const auto publish = [&] {
    ++generation;
    const std::uint32_t handle = ((pid & 0xffffu) << 12) | (generation & 0xfffu);
    // Unique per game: window ids repeat across the private X servers of tests run side by side.
    const std::uint32_t map_id = (pid << 4) | (generation & 0xfu);
    texture = std::make_unique<Texture>(handle, width, height, format);
    texture->draw(frame);
    texture_mapping.reset();
    if (!options.no_texture_mapping) {
      const auto name = "CaptureHook_Texture_" + std::to_string(hooked) + "_" + std::to_string(map_id);
      auto mapping = objects.create_mapping(name, 4);
      if (!mapping) std::abort();
      texture_mapping = std::move(*mapping);
      auto v = texture_mapping->map(4);
      put_u32((*v)->bytes(), 0, handle);
    }
    auto b = hook.view->bytes();
    put_u32(b, 0, options.version_major);
    put_u32(b, 4, 8);
    put_u32(b, 8, options.capture_type);
    put_u32(b, 12, static_cast<std::uint32_t>(hooked));
    put_u32(b, 20, width);
    put_u32(b, 24, height);
    put_u32(b, 40, map_id);
    say("published " + std::to_string(width) + "x" + std::to_string(height) + " format " +
        std::to_string(format));
  };

  while (!quit) {
    while (XPending(dpy)) {
      XEvent event;
      XNextEvent(dpy, &event);
    }
    XFillRectangle(dpy, window, gc, 0, 0, 640, 480);
    if (hooked != window) XFillRectangle(dpy, hooked, gc, 0, 0, 640, 480);
    XFlush(dpy);

    if (state == State::Waiting && injected.value()->test()) {
      say("injected");
      if (!options.never_load) {
        hook.restart = std::move(*objects.create_event(named("CaptureHook_Restart", pid)));
        hook.stop = std::move(*objects.create_event(named("CaptureHook_Stop", pid)));
        hook.initialize = std::move(*objects.create_event(named("CaptureHook_Initialize", pid)));
        hook.ready = std::move(*objects.create_event(named("CaptureHook_HookReady", pid)));
        hook.exit = std::move(*objects.create_event(named("CaptureHook_Exit", pid)));
        hook.mutex1 = std::move(*objects.create_mutex(named("CaptureHook_TextureMutex1", pid)));
        hook.mutex2 = std::move(*objects.create_mutex(named("CaptureHook_TextureMutex2", pid)));
        hook.info = std::move(*objects.create_mapping(named("CaptureHook_HookInfo", pid), 648));
        hook.view = std::move(*hook.info->map(648));
        state = State::WaitInit;
        say("loaded");
      }
    } else if (state == State::Stopped && hook.restart->test()) {
      while (hook.ready->test()) {
      }
      state = State::WaitInit;
      say("restarted");
    } else if (state == State::WaitInit && hook.initialize->test()) {
      auto b = hook.view->bytes();
      std::string line = "initialized interval " + std::to_string(get_le(b, 56, 8)) + " version";
      for (int i = 64; i < 68; ++i) line += " " + std::to_string(b[i]);
      line += " offsets";
      for (int i = 0; i < 19; ++i) line += " " + std::to_string(get_le(b, 68 + 4 * i, 4));
      say(line);
      frame = 0;
      publish();
      state = State::Capturing;
    } else if (state == State::Capturing) {
      if (hook.stop->test()) {
        // A stopped hook leaves no frame signal behind for the next start to mistake.
        while (hook.ready->test()) {
        }
        texture_mapping.reset();
        texture.reset();
        state = State::Stopped;
        say("stopped");
      } else {
        ++frame;
        if (frame == options.exit_after) {
          say("exiting");
          break;
        }
        if (frame == options.unhook_after) {
          // The hook gives up on the game, which goes on running in its window.
          (void)hook.exit->set();
          texture_mapping.reset();
          texture.reset();
          state = State::Stopped;
          say("unhooked");
          continue;
        }
        if (frame == options.lose_texture_after) {
          texture_mapping.reset();
          say("lost texture");
        }
        if (frame == options.resize_after) {
          width += 64;
          height += 32;
          publish();
        }
        if (frame == options.format_after) {
          format = 28;
          publish();
        }
        texture->draw(frame);
        if (!options.never_ready) (void)hook.ready->set();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  XFreeGC(dpy, gc);
  XDestroyWindow(dpy, window);
  XCloseDisplay(dpy);
  say("bye");
  return 0;
}
