/*
 * Scans SDP line by line, tracking whether it is at session level or inside the first media
 * section of the wanted kind, and looks for extmap lines naming the URI.
 */
#include "rtc/sdp_extensions.h"

namespace cvx::rtc {

namespace {

// The extension URI of an "a=extmap:" line's value ("<id>[/<direction>] <uri> [<attributes>]").
std::string_view extmap_uri(std::string_view value) {
  const auto space = value.find(' ');
  // A value with no space yields no URI.
  if (space == std::string_view::npos) return {};
  value.remove_prefix(space + 1);
  return value.substr(0, value.find(' '));
}

}  // namespace

bool maps_header_extension(std::string_view sdp, std::string_view media, std::string_view uri) {
  bool at_session_level = true, in_section = false, section_seen = false, mapped_for_session = false;
  while (!sdp.empty()) {
    const auto end = sdp.find('\n');
    std::string_view line = sdp.substr(0, end);
    sdp.remove_prefix(end == std::string_view::npos ? sdp.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("m=")) {
      // A new m= line after the wanted section ends the scan, so later sections of that kind are
      // ignored.
      if (in_section) break;  // only the first section of that kind counts
      at_session_level = false;
      const std::string_view kind =
          line.substr(2, line.find(' ') == std::string_view::npos ? 0 : line.find(' ') - 2);
      in_section = kind == media;
      section_seen = section_seen || in_section;
      continue;
    }
    if (!line.starts_with("a=extmap:") || extmap_uri(line.substr(9)) != uri) continue;
    if (in_section) return true;
    if (at_session_level) mapped_for_session = true;
  }
  // A session-level mapping counts only if a section of the wanted kind exists.
  return section_seen && mapped_for_session;
}

}  // namespace cvx::rtc
