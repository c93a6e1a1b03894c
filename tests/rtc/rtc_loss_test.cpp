// End to end under packet loss: a Chromium viewer on a network that drops 3 % of all UDP packets
// asks for the lost video packets (NACK) and gets them again, so its picture keeps decoding.
//
// The loss needs a network of its own: the test runs itself again under `unshare -n`, where a
// DROP rule on the loopback's input touches no other test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser_harness.h"
#include "rtc/peer_connection.h"
#include "support/child_output.h"
#include "support/prerequisites.h"
#include "test_live.h"

namespace cvx::rtc {
namespace {

using namespace std::chrono_literals;
using testing::uint_member;

constexpr const char* kInsideVariable = "CVX_LOSSY_NETWORK";
constexpr const char* kDropRule = "INPUT -p udp -m statistic --mode random --probability 0.03 -j DROP";

std::int64_t int_member(const core::json::Value& object, std::string_view key) {
  if (const auto* members = object.as_object()) {
    for (const auto& [k, v] : *members) {
      const auto* i = k == key ? v.as_integer() : nullptr;
      if (i) return (i->negative ? -1 : 1) * static_cast<std::int64_t>(i->magnitude);
    }
  }
  return 0;
}

// The drop rule, from its creation until the scope ends, however the test leaves it.
class DropRule {
 public:
  DropRule() : added_(std::system(("iptables -w -A " + std::string(kDropRule)).c_str()) == 0) {}
  ~DropRule() {
    if (added_) (void)std::system(("iptables -w -D " + std::string(kDropRule)).c_str());
  }
  DropRule(const DropRule&) = delete;
  DropRule& operator=(const DropRule&) = delete;
  bool added() const { return added_; }

 private:
  bool added_;
};

struct Sample {
  std::uint64_t t_ms = 0;
  std::uint64_t frames = 0;
};

// Every second of the window (by the viewer driver's own clock) ends with more frames decoded than
// it began with. A machine too busy to report for a while counts from the next report on.
std::vector<std::string> stalled_seconds(const std::vector<Sample>& samples) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i].t_ms < samples[from].t_ms + 1000) continue;
    if (samples[i].frames <= samples[from].frames) {
      out.push_back(std::to_string(samples[from].t_ms) + "-" + std::to_string(samples[i].t_ms) +
                    " ms: " + std::to_string(samples[from].frames) + " frames");
    }
    from = i;
  }
  return out;
}

void run_under_loss() {
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  testing::TestLive live({});
  ASSERT_FALSE(live.viewer_url().empty());
  testing::Viewers viewer(live.viewer_url(), 1, "perdas", 1000000, 120);
  ASSERT_TRUE(viewer.wait_frames(0, 30)) << "the viewer never decoded before the loss";

  std::optional<core::json::Value> before, after;
  std::vector<Sample> samples;
  {
    const DropRule drop;
    ASSERT_TRUE(drop.added());
    before = viewer.last_stats(0);
    ASSERT_TRUE(before);
    const auto end = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < end) {
      if (auto stats = viewer.last_stats(0)) {
        const Sample s{uint_member(*stats, "t"), uint_member(*stats, "framesDecoded")};
        if (samples.empty() || s.t_ms != samples.back().t_ms) samples.push_back(s);
      }
      std::this_thread::sleep_for(50ms);
    }
    after = viewer.last_stats(0);
  }
  ASSERT_TRUE(after);

  // Chromium counts retransmitted packets only on a separate retransmission stream; resent on the
  // stream itself they show as packets that were dropped but never counted lost.
  EXPECT_GT(uint_member(*after, "nackSent"), uint_member(*before, "nackSent"));
  const auto received =
      uint_member(*after, "videoPacketsReceived") - uint_member(*before, "videoPacketsReceived");
  const auto lost = int_member(*after, "videoPacketsLost") - int_member(*before, "videoPacketsLost");
  EXPECT_GT(received, 500u);
  EXPECT_LT(lost * 100, static_cast<std::int64_t>(received))
      << lost << " of " << received << " lost: the network drops 3 %, the resends should leave under 1 %";
  std::uint64_t resent = 0;
  for (const auto& peer : collect_connected_peers(live.hub()))
    resent += peer->connection->nack_counts().resent;
  EXPECT_GT(resent, 0u);
  ASSERT_GE(samples.size(), 2u);
  EXPECT_GE(samples.back().t_ms - samples.front().t_ms, 5000u) << "too few reports from the viewer";
  const auto stalls = stalled_seconds(samples);
  EXPECT_TRUE(stalls.empty()) << "no frame decoded in " << stalls.size() << " second(s), first "
                              << stalls.front();
}

TEST(LossyNetwork, ViewerGetsLostPacketsAgainAndKeepsDecoding) {
  if (std::getenv(kInsideVariable)) {
    run_under_loss();
    return;
  }
  CVX_REQUIRE_PREREQUISITE(testing::browser_tools_available(),
                           "node, tools/node_modules or chromium missing");
  CVX_REQUIRE_PREREQUISITE(
      std::system(("unshare -n iptables -w -A " + std::string(kDropRule) + " >/dev/null 2>&1").c_str()) == 0,
      "needs a network namespace of its own with iptables (root, unshare, iptables)");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  testing::ChildProcess inside({"unshare", "-n", "env", std::string(kInsideVariable) + "=1", self,
                                "--gtest_filter=LossyNetwork.ViewerGetsLostPacketsAgainAndKeepsDecoding"},
                               false, true);
  std::string output;
  while (auto line = inside.read_line()) output += *line + "\n";
  const int status = inside.wait();
  EXPECT_EQ(status, 0) << test::child_test_output(output);
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << test::child_test_output(output);
}

}  // namespace
}  // namespace cvx::rtc
