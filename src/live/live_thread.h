#pragma once

// The thread "live": its runtime, the session on it, and the end written into the status.

#include <chrono>
#include <memory>
#include <stop_token>

#include "core/channel.h"
#include "live/live_session.h"
#include "live/live_status.h"

namespace cvx::live {

// Threads that run the live's async tasks; the blocking pool is separate.
inline constexpr int kLiveWorkerThreads = 2;
inline constexpr int kLiveBlockingThreads = 4;

// Starts the thread "live" and returns the sender of its commands. `tuning` is for
// tests; the program leaves it as it is.
core::UnboundedSender<LiveCommand> start_live(LiveParams params, std::shared_ptr<SharedLiveStatus> status,
                                              RepaintCallback repaint, LiveTuning tuning = {});

// Waits until every thread "live" this process started has ended, at most `limit`; true when
// they all have. The process calls it before it ends: after End a live still stops its video,
// its encoder and its peers, which must not run while the process destroys its static objects.
bool wait_for_live_threads(std::chrono::milliseconds limit);

// The body of the thread "live". Its last act is to write Ended with the end text and repaint.
// `stop` is the program's ending (LiveContext::stop).
void run_live_thread(LiveParams params, std::shared_ptr<SharedLiveStatus> status, RepaintCallback repaint,
                     core::Receiver<LiveCommand> commands, LiveTuning tuning = {}, std::stop_token stop = {});

}  // namespace cvx::live
