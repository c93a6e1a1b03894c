#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <X11/Xlib.h>

#include "platform/platform_error.h"

namespace cvx::platform::linux_ {

struct DisplayCloser {
  void operator()(Display* d) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// XInitThreads and the process-wide error handler, once; open_x_display calls it too.
void prepare_x_threads();

// Opens a connection for the calling thread. The first call makes Xlib thread-safe and
// installs the process-wide error handler, which records errors instead of exiting.
DisplayPtr open_x_display(const char* name = nullptr);

// Catches the X errors of the requests made while it lives: a window that vanished between two
// calls is an everyday event, not a reason to end the process.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Syncs with the server and returns the first error of this trap's requests, if any.
  std::optional<PlatformError> error();

 private:
  Display* display_;
  unsigned long first_serial_;
};

}  // namespace cvx::platform::linux_
