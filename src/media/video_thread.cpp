/*
 * Runs the thread "video" on the system's own capture, GPU and encoder and hands its result back
 * through a join handle. spawn_video_thread moves the configuration, channels and status callback
 * into a body that runs once. VideoThread::start runs that body on a new thread, which writes its
 * result into a slot it shares with the handle. join waits for the thread and moves the result
 * out. run_video_thread starts the media runtime for the thread, opens a desktop, builds the
 * ports, runs the pipeline and only then stops the runtime.
 */
#include "media/video_thread.h"

#include "platform/clock.h"
#include "platform/duplication.h"
#include "platform/graphics_capture.h"
#include "platform/log.h"
#include "platform/process_snapshot.h"
#include "platform/video_platform.h"

namespace cvx::media {

VideoResult run_video_thread(const VideoConfig& config, core::Receiver<VideoCommand>& commands,
                             const core::BoundedSender<EncodedVideoFrame>& frames,
                             const VideoStatusFn& status) {
  auto& platform = platform::system_video_platform();
  auto runtime = platform.media().start_for_this_thread();
  // Without the runtime the thread ends before any desktop or pipeline object exists.
  if (!runtime) return std::unexpected(platform::to_failure(runtime.error()));
  auto desktop = platform.open_desktop();
  if (!desktop) return std::unexpected(std::move(desktop.error()));
  VideoPorts ports{platform.gpu(),
                   platform.media(),
                   **desktop,
                   platform::system_duplication(),
                   platform::system_graphics_capture(),
                   platform::SteadyClock::instance(),
                   [](std::string_view line) { platform::append_log_line(line); },
                   write_stderr_line};
  // The hook ports are a local of this frame, and ports.hook points at them, so they outlive
  // run_video_pipeline.
  auto hook = system_game_hook_ports(**desktop, platform::SteadyClock::instance());
  ports.hook = &hook;
  auto result = run_video_pipeline(ports, config, commands, frames, status);
  runtime->reset();  // the media runtime stops after everything of the pipeline is gone
  return result;
}

// The thread this handle already holds is joined first, because assigning to a joinable
// std::thread calls std::terminate.
VideoThread& VideoThread::operator=(VideoThread&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = std::move(other.thread_);
    result_ = std::move(other.result_);
  }
  return *this;
}

VideoThread::~VideoThread() {
  join();
}

std::optional<VideoResult> VideoThread::join() {
  // The slot is empty when the body threw, so join then also gives nothing.
  if (!thread_.joinable()) return std::nullopt;
  thread_.join();
  auto result = std::move(*result_);
  result_.reset();
  return result;
}

VideoThread VideoThread::start(std::move_only_function<VideoResult()> body) {
  VideoThread handle;
  // The slot is shared, so it stays alive whichever of the handle and the thread ends first.
  handle.result_ = std::make_shared<std::optional<VideoResult>>();
  // The lambda is mutable because calling a move_only_function is a non-const operation.
  handle.thread_ = std::thread([result = handle.result_, body = std::move(body)]() mutable {
    platform::name_this_thread("video");
    try {
      *result = body();
    } catch (...) {
      // An abnormal end: the joiner finds no result.
    }
  });
  return handle;
}

VideoThread spawn_video_thread(VideoConfig config, core::Receiver<VideoCommand> commands,
                               core::BoundedSender<EncodedVideoFrame> frames, VideoStatusFn status) {
  // The body may run once only; the thread owns its inputs.
  return VideoThread::start(
      [config = std::move(config), commands = std::move(commands), frames = std::move(frames),
       status = std::move(status)]() mutable { return run_video_thread(config, commands, frames, status); });
}

}  // namespace cvx::media
