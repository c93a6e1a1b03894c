#include "app/update_status.h"

namespace cvx::app {

void set_update_status(SharedUpdateStatus& status, GuiContext& gui, UpdateState state,
                       std::uint32_t version) {
  {
    std::lock_guard lock(status.mutex);
    status.value = UpdateStatus{state, version};
  }
  gui.request_repaint();
}

}  // namespace cvx::app
