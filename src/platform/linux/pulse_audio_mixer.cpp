#include "platform/linux/pulse_audio_mixer.h"

#include <algorithm>
#include <limits>

namespace cvx::platform::linux_ {

void PcmMixer::add_source(std::uint32_t id) {
  sources_.try_emplace(id);
}

void PcmMixer::remove_source(std::uint32_t id) {
  sources_.erase(id);
  if (sources_.empty()) primed_ = false;
}

void PcmMixer::push(std::uint32_t id, std::span<const std::int16_t> samples) {
  auto it = sources_.find(id);
  if (it == sources_.end()) return;
  samples = samples.first(samples.size() - samples.size() % kChannels);
  it->second.insert(it->second.end(), samples.begin(), samples.end());
  trim(it->second);
}

void PcmMixer::push_silence(std::uint32_t id, std::size_t frames) {
  auto it = sources_.find(id);
  if (it == sources_.end()) return;
  frames = std::min(frames, max_backlog_frames_);
  it->second.insert(it->second.end(), frames * kChannels, std::int16_t{0});
  trim(it->second);
}

std::size_t PcmMixer::ready_frames() {
  if (sources_.empty()) return 0;
  std::size_t least = std::numeric_limits<std::size_t>::max();
  std::size_t most = 0;
  for (const auto& [id, queue] : sources_) {
    least = std::min(least, queue.size() / kChannels);
    most = std::max(most, queue.size() / kChannels);
  }
  if (!primed_) {
    if (most < prime_frames_) return 0;
    primed_ = true;
  }
  return most >= max_lead_frames_ ? most : least;
}

std::size_t PcmMixer::most_queued_frames() const {
  std::size_t most = 0;
  for (const auto& [id, queue] : sources_) most = std::max(most, queue.size() / kChannels);
  return most;
}

void PcmMixer::mix(std::size_t frames, std::vector<std::int16_t>& out) {
  const std::size_t samples = frames * kChannels;
  std::vector<std::int32_t> sum(samples, 0);
  for (auto& [id, queue] : sources_) {
    const std::size_t taken = std::min(samples, queue.size());
    for (std::size_t i = 0; i < taken; ++i) sum[i] += queue[i];
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  out.resize(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    out[i] = static_cast<std::int16_t>(std::clamp<std::int32_t>(
        sum[i], std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
  }
}

void PcmMixer::trim(std::deque<std::int16_t>& queue) const {
  const std::size_t bound = max_backlog_frames_ * kChannels;
  if (queue.size() > bound) {
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - bound));
  }
}

}  // namespace cvx::platform::linux_
