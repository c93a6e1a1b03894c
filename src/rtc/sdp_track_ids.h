#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cvx::rtc {

// webrtcbin names tracks after its transceivers: gives the track of the n-th media section
// the n-th id in its "a=msid:<stream> …" and "a=ssrc:<n> msid:<stream> …" lines.
std::string rewrite_track_ids(std::string_view sdp, std::string_view stream_id,
                              const std::vector<std::string>& track_ids);

}  // namespace cvx::rtc
