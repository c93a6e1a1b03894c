#pragma once

namespace cvx::platform {

// Makes the media framework's plugins that the program uses known to it; called once, after the
// framework's initialisation. Where the plugins are installed with the system (Linux) the
// framework finds them itself and this does nothing; the Windows program carries them inside
// the executable and registers each here.
void register_media_plugins();

}  // namespace cvx::platform
