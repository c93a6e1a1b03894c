/*
 * Tests the PcmQueue helpers. A queue keeps only the newest kPcmQueueBound samples, whether they
 * are pushed at once or piece by piece, and push_silence appends zeros that evict the oldest.
 * pop_pcm_frame removes one 1920-sample frame, padding with zeros when fewer are queued.
 */
#include "media/audio_pcm.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace cvx::media {
namespace {

std::vector<std::int16_t> ramp(std::size_t count, std::int16_t first = 1) {
  std::vector<std::int16_t> samples(count);
  std::iota(samples.begin(), samples.end(), first);
  return samples;
}

TEST(PcmQueue, KeepsOnlyTheNewestBoundOfSamples) {
  // 15000 samples at once leave the newest 9600; so do many small pushes.
  PcmQueue at_once;
  const auto samples = ramp(15000);
  push_pcm(at_once, samples);
  ASSERT_EQ(at_once.size(), kPcmQueueBound);
  EXPECT_EQ(at_once.front(), samples[15000 - 9600]);
  EXPECT_EQ(at_once.back(), samples.back());

  PcmQueue piecewise;
  for (std::size_t i = 0; i < samples.size(); i += 1000) {
    // Fifteen pushes of 1000 samples; the final subspan is clamped to what remains.
    push_pcm(piecewise, std::span(samples).subspan(i, std::min<std::size_t>(1000, samples.size() - i)));
  }
  EXPECT_EQ(piecewise, at_once);

  // 100 zeros push out the 100 oldest samples, so the front moves on by 100.
  push_silence(piecewise, 100);
  ASSERT_EQ(piecewise.size(), kPcmQueueBound);
  EXPECT_EQ(piecewise.front(), samples[15000 - 9600 + 100]);
  EXPECT_EQ(piecewise.back(), 0);
}

TEST(PcmQueue, PopsOneFrameZeroPadded) {
  struct Case {
    std::size_t queued;
    std::size_t left_after;
  };
  // The cases are an empty queue (an all-zero frame), 500 samples (500 then zeros), exactly one
  // frame (empty afterwards), and 5000 samples (3080 left).
  for (const Case& c : {Case{0, 0}, Case{500, 0}, Case{1920, 0}, Case{5000, 5000 - 1920}}) {
    SCOPED_TRACE(c.queued);
    PcmQueue queue;
    const auto samples = ramp(c.queued);
    push_pcm(queue, samples);
    const PcmFrame frame = pop_pcm_frame(queue);
    EXPECT_EQ(queue.size(), c.left_after);
    for (std::size_t i = 0; i < frame.size(); ++i) {
      const std::int16_t expected = i < c.queued ? samples[i] : 0;
      ASSERT_EQ(frame[i], expected) << "sample " << i;
    }
    if (c.left_after > 0) {
      // The next frame starts right after the 1920 samples just popped.
      EXPECT_EQ(queue.front(), samples[1920]);
    }
  }
}

}  // namespace
}  // namespace cvx::media
