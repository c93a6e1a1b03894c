#pragma once

// Mixes the monitor streams of several sink inputs into one stereo stream. Each source delivers
// at its own pace; the mix waits for the slowest source, but not for one that has fallen silent.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

namespace cvx::platform::linux_ {

class PcmMixer {
 public:
  static constexpr std::size_t kChannels = 2;

  // `max_lead_frames`: once any source has this much waiting, the mix goes ahead and the sources
  // that are behind count as silent. `max_backlog_frames`: the most one source keeps.
  // `prime_frames`: when sound starts after a time without sources, nothing is handed out until
  // this much has come, so that the bursts in which the server delivers don't leave the
  // consumer's steady pace without samples.
  PcmMixer(std::size_t max_lead_frames, std::size_t max_backlog_frames, std::size_t prime_frames = 0)
      : max_lead_frames_(max_lead_frames),
        max_backlog_frames_(max_backlog_frames),
        prime_frames_(prime_frames) {}

  void add_source(std::uint32_t id);
  void remove_source(std::uint32_t id);
  bool has_source(std::uint32_t id) const { return sources_.contains(id); }
  std::size_t source_count() const { return sources_.size(); }

  // Interleaved stereo samples; an odd trailing sample is dropped. Unknown sources are ignored.
  void push(std::uint32_t id, std::span<const std::int16_t> samples);
  void push_silence(std::uint32_t id, std::size_t frames);

  // Frames that can be mixed now.
  std::size_t ready_frames();
  // The frames of the source that holds the most.
  std::size_t most_queued_frames() const;
  // Takes `frames` frames from every source (zeros where a source has less) and sums them,
  // saturating; `out` receives frames × 2 samples.
  void mix(std::size_t frames, std::vector<std::int16_t>& out);

 private:
  void trim(std::deque<std::int16_t>& queue) const;

  std::size_t max_lead_frames_;
  std::size_t max_backlog_frames_;
  std::size_t prime_frames_;
  bool primed_ = false;
  std::map<std::uint32_t, std::deque<std::int16_t>> sources_;
};

}  // namespace cvx::platform::linux_
