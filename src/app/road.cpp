#include "app/road.h"

#include <utility>

#include "app/link.h"
#include "core/utf8.h"
#include "platform/process.h"

namespace cvx::app {

Road choose_road(std::optional<std::string> argument) {
  if (argument) {
    if (auto page = parse_watch_link(*argument)) return WatchRoad{std::move(*page)};
  }
  return HostRoad{std::move(argument)};
}

std::optional<std::string> first_argument(int argc, const char* const* argv) {
  if (argc < 2 || !argv[1]) return std::nullopt;
  return core::decode_utf8_lossy(argv[1]);
}

std::optional<std::string> program_argument(int argc, const char* const* argv) {
  auto arguments = platform::own_arguments();
  if (!arguments) return first_argument(argc, argv);
  if (arguments->empty()) return std::nullopt;
  return core::decode_utf8_lossy(arguments->front());
}

}  // namespace cvx::app
