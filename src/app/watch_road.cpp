#include "app/watch_road.h"

#include <fmt/core.h>

#include "app/watch_window.h"
#include "platform/log.h"
#include "platform/message_box.h"

namespace cvx::app {

int run_watch_road(const std::string& watch_page) {
  auto opened = open_watch_window(watch_page);
  if (opened) return *opened;
  const std::string failure = opened.error().with_causes();
  platform::append_log_line(fmt::format("viewer: {}", failure));
  platform::show_warning_message("Corvalumetrix", fmt::format("Não deu para abrir a live: {}", failure));
  return 0;
}

}  // namespace cvx::app
