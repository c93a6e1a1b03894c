#include "platform/log.h"

#include <string>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace cvx::platform {

void append_log_line(std::string_view message) {
  try {
    const auto file = environment_variable("CORVALUMETRIX_LOG");
    if (!file) return;
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line += '\n';
    (void)append_to_file(path_from_text(*file), line);
  } catch (...) {
    // The log must never take its caller down.
  }
}

}  // namespace cvx::platform
