#pragma once

// How a live starts its two media threads and asks the system about processes. The program
// uses program_media_ports() (media_wiring.cpp); tests hand in fakes.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/channel.h"
#include "core/failure.h"
#include "core/thread_registry.h"
#include "media/media_records.h"
#include "media/video_thread.h"
#include "platform/process_snapshot.h"

namespace cvx::live {

using ProcessEntry = platform::ProcessEntry;

// Shareable and thread-safe; receives each status the video thread reports.
using VideoStatusCallback = media::VideoStatusFn;

// How a video thread ended normally: true when the captured window no longer exists.
using VideoThreadResult = media::VideoResult;

// The join handle of a video thread.
using VideoThreadHandle = media::VideoThread;

struct MediaPorts {
  // Starts the thread "video" (config, its command receiver, the frame sender, the status callback).
  std::function<VideoThreadHandle(media::VideoConfig, core::Receiver<media::VideoCommand>,
                                  core::BoundedSender<media::EncodedVideoFrame>, VideoStatusCallback)>
      spawn_video;
  // Starts the thread "audio"; its end, or nothing when it could not be created.
  std::function<std::optional<core::ThreadEnd>(media::AudioCaptureConfig)> spawn_audio;
  std::function<std::vector<ProcessEntry>()> snapshot_processes;
  std::function<std::uint32_t(std::uint64_t window)> window_process_id;
  // The process of the app window a frame window hosts (0: none); may be left empty.
  std::function<std::uint32_t(std::uint64_t window)> hosted_window_process_id;
  std::function<std::uint32_t()> own_process_id;
};

// The media thread wiring point: the program's real thread entries and system queries.
MediaPorts program_media_ports();

}  // namespace cvx::live
