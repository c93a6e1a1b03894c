#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/link.h"
#include "app/program_end.h"
#include "app/road.h"
#include "app/tls_library.h"
#include "app/watch_road.h"
#include "gui/host_window.h"
#include "platform/video_platform.h"

int main(int argc, char** argv) {
  const int code = cvx::app::run_for_exit_code([&] {
    // Before any other thread or window library touches the display connection.
    cvx::platform::prepare_video_platform();
    // Before libcurl, the signaling connection or WebRTC start OpenSSL.
    cvx::app::init_tls_library();

    // Only opening app links from other programs depends on this; start-up goes on regardless.
    (void)cvx::app::register_url_protocol();

    cvx::app::Road road = cvx::app::choose_road(cvx::app::program_argument(argc, argv));
    return std::holds_alternative<cvx::app::WatchRoad>(road)
               ? cvx::app::run_watch_road(std::get<cvx::app::WatchRoad>(road).watch_page)
               : cvx::gui::run_host_window(std::move(std::get<cvx::app::HostRoad>(road).argument));
  });
  // Never a return: the static objects stay in place for any thread the ending could not wait for.
  cvx::app::end_program(code);
}
