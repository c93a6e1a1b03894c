// The hook host's system ports, apart from the protocol, so that the protocol links with other
// ports (the tests' fakes) where the system's are not wanted.
#include "media/game_hook.h"
#include "platform/paths.h"

namespace cvx::media {

GameHookPorts system_game_hook_ports(platform::IDesktop& desktop, platform::IClock& clock) {
  return GameHookPorts{platform::system_named_objects(),
                       platform::system_hook_processes(),
                       platform::system_hook_files(),
                       platform::system_shared_textures(),
                       desktop,
                       clock,
                       platform::local_app_data_dir(),
                       embedded_hook_files(),
                       OffsetsCache::process_wide()};
}

}  // namespace cvx::media
