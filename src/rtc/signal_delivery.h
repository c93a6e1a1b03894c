#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/failure.h"
#include "rtc/rtc_hub.h"
#include "signaling/messages.h"

namespace cvx::rtc {

// Applies one answer or remote candidate to the peer's connection. An unknown peer id is no error.
boost::asio::awaitable<core::Result<void>> deliver_signal(std::shared_ptr<RtcHub> hub, std::string peer_id,
                                                          signaling::SignalData data);

// Receives the event-log line of a failed delivery; the session writes it into LiveStatus.
using SignalErrorSink = std::function<void(std::string line)>;

// The delivery task: runs deliver_signal on the hub's runtime, never awaited; a failure becomes
// one line "signaling de {peer}: {error with causes}".
void spawn_signal_delivery(std::shared_ptr<RtcHub> hub, std::string peer_id, signaling::SignalData data,
                           SignalErrorSink report);

}  // namespace cvx::rtc
