#pragma once

#include <cstdint>
#include <mutex>

namespace cvx::app {

enum class UpdateState : std::uint32_t {
  Checking = 0,  // looking for a release
  Updating = 1,  // `version` is installed and the program is restarting
  Done = 2,      // no update going on
  // An install failed and could not put the old executable back: the program runs on, but cannot
  // start again until it is installed again.
  MustReinstall = 3,
};

struct UpdateStatus {
  UpdateState state = UpdateState::Done;
  std::uint32_t version = 0;

  bool operator==(const UpdateStatus&) const = default;
};

// Shared by the update thread (writer) and the host window (reader, once per frame).
struct SharedUpdateStatus {
  mutable std::mutex mutex;
  UpdateStatus value;

  UpdateStatus get() const {
    std::lock_guard lock(mutex);
    return value;
  }
};

// What the update thread may ask of the host window; callable from any thread.
class GuiContext {
 public:
  virtual ~GuiContext() = default;
  virtual void request_repaint() = 0;
  // Closes the main window as if the user had closed it.
  virtual void request_close() = 0;
};

// Stores the status under its mutex, then asks the window to repaint.
void set_update_status(SharedUpdateStatus& status, GuiContext& gui, UpdateState state, std::uint32_t version);

}  // namespace cvx::app
