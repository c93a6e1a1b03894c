#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "platform/linux/pulse_audio_mixer.h"
#include "platform/linux/pulse_audio_process.h"

namespace cvx::platform::linux_ {
namespace {

TEST(PulseAudioProcess, ParentPidFromStatText) {
  struct Case {
    const char* stat;
    std::optional<std::uint32_t> parent;
  };
  for (const Case& c : {
           Case{"123 (paplay) S 45 123 45 0 -1", 45},
           Case{"123 (my (odd) name) R 7 1 1", 7},
           Case{"9 (a) b) Z 1 9", 1},
           Case{"123 paplay S 45", std::nullopt},
           Case{"123 (x) S", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(parent_pid_from_stat(c.stat), c.parent) << c.stat;
  }
  // This process is its parent's child, as /proc tells.
  EXPECT_EQ(parent_pid(static_cast<std::uint32_t>(getpid())), static_cast<std::uint32_t>(getppid()));
}

TEST(PulseAudioProcess, TreeMembershipWalksUpToTheRoot) {
  // 1 ← 10 ← 20 ← 30; 40 is a sibling branch under 1; 50 loops onto itself through 60.
  const std::map<std::uint32_t, std::uint32_t> parents = {{10, 1}, {20, 10}, {30, 20},
                                                          {40, 1}, {50, 60}, {60, 50}};
  auto parent_of = [&](std::uint32_t pid) -> std::optional<std::uint32_t> {
    auto it = parents.find(pid);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    std::uint32_t pid, root;
    bool inside;
  };
  for (const Case& c : {Case{10, 10, true}, Case{30, 10, true}, Case{20, 20, true}, Case{40, 10, false},
                        Case{10, 30, false}, Case{99, 10, false}, Case{50, 10, false}, Case{30, 0, false}}) {
    EXPECT_EQ(in_process_tree(c.pid, c.root, parent_of), c.inside) << c.pid << " under " << c.root;
  }
}

TEST(PulseAudioMixer, WaitsForTheSlowestSourceUnlessItFellSilent) {
  PcmMixer mixer(/*max_lead_frames=*/100, /*max_backlog_frames=*/1000);
  EXPECT_EQ(mixer.ready_frames(), 0u);
  mixer.add_source(1);
  mixer.add_source(2);
  mixer.push(1, std::vector<std::int16_t>(2 * 60, 1000));
  EXPECT_EQ(mixer.ready_frames(), 0u);  // source 2 has nothing yet
  mixer.push(2, std::vector<std::int16_t>(2 * 20, 30000));
  EXPECT_EQ(mixer.ready_frames(), 20u);

  std::vector<std::int16_t> out;
  mixer.mix(20, out);
  ASSERT_EQ(out.size(), 40u);
  EXPECT_EQ(out.front(), 31000);
  // Sums saturate instead of wrapping.
  mixer.push(2, std::vector<std::int16_t>(2 * 10, 32000));
  mixer.mix(10, out);
  EXPECT_EQ(out.front(), 32767);

  // Source 1 is 100 frames ahead of the silent source 2: the mix goes on, zeros for source 2.
  mixer.push(1, std::vector<std::int16_t>(2 * 70, 5));
  EXPECT_EQ(mixer.ready_frames(), 100u);
  mixer.mix(100, out);
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[2 * 99], 5);

  // A removed source no longer holds the mix back; unknown sources and odd samples are ignored.
  mixer.push(1, std::vector<std::int16_t>(2 * 5 + 1, 3));
  mixer.push(7, std::vector<std::int16_t>(2 * 50, 3));
  EXPECT_EQ(mixer.ready_frames(), 0u);
  mixer.remove_source(2);
  EXPECT_EQ(mixer.ready_frames(), 5u);
}

TEST(PulseAudioMixer, KeepsOnlyTheNewestBacklogPerSource) {
  PcmMixer mixer(/*max_lead_frames=*/10000, /*max_backlog_frames=*/50);
  mixer.add_source(3);
  std::vector<std::int16_t> ramp(2 * 80);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i);
  mixer.push(3, ramp);
  EXPECT_EQ(mixer.ready_frames(), 50u);
  std::vector<std::int16_t> out;
  mixer.mix(50, out);
  EXPECT_EQ(out.front(), 2 * 30);
  mixer.push_silence(3, 500);
  EXPECT_EQ(mixer.ready_frames(), 50u);
}

}  // namespace
}  // namespace cvx::platform::linux_
