#pragma once

// How a live starts its two media threads and asks the system about processes. The program
// uses program_media_ports() (media_wiring.cpp); tests hand in fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/failure.h"
#include "media/media_records.h"
#include "platform/process_snapshot.h"

namespace cvx::live {

using ProcessEntry = platform::ProcessEntry;

// Shareable and thread-safe; receives each status the video thread reports.
using VideoStatusCallback = std::function<void(media::VideoStatus)>;

// How a video thread ended normally: true when the captured window no longer exists.
using VideoThreadResult = core::Result<bool>;

// The join handle of a video thread. Joining gives its result, or nothing when the thread
// ended abnormally (its body threw).
class VideoThreadHandle {
 public:
  VideoThreadHandle() = default;
  VideoThreadHandle(VideoThreadHandle&&) noexcept = default;
  VideoThreadHandle& operator=(VideoThreadHandle&&) noexcept;
  ~VideoThreadHandle();

  // Waits for the thread; nothing for a thread that ended abnormally or was never started.
  std::optional<VideoThreadResult> join();
  bool joinable() const { return thread_.joinable(); }

  // Starts the thread "video" running `body`; an exception out of `body` is an abnormal end.
  static VideoThreadHandle start(std::move_only_function<VideoThreadResult()> body);

 private:
  std::thread thread_;
  std::shared_ptr<std::optional<VideoThreadResult>> result_;
};

struct MediaPorts {
  // Starts the thread "video" (config, its command receiver, the frame sender, the status callback).
  std::function<VideoThreadHandle(media::VideoConfig, core::Receiver<media::VideoCommand>,
                                  core::BoundedSender<media::EncodedVideoFrame>, VideoStatusCallback)>
      spawn_video;
  // Starts the detached thread "audio"; false when it could not be created.
  std::function<bool(media::AudioCaptureConfig)> spawn_audio;
  std::function<std::vector<ProcessEntry>()> snapshot_processes;
  std::function<std::uint32_t(std::uint64_t window)> window_process_id;
  std::function<std::uint32_t()> own_process_id;
};

// The media thread wiring point: the program's real thread entries and system queries.
MediaPorts program_media_ports();

}  // namespace cvx::live
