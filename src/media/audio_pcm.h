#pragma once

// The sample queue between sound capture and Opus encoding.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

namespace cvx::media {

// Interleaved left/right samples of one 20 ms frame at 48 kHz.
inline constexpr std::size_t kPcmFrameSamples = 1920;
// Five frames (100 ms): the most the queue keeps, so capture never runs far ahead of encoding.
inline constexpr std::size_t kPcmQueueBound = 5 * kPcmFrameSamples;

using PcmQueue = std::deque<std::int16_t>;
using PcmFrame = std::array<std::int16_t, kPcmFrameSamples>;

// Appends at the back, then drops the oldest samples beyond the bound.
void push_pcm(PcmQueue& queue, std::span<const std::int16_t> samples);
// Appends `count` zero samples, with the same bound.
void push_silence(PcmQueue& queue, std::size_t count);
// Takes up to one frame from the front; the rest of the frame is zeros.
PcmFrame pop_pcm_frame(PcmQueue& queue);

}  // namespace cvx::media
