#pragma once

// The live's hold on its media threads: the video configuration, (re)starting the video thread
// and steering it, watching it end, and choosing what sound to capture.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/channel.h"
#include "live/live_status.h"
#include "live/media_threads.h"
#include "media/media_records.h"

namespace cvx::live {

// The one message of the window-closed channel: the video thread's source went away.
struct WindowClosed {
  bool monitor = false;  // a monitor's capture item closed (the display was disconnected)
};

// The live's end text for that message.
std::string_view source_closed_text(const WindowClosed& closed);

// The command channel of the running video thread; shared with the keyframe callback.
struct VideoControlSlot {
  std::mutex mutex;
  std::optional<core::UnboundedSender<media::VideoCommand>> sender;
};

// How often the sound watch looks at the chat client's processes.
inline constexpr std::chrono::seconds kSoundCheckInterval{1};

// The sound choice. The session's task and the sound watch (on another worker of the runtime)
// both choose, so it is shared and locked.
struct SoundChoice {
  std::mutex mutex;
  bool on = false;                             // the last choice
  std::shared_ptr<std::atomic<bool>> stop;     // of the audio thread started last
  std::optional<media::CaptureSource> source;  // what the last choice was made for
  // The chat client's root processes the last choice was made with; nothing when the choice
  // does not depend on them (sound off, or a window's sound).
  std::optional<std::vector<std::uint32_t>> chat_roots;
  bool ended = false;  // the live's sound is shut down: nothing is chosen any more
};

// A video thread waiting for the one before it to end.
struct QueuedVideoStart {
  media::VideoConfig config;
  core::Receiver<media::VideoCommand> commands;
};

// The video threads of a live run one after the other: a new one starts only once the one
// before has ended, since both would hold the same capture and encoder sessions. Only the newest
// start waits: one superseded before it started would open an encoder session just to stop.
struct VideoSequence {
  std::mutex mutex;
  bool running = false;  // a runner starts threads, or its watcher has not yet seen one end
  std::optional<QueuedVideoStart> next;
};

struct MediaControl {
  explicit MediaControl(media::VideoConfig video_config) : config(std::move(video_config)) {}

  media::VideoConfig config;  // its kbps is the live's current bit rate
  std::shared_ptr<VideoControlSlot> video_control = std::make_shared<VideoControlSlot>();
  std::shared_ptr<VideoSequence> video_sequence = std::make_shared<VideoSequence>();
  core::BoundedSender<media::EncodedVideoFrame> video_frames;
  VideoStatusCallback video_status;
  core::BoundedSender<media::OpusPacket> audio_packets;
  std::shared_ptr<SharedLiveStatus> status;
  RepaintCallback repaint;
  core::UnboundedSender<WindowClosed> window_closed;
  std::shared_ptr<SoundChoice> sound = std::make_shared<SoundChoice>();

  MediaPorts ports;
  boost::asio::any_io_executor blocking;  // where the video watchers run
};

// Stops the running video thread (without waiting) and starts one with `config` once it has
// ended; commands sent meanwhile wait for the new thread.
void restart_video(MediaControl& control, media::VideoConfig config);

// To the running video thread; nothing when none was started or it has ended.
void send_video_command(MediaControl& control, std::uint32_t code, std::uint32_t value);
void send_video_command(VideoControlSlot& slot, media::VideoCommand command);

// The keyframe callback's body.
void request_keyframe(VideoControlSlot& slot);

// Joins the video thread and reports how it ended (runs on the blocking pool); `closed` is what
// the window-closed channel gets when the thread's source went away.
void watch_video_thread(VideoThreadHandle thread, core::UnboundedSender<WindowClosed> window_closed,
                        WindowClosed closed, std::shared_ptr<SharedLiveStatus> status,
                        RepaintCallback repaint);

// Stops the previous audio thread, starts one when there is something to capture, and shows
// the choice in the status.
void choose_audio_source(MediaControl& control, bool on);

// The last sound choice (on or off).
bool audio_on(const MediaControl& control);

// Stops the audio thread started last; no choice starts another one afterwards.
void stop_audio(MediaControl& control);

// What the sound watch holds: its own copies, so that it may outlive the session's record.
struct SoundWatch {
  std::shared_ptr<SoundChoice> sound;
  MediaPorts ports;
  core::BoundedSender<media::OpusPacket> audio_packets;
  std::shared_ptr<SharedLiveStatus> status;
  RepaintCallback repaint;
};
SoundWatch sound_watch(const MediaControl& control);

// One look of the sound watch: when the last choice depended on the chat client's processes and
// they changed (started, restarted, a second one), chooses again. False once the sound is shut
// down: the watch then ends.
bool recheck_sound_choice(const SoundWatch& watch);

// The pause between two looks.
using SoundWatchWait = std::function<boost::asio::awaitable<void>()>;

// Looks after each `wait` until the sound is shut down.
boost::asio::awaitable<void> run_sound_watch(SoundWatch watch, SoundWatchWait wait);

// `interval` on the runtime's timer.
SoundWatchWait sound_watch_timer(std::chrono::milliseconds interval);

// The pid of the Discord client's root process.
std::optional<std::uint32_t> find_discord_process(const std::vector<ProcessEntry>& processes);
// The root process of each Discord client running: the Discord processes without a Discord parent
// (the first Discord process when each has one); empty when none runs.
std::vector<std::uint32_t> find_discord_roots(const std::vector<ProcessEntry>& processes);
bool is_discord_exe(const ProcessEntry& entry);
bool is_discord_name(std::string_view exe_name);
// Whether the process draws Store apps' windows inside its frames.
bool is_frame_host_name(std::string_view exe_name);

// The packet sink: never waits; a full or closed channel drops the packet.
void forward_audio_packet(const core::BoundedSender<media::OpusPacket>& packets, media::OpusPacket packet);

// The error sink of the audio thread.
void report_audio_error(SharedLiveStatus& status, const RepaintCallback& repaint, std::string_view text);

}  // namespace cvx::live
