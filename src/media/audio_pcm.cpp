/*
 * Keeps a bounded FIFO of 16-bit samples. push_pcm and push_silence append at the back, then
 * trim_to_bound drops the oldest samples past kPcmQueueBound. pop_pcm_frame drains one fixed-size
 * frame from the front and zero-pads it when the queue runs short.
 */
#include "media/audio_pcm.h"

#include <algorithm>

namespace cvx::media {

namespace {

void trim_to_bound(PcmQueue& queue) {
  if (queue.size() > kPcmQueueBound) {
    // For example, with 9000 samples queued and 1920 pushed there are 10920, which is 1320 over
    // 9600, so the 1320 oldest samples go.
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - kPcmQueueBound));
  }
}

}  // namespace

void push_pcm(PcmQueue& queue, std::span<const std::int16_t> samples) {
  // Only the newest samples can survive the bound; don't copy the rest in first.
  if (samples.size() > kPcmQueueBound) samples = samples.last(kPcmQueueBound);
  queue.insert(queue.end(), samples.begin(), samples.end());
  trim_to_bound(queue);
}

void push_silence(PcmQueue& queue, std::size_t count) {
  count = std::min(count, kPcmQueueBound);
  queue.insert(queue.end(), count, std::int16_t{0});
  trim_to_bound(queue);
}

PcmFrame pop_pcm_frame(PcmQueue& queue) {
  PcmFrame frame{};
  // A queue of 500 samples gives a frame of 500 samples followed by 1420 zeros.
  const std::size_t taken = std::min(queue.size(), kPcmFrameSamples);
  std::copy_n(queue.begin(), taken, frame.begin());
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(taken));
  return frame;
}

}  // namespace cvx::media
