#pragma once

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

// The join handle of a thread "video".
class VideoThread {
 public:
  VideoThread() = default;
  VideoThread(VideoThread&&) noexcept = default;
  VideoThread& operator=(VideoThread&&) = delete;
  ~VideoThread();

  // Waits for the thread: its result, or nothing when it ended abnormally or never started.
  std::optional<VideoResult> join();

 private:
  friend VideoThread spawn_video_thread(VideoConfig, core::Receiver<VideoCommand>,
                                        core::BoundedSender<EncodedVideoFrame>, VideoStatusFn);
  std::thread thread_;
  std::shared_ptr<std::optional<VideoResult>> result_;
};

VideoThread spawn_video_thread(VideoConfig config, core::Receiver<VideoCommand> commands,
                               core::BoundedSender<EncodedVideoFrame> frames, VideoStatusFn status);

}  // namespace cvx::media
