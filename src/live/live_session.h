#pragma once

// One live from waking the server to its end text: the session task and the per-viewer task.

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/channel.h"
#include "core/failure.h"
#include "live/bot_calls.h"
#include "live/live_status.h"
#include "live/media_control.h"
#include "live/media_threads.h"
#include "rtc/rtc_hub.h"

namespace cvx::live {

inline constexpr int kWakeAttempts = 80;
inline constexpr int kWakeFailureLimit = 5;
inline constexpr std::chrono::milliseconds kWakeInterval{5000};
inline constexpr std::chrono::milliseconds kCloseDelay{300};
// The largest bit rate in kbit/s whose bits per second still fit in 32 bits.
inline constexpr std::uint32_t kMaxKbps = 4294967;

// Durations and ports of a live. The program uses the defaults; tests shorten the waits, steer
// the sound watch's timer and hand in fake media threads.
struct LiveTuning {
  std::chrono::milliseconds wake_interval = kWakeInterval;
  std::chrono::milliseconds close_delay = kCloseDelay;
  std::chrono::milliseconds wake_timeout = kWakeTimeout;
  std::chrono::milliseconds sound_check_interval = kSoundCheckInterval;
  SoundWatchTimer sound_check_timer = sound_watch_timer;
  MediaPorts media = program_media_ports();
  rtc::RtcOptions rtc;
};

// What the session runs on besides its own executor.
struct LiveContext {
  boost::asio::any_io_executor blocking;  // the runtime's blocking pool
  LiveTuning tuning;
  // The program's ending: it ends the waking and the connecting at once, which read no command.
  std::stop_token stop;
};

// The session task: completes with the end text, or with a failure that ends the live.
boost::asio::awaitable<core::Result<std::string>> run_live_session(LiveParams params,
                                                                   std::shared_ptr<SharedLiveStatus> status,
                                                                   RepaintCallback repaint,
                                                                   core::Receiver<LiveCommand> commands,
                                                                   LiveContext context);

// Sets up one peer; a failure becomes an event-log line (shown with the window's next frame).
boost::asio::awaitable<void> run_peer_task(std::string peer_id, std::shared_ptr<rtc::RtcHub> hub,
                                           std::shared_ptr<SharedLiveStatus> status);

}  // namespace cvx::live
