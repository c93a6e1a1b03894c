/*
 * Reads the Windows build number from its raw text and parses it; 0 stands for missing or
 * malformed text.
 */
#include "platform/build_number.h"

#include <limits>

#include "core/utf8.h"

namespace cvx::platform {

std::uint32_t parse_build_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The check after each digit keeps the value small, so "4294967296" gives 0.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t read_windows_build_number() {
  const auto value = read_build_number_value();
  if (!value) return 0;
  return parse_build_number(core::utf16_to_utf8(*value));
}

}  // namespace cvx::platform
