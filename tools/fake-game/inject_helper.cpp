// Stands in for the injector: checks its three arguments and "loads the hook" by setting the
// event the game stand-in waits on. FAKE_INJECT_EXIT makes it fail with that code instead.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/named_objects.h"
#include "platform/paths.h"
#include "platform/process.h"

int main() {
  if (const char* code = std::getenv("FAKE_INJECT_EXIT")) return std::atoi(code);
  // The arguments as the system gives them (on Windows the UTF-16 command line, as the real
  // injector reads it), not in the narrow code page.
  const auto arguments = cvx::platform::own_arguments();
  if (!arguments || arguments->size() != 3 || (*arguments)[1] != "1") return 10;
  const auto hook = cvx::platform::path_from_text((*arguments)[0]);
  if (!hook.is_absolute() || !std::filesystem::is_regular_file(hook)) return 11;
  auto event = cvx::platform::system_named_objects().open_event("FakeGameInject" + (*arguments)[2]);
  if (!event) return 12;
  return event->set() ? 0 : 13;
}
