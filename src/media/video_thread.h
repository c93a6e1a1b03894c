#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/channel.h"
#include "media/media_records.h"
#include "media/video_pipeline.h"

namespace cvx::media {

// The body of the thread "video" on the system's own capture, GPU and encoder: starts the
// media runtime for the thread, runs the pipeline, stops the runtime.
VideoResult run_video_thread(const VideoConfig& config, core::Receiver<VideoCommand>& commands,
                             const core::BoundedSender<EncodedVideoFrame>& frames,
                             const VideoStatusFn& status);

// The join handle of a thread "video". Joining gives its result, or nothing when the thread
// ended abnormally (its body threw) or was never started. Dropping the handle joins.
class VideoThread {
 public:
  VideoThread() = default;
  VideoThread(VideoThread&&) noexcept = default;
  VideoThread& operator=(VideoThread&&) noexcept;
  ~VideoThread();

  std::optional<VideoResult> join();
  bool joinable() const { return thread_.joinable(); }

  // Starts the thread "video" running `body`; an exception out of `body` is an abnormal end.
  static VideoThread start(std::move_only_function<VideoResult()> body);

 private:
  std::thread thread_;
  std::shared_ptr<std::optional<VideoResult>> result_;
};

// The thread "video" running run_video_thread.
VideoThread spawn_video_thread(VideoConfig config, core::Receiver<VideoCommand> commands,
                               core::BoundedSender<EncodedVideoFrame> frames, VideoStatusFn status);

}  // namespace cvx::media
