/*
 * Copies SDP line by line, keeping each line's own ending, and counts m= lines to know the current
 * section. In section n, the track part of msid and ssrc msid lines for the given stream is
 * replaced by track_ids[n].
 */
#include "rtc/sdp_track_ids.h"

namespace cvx::rtc {

std::string rewrite_track_ids(std::string_view sdp, std::string_view stream_id,
                              const std::vector<std::string>& track_ids) {
  std::string out;
  out.reserve(sdp.size());
  // Stays -1 until the first m= line, so session-level lines are never rewritten.
  int section = -1;
  const std::string msid_prefix = "a=msid:" + std::string(stream_id) + " ";
  const std::string ssrc_marker = " msid:" + std::string(stream_id) + " ";
  std::size_t pos = 0;
  while (pos < sdp.size()) {
    std::size_t end = sdp.find('\n', pos);
    end = end == std::string_view::npos ? sdp.size() : end + 1;
    std::string_view line = sdp.substr(pos, end - pos);
    pos = end;
    std::string_view ending;
    if (line.ends_with("\r\n")) {
      ending = "\r\n";
    } else if (line.ends_with("\n")) {
      ending = "\n";
    }
    const std::string_view body = line.substr(0, line.size() - ending.size());
    if (body.starts_with("m=")) ++section;
    // Sections past the end of track_ids are copied unchanged.
    const bool has_track = section >= 0 && static_cast<std::size_t>(section) < track_ids.size();
    if (has_track && body.starts_with(msid_prefix)) {
      // Everything after the stream id is replaced: with id "v", "a=msid:s t0" becomes "a=msid:s
      // v".
      out += msid_prefix;
      out += track_ids[section];
      out += ending;
      continue;
    }
    if (has_track && body.starts_with("a=ssrc:")) {
      const std::size_t marker = body.find(ssrc_marker);
      if (marker != std::string_view::npos) {
        // Keeps the ssrc number and the attribute up to the stream id; the rest of the line is
        // replaced.
        out += body.substr(0, marker + ssrc_marker.size());
        out += track_ids[section];
        out += ending;
        continue;
      }
    }
    // Lines that do not match are copied verbatim, ending included.
    out += line;
  }
  return out;
}

}  // namespace cvx::rtc
