// Which header extensions an answer took, section by section.
#include "rtc/sdp_extensions.h"

#include <gtest/gtest.h>

#include <string>

namespace cvx::rtc {
namespace {

constexpr const char* kUri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

TEST(SdpExtensions, AnExtensionCountsWhereTheMediasFirstSectionOrTheSessionMapsIt) {
  const std::string session = "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  const std::string video = "m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=mid:0\r\n";
  const std::string audio = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:1\r\n";
  const std::string mapped = std::string("a=extmap:4 ") + kUri + "\r\n";
  struct Case {
    const char* name;
    std::string sdp;
    bool mapped;
  };
  const Case cases[] = {
      {"in the video section", session + video + mapped + audio, true},
      {"with a direction and attributes", session + video + "a=extmap:4/recvonly " + kUri + " x\r\n" + audio,
       true},
      {"at session level", session + mapped + video + audio, true},
      {"with line feeds alone", "v=0\nm=video 9 RTP/AVP 102\na=extmap:4 " + std::string(kUri) + "\n", true},
      {"not at all", session + video + audio, false},
      {"only in the audio section", session + video + audio + mapped, false},
      {"only in a second video section", session + video + audio + video + mapped, false},
      {"another extension that starts alike", session + video + "a=extmap:4 " + kUri + "-2\r\n", false},
      {"no video section", session + mapped + audio, false},
      {"a section named alike", session + "m=videox 9 RTP/AVP 102\r\n" + mapped, false},
  };
  for (const Case& c : cases) EXPECT_EQ(maps_header_extension(c.sdp, "video", kUri), c.mapped) << c.name;
}

}  // namespace
}  // namespace cvx::rtc
