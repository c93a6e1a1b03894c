#pragma once

// The audio thread: captures the sound of one process tree (or of everything but one process
// tree) and turns it into 20 ms Opus packets on a steady 20 ms grid.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/failure.h"
#include "core/thread_registry.h"
#include "media/audio_encoder.h"
#include "media/audio_frames.h"
#include "media/media_records.h"
#include "platform/audio_capture.h"
#include "platform/clock.h"

namespace cvx::media {

inline constexpr std::chrono::seconds kAudioActivationWait{5};
inline constexpr std::chrono::milliseconds kAudioEventWait{10};
inline constexpr std::size_t kOpusPacketBufferBytes = 4000;
// The first Windows build with per-process loopback (Windows 10 2004).
inline constexpr std::uint32_t kProcessLoopbackFirstBuild = 19041;

// The completion of one activation: the first signal counts, later ones are ignored.
class ActivationSignal {
 public:
  // Called by the sound system on any thread.
  void signal_audio_activated();
  bool signalled() const;
  // Polls through `clock` until signalled, `stopped` answers true, or `timeout` has passed; true
  // when signalled.
  bool wait(platform::IClock& clock, platform::Clock::duration timeout,
            const std::function<bool()>& stopped = {}) const;

 private:
  mutable std::mutex mutex_;
  bool pending_ = true;  // the sender is still in its slot
  bool signalled_ = false;
};

// What the audio thread runs on; tests hand in fakes.
struct AudioCaptureDeps {
  platform::IAudioPlatform* platform = nullptr;
  platform::IClock* clock = nullptr;
  std::function<core::Result<std::unique_ptr<AudioEncoder>>()> open_encoder;
  // The running Windows' build number, 0 when unknown; empty: not asked.
  std::function<std::uint32_t()> windows_build;
};

// Whether a system of this build can capture a process's sound; an unknown build (0) is tried.
bool process_loopback_available(std::uint32_t windows_build);

// The process-loopback mode for an audio mode; "sem som" for anything but the two capture modes.
core::Result<platform::LoopbackMode> loopback_mode_for(AudioMode mode);

// The thread body. Ends when the stop flag is seen (nothing reported; the activation's wait looks
// at it too) or at the first failure, which goes to error_sink once, with its causes.
void run_process_audio_capture(AudioCaptureConfig config, const AudioCaptureDeps& deps);
// The same on this machine's sound system, the steady clock and libopus.
void run_process_audio_capture(AudioCaptureConfig config);

// Starts the thread "audio" running run_process_audio_capture among the program's threads; the
// program's ending sets its stop flag. Nothing when the thread could not be created (the config is
// then dropped and nothing is reported).
std::optional<core::ThreadEnd> spawn_audio_thread(AudioCaptureConfig config);

}  // namespace cvx::media
