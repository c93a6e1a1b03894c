// Stands in for the injector: checks its three arguments and "loads the hook" by setting the
// event the game stand-in waits on. FAKE_INJECT_EXIT makes it fail with that code instead.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/named_objects.h"

int main(int argc, char** argv) {
  if (const char* code = std::getenv("FAKE_INJECT_EXIT")) return std::atoi(code);
  if (argc != 4 || std::string(argv[2]) != "1") return 10;
  const std::filesystem::path hook(argv[1]);
  if (!hook.is_absolute() || !std::filesystem::is_regular_file(hook)) return 11;
  auto event = cvx::platform::system_named_objects().open_event(std::string("FakeGameInject") + argv[3]);
  if (!event) return 12;
  return event->set() ? 0 : 13;
}
