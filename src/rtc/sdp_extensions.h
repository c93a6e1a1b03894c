#pragma once

#include <string_view>

namespace cvx::rtc {

// Whether `sdp` maps the header extension `uri` ("a=extmap:<id>[/<direction>] <uri> …") for its first
// media section of kind `media` ("video"), in that section or at session level. An answer maps only
// the extensions of the offer it accepted.
bool maps_header_extension(std::string_view sdp, std::string_view media, std::string_view uri);

}  // namespace cvx::rtc
