#pragma once

// Plain records that the media threads exchange with the live, the WebRTC side and the window.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/clock.h"

namespace cvx::media {

// Position of the monitor in the system's enumeration order, from 0.
struct MonitorSource {
  std::uint32_t index = 0;
  bool operator==(const MonitorSource&) const = default;
};

// Native window handle, widened to 64 bits; valid only while the window exists.
struct WindowSource {
  std::uint64_t handle = 0;
  bool operator==(const WindowSource&) const = default;
};

// What the host broadcasts: a monitor (code 0) or a window (code 1). The alternatives live outside
// the record so that it stays default-constructible (g++ 12 refuses nested ones with initialisers).
struct CaptureSource {
  using Monitor = MonitorSource;
  using Window = WindowSource;

  std::variant<Monitor, Window> value;

  std::uint32_t code() const { return static_cast<std::uint32_t>(value.index()); }
  bool operator==(const CaptureSource&) const = default;
};

// A frame rate of 0 can only come from a hand-edited settings file; the whole program reads it as
// this one default.
inline constexpr std::uint32_t kDefaultFps = 60;
constexpr std::uint32_t usable_fps(std::uint32_t fps) {
  return fps == 0 ? kDefaultFps : fps;
}

struct VideoConfig {
  CaptureSource source;
  std::optional<std::string> gpu;  // absent: automatic
  std::uint32_t fps = 30;
  std::uint32_t max_height = 4320;
  std::uint32_t kbps = 6000;
  bool game_hook = false;

  bool operator==(const VideoConfig&) const = default;
};

// One message on the video thread's command channel, a (code, value) pair.
struct VideoCommand {
  enum class Kind { SetBitrate, ForceKeyframe, Stop };

  static constexpr std::uint32_t kSetBitrate = 0;
  static constexpr std::uint32_t kForceKeyframe = 1;
  static constexpr std::uint32_t kStop = 2;

  std::uint32_t code = kStop;
  std::uint32_t value = 0;

  static VideoCommand set_bitrate(std::uint32_t kbps) { return {kSetBitrate, kbps}; }
  static VideoCommand force_keyframe() { return {kForceKeyframe, 0}; }
  static VideoCommand stop() { return {kStop, 0}; }

  // Any code other than 0 and 1 stops the thread.
  Kind kind() const {
    if (code == kSetBitrate) return Kind::SetBitrate;
    if (code == kForceKeyframe) return Kind::ForceKeyframe;
    return Kind::Stop;
  }

  bool operator==(const VideoCommand&) const = default;
};

struct VideoStatus {
  std::string encoder;
  std::optional<std::string> note;
  std::string method;
  double fps = 0;
  double kbps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t dropped = 0;

  // A status whose width is 0 stands for "no report yet".
  bool is_empty() const { return width == 0; }
  bool operator==(const VideoStatus&) const = default;
};

// One encoder output sample (one H.264 access unit) and the instant the screen looked like it:
// the viewer lines the picture up with the sound by these instants.
struct EncodedVideoFrame {
  std::vector<std::uint8_t> bytes;
  platform::Clock::time_point captured{};
  bool operator==(const EncodedVideoFrame&) const = default;
};
inline constexpr std::size_t kVideoFrameChannelCapacity = 8;

enum class AudioMode : std::uint32_t {
  ExcludeProcessTree = 0,
  IncludeProcessTree = 1,
  NoSound = 2,
};

// One Opus packet of 20 ms of 48 kHz stereo sound, 1 to 4000 bytes, and the instant its first
// sample was played on the host.
struct OpusPacket {
  std::vector<std::uint8_t> bytes;
  platform::Clock::time_point captured{};
  bool operator==(const OpusPacket&) const = default;
};
inline constexpr std::size_t kOpusPacketChannelCapacity = 50;
inline constexpr std::size_t kMaxOpusPacketBytes = 4000;

struct AudioCaptureConfig {
  AudioMode mode = AudioMode::NoSound;
  std::uint32_t pid = 0;
  // Both sinks are shared and may be called from the audio thread at any time.
  std::function<void(OpusPacket)> packet_sink;
  std::function<void(std::string)> error_sink;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace cvx::media
