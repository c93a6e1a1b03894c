#include "gui/ellipsize.h"

namespace cvx::gui {

namespace {
// Counting this way keeps the cut on a character boundary even in ill-formed text.
bool starts_character(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}
}  // namespace

std::string ellipsize(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (char byte : text) count += starts_character(byte) ? 1 : 0;
  if (count <= n) return std::string(text);
  if (n == 0) return {};
  std::size_t kept = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    if (starts_character(text[end])) {
      if (kept == n - 1) break;
      ++kept;
    }
  }
  std::string out(text.substr(0, end));
  out += "…";
  return out;
}

}  // namespace cvx::gui
