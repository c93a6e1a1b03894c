/*
 * Keeps Xlib errors from ending the process: one process-wide handler records errors per
 * connection, and XErrorTrap scopes them by request serial. A trap notes the next request serial
 * and raises a per-display counter, and the handler stores errors only while that counter is
 * nonzero. Both error() and the destructor call XSync first, so errors from the trap's requests
 * have arrived before entries at or after the noted serial are examined. One mutex guards the
 * shared maps across threads.
 */
#include "platform/linux/x11_errors.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace cvx::platform::linux_ {

namespace {

struct RecordedError {
  unsigned long serial;
  int code;
  std::string text;
};

std::mutex g_mutex;
std::map<Display*, std::vector<RecordedError>>& errors_by_display() {
  static std::map<Display*, std::vector<RecordedError>> errors;
  return errors;
}
std::map<Display*, int>& traps_by_display() {
  static std::map<Display*, int> traps;
  return traps;
}

int record_error(Display* display, XErrorEvent* event) {
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::lock_guard lock(g_mutex);
  // Only displays with a trap keep their errors; others are dropped, never fatal.
  if (traps_by_display().count(display) == 0) return 0;
  auto& list = errors_by_display()[display];
  // At most 64 errors are kept per display; later ones are dropped until a trap's end clears the
  // list.
  if (list.size() < 64) list.push_back({event->serial, event->error_code, text});
  return 0;
}

}  // namespace

void prepare_x_threads() {
  static std::once_flag once;
  std::call_once(once, [] {
    // XInitThreads must come before other Xlib calls, which is why opening a display goes through
    // here.
    XInitThreads();
    XSetErrorHandler(record_error);
  });
}

void DisplayCloser::operator()(Display* d) const {
  if (!d) return;
  {
    std::lock_guard lock(g_mutex);
    errors_by_display().erase(d);
    traps_by_display().erase(d);
  }
  XCloseDisplay(d);
}

DisplayPtr open_x_display(const char* name) {
  prepare_x_threads();
  return DisplayPtr(XOpenDisplay(name));
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), first_serial_(NextRequest(display)) {
  std::lock_guard lock(g_mutex);
  ++traps_by_display()[display_];
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  std::lock_guard lock(g_mutex);
  auto& list = errors_by_display()[display_];
  // Removes errors from this trap's first request onward, including those of traps nested inside
  // it; earlier errors stay for an enclosing trap.
  std::erase_if(list, [&](const RecordedError& e) { return e.serial >= first_serial_; });
  if (--traps_by_display()[display_] == 0) {
    traps_by_display().erase(display_);
    errors_by_display().erase(display_);
  }
}

std::optional<PlatformError> XErrorTrap::error() {
  XSync(display_, False);
  std::lock_guard lock(g_mutex);
  for (const auto& e : errors_by_display()[display_]) {
    if (e.serial >= first_serial_) return PlatformError{e.code, e.text};
  }
  return std::nullopt;
}

}  // namespace cvx::platform::linux_
