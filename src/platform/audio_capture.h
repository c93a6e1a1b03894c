#pragma once

// The sound port: per-process loopback capture, shaped after the Windows process-loopback
// activation and the event-driven capture client. Every method performs one platform operation
// and returns a value or a raw platform error tagged with its start-up stage; the audio thread
// words the failures.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/platform_error.h"

namespace cvx::platform {

// Keeps the Windows values of PROCESS_LOOPBACK_MODE.
enum class LoopbackMode : std::uint32_t {
  IncludeTargetProcessTree = 0,
  ExcludeTargetProcessTree = 1,
};

struct LoopbackParams {
  std::uint32_t target_pid = 0;
  LoopbackMode mode = LoopbackMode::IncludeTargetProcessTree;
};

// Where in the start-up or capture a platform error came from.
enum class AudioStage : std::uint8_t {
  ThreadInit,        // COM initialisation of the audio thread
  Scheduling,        // the system's scheduler for audio work refused the thread
  ActivationCall,    // the asynchronous activation was refused
  ActivationQuery,   // reading the activation result failed
  ActivationResult,  // the activation completed with a failure code
  ActivationEmpty,   // the activation completed without an interface
  ClientInterface,   // the audio client interface could not be obtained
  Event,             // the capture event could not be created
  ClientInit,        // the shared-mode loopback client did not initialise
  EventHandle,       // the event could not be attached to the client
  CaptureService,    // the capture client service is missing
  Start,             // the stream did not start
  Buffer,            // reading captured packets failed
};

using AudioError = StagedError<AudioStage>;

template <class T>
using AudioResult = std::expected<T, AudioError>;

inline std::unexpected<AudioError> audio_error(AudioStage stage, PlatformError error) {
  return std::unexpected(AudioError{stage, std::move(error)});
}

// Interleaved signed 16-bit PCM.
struct PcmFormat {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  std::uint16_t bits_per_sample = 16;
};

// One captured packet: `frames` frames of interleaved samples, or silence when `data` is null or
// `silent` is set (the data then means nothing); `played`: when its first frame was played, where
// the system tells.
struct CaptureBuffer {
  const std::int16_t* data = nullptr;
  std::uint32_t frames = 0;
  bool silent = false;
  std::optional<Clock::time_point> played;
};

enum class WaitOutcome { Signalled, TimedOut, Failed };

// An activated loopback client.
class ILoopbackStream {
 public:
  virtual ~ILoopbackStream() = default;  // closes the event and releases the clients

  // Creates the capture event, initialises the client in shared loopback mode with `format`
  // (autoconvert, event callback, 200 ms buffer), attaches the event and gets the capture client.
  virtual AudioResult<void> open(const PcmFormat& format) = 0;
  virtual AudioResult<void> start() = 0;
  // Waits for the capture event at most `timeout`.
  virtual WaitOutcome wait(Clock::duration timeout) = 0;
  // Frames in the next packet; 0 when nothing is waiting.
  virtual AudioResult<std::uint32_t> next_packet_frames() = 0;
  // The next packet; valid until release_buffer.
  virtual AudioResult<CaptureBuffer> get_buffer() = 0;
  virtual AudioResult<void> release_buffer(std::uint32_t frames) = 0;
  // Stops the stream; its result does not matter to anyone.
  virtual void stop() = 0;
};

// The operation object of one asynchronous activation.
class IAudioActivation {
 public:
  virtual ~IAudioActivation() = default;
  // The activated client, once the completion has been signalled.
  virtual AudioResult<std::unique_ptr<ILoopbackStream>> result() = 0;
};

// Held by the audio thread for its whole life (the COM apartment on Windows).
class IAudioThreadScope {
 public:
  virtual ~IAudioThreadScope() = default;
};

class IAudioPlatform {
 public:
  virtual ~IAudioPlatform() = default;

  virtual AudioResult<std::unique_ptr<IAudioThreadScope>> init_thread() = 0;
  // Registers the calling thread with the system's scheduler for audio work (the multimedia class
  // scheduler's "Audio" task on Windows), so that a busy machine does not starve it; the
  // registration ends with the returned scope.
  virtual AudioResult<std::unique_ptr<IAudioThreadScope>> schedule_audio_thread() = 0;
  // Starts the activation of a loopback client for `params`. `completed` may be called on any
  // thread, more than once, and also before this call returns.
  virtual AudioResult<std::unique_ptr<IAudioActivation>> activate(const LoopbackParams& params,
                                                                  std::function<void()> completed) = 0;
};

// The sound system of this machine.
std::unique_ptr<IAudioPlatform> make_audio_platform();

// Names the calling thread "audio" for debuggers and process listings.
void name_audio_thread();

}  // namespace cvx::platform
