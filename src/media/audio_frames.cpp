/*
 * Times the audio thread's PCM queue. Each push moves end_, the instant the queued samples finish
 * playing. take pops every whole frame at once, or makes up frames when deadline_ passes. Each
 * frame is stamped with its first sample's instant, found by going back from end_ by the queued
 * length.
 */
#include "media/audio_frames.h"

namespace cvx::media {

namespace {

using platform::Clock;

constexpr std::uint64_t kFramesPerSecond = 48000;
constexpr std::size_t kChannels = 2;

// How long `samples` interleaved samples play.
Clock::duration play_time(std::size_t samples) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(samples / kChannels * 1'000'000'000ULL / kFramesPerSecond));
}

}  // namespace

AudioFrames::AudioFrames(Clock::time_point start) : deadline_(start + kAudioFrameDuration) {}

void AudioFrames::push(std::span<const std::int16_t> samples, std::optional<Clock::time_point> played,
                       Clock::time_point now) {
  push_pcm(queue_, samples);
  queued(samples.size(), played, now);
}

void AudioFrames::push_silence(std::size_t samples, std::optional<Clock::time_point> played,
                               Clock::time_point now) {
  media::push_silence(queue_, samples);
  queued(samples, played, now);
}

void AudioFrames::queued(std::size_t added, std::optional<Clock::time_point> played, Clock::time_point now) {
  if (added == 0) return;
  // Where these samples end by the system's instant, or, without one, now.
  const Clock::time_point end = played ? *played + play_time(added) : now;
  // Counted on from the samples before while the instant agrees: counting does not waver.
  const auto counted = end_ ? std::optional(*end_ + play_time(added)) : std::nullopt;
  // With end_ at 100 ms and 960 samples reported as played at 105 ms, end is 115 and counted is
  // 110. The 5 ms gap is within 10 ms, so end_ becomes 110.
  end_ = counted && end - *counted <= kAudioInstantTolerance && *counted - end <= kAudioInstantTolerance
             ? *counted
             : end;
}

TimedPcmFrame AudioFrames::pop(Clock::time_point due) {
  TimedPcmFrame frame{{}, {}};
  if (!queue_.empty()) {
    // The first queued sample's instant: where the queue ends, less how long it plays.
    frame.captured = *end_ - play_time(queue_.size());
  } else {
    // With nothing queued, the frame continues from the last one, or on the first frame starts 20
    // ms before it is due.
    frame.captured = next_captured_.value_or(due - kAudioFrameDuration);
  }
  frame.samples = pop_pcm_frame(queue_);
  next_captured_ = frame.captured + kAudioFrameDuration;
  return frame;
}

void AudioFrames::take(Clock::time_point now, std::vector<TimedPcmFrame>& out) {
  out.clear();
  if (queue_.size() >= kPcmFrameSamples) {
    while (queue_.size() >= kPcmFrameSamples) out.push_back(pop(now));
    // After a burst the next made-up frame waits a frame plus the late allowance, 40 ms from now.
    deadline_ = now + kAudioFrameDuration + kAudioLateDelivery;
  }
  // One frame per missed deadline, each stamped as due at that deadline.
  while (now >= deadline_) {
    out.push_back(pop(deadline_));
    deadline_ += kAudioFrameDuration;
  }
}

}  // namespace cvx::media
