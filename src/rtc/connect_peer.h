#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/failure.h"
#include "rtc/rtc_hub.h"

namespace cvx::rtc {

// Builds the peer connection for `peer_id` (closing an older one of that id first), queues its
// offer and registers it in the hub. The relay "sfu" gets one offer carrying its candidates.
boost::asio::awaitable<core::Result<void>> connect_peer(std::shared_ptr<RtcHub> hub, std::string peer_id);

}  // namespace cvx::rtc
