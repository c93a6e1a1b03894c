#include "platform/media_plugins.h"

namespace cvx::platform {

// GStreamer's registry finds the system's plugins.
void register_media_plugins() {}

}  // namespace cvx::platform
