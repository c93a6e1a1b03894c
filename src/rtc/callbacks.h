#pragma once

#include <functional>
#include <string>

#include "core/channel.h"
#include "signaling/messages.h"

namespace cvx::rtc {

// Asks the video encoder for a keyframe. Thread-safe; must return at once.
using KeyframeCallback = std::function<void()>;

// (peer id, connected): a peer became connected, or a connected one was lost. Must return at once.
using PeerStateCallback = std::function<void(const std::string& peer_id, bool connected)>;

// The session's outgoing signaling queue; a send never waits and a closed queue drops silently.
using OutgoingSender = core::UnboundedSender<signaling::ClientMessage>;

}  // namespace cvx::rtc
