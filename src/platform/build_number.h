#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cvx::platform {

// The raw CurrentBuildNumber text of the running Windows (its UTF-16 code units up to the
// first NUL), or nothing when the system has no such value or it cannot be read.
std::optional<std::u16string> read_build_number_value();

// Parses a build number: an optional "+", then one or more ASCII digits and nothing else
// (no spaces are trimmed), at most 4294967295. Anything else gives 0, "unknown".
std::uint32_t parse_build_number(std::string_view text);

// The running Windows' build number, read afresh on each call; 0 when unknown (always on Linux).
std::uint32_t read_windows_build_number();

}  // namespace cvx::platform
