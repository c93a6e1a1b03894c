#pragma once

#include <string>

namespace cvx::app {

// Runs the watch window on the watch page until it closes. When it cannot be opened, writes
// the failure to the diagnostic log, shows it in a warning box and ends normally: the exit
// code is 0 either way.
int run_watch_road(const std::string& watch_page);

}  // namespace cvx::app
