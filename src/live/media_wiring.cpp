// The media thread wiring point: which thread bodies and system calls a live of this program
// uses.

#include <memory>
#include <tuple>

#include "live/media_threads.h"
#include "media/audio.h"
#include "media/video_thread.h"
#include "platform/process_snapshot.h"

namespace cvx::live {

MediaPorts program_media_ports() {
  MediaPorts ports;
  ports.spawn_video = [](media::VideoConfig config, core::Receiver<media::VideoCommand> commands,
                         core::BoundedSender<media::EncodedVideoFrame> frames, VideoStatusCallback status) {
    auto shared =
        std::make_shared<std::tuple<media::VideoConfig, core::Receiver<media::VideoCommand>,
                                    core::BoundedSender<media::EncodedVideoFrame>, VideoStatusCallback>>(
            std::move(config), std::move(commands), std::move(frames), std::move(status));
    return VideoThreadHandle::start([shared]() -> VideoThreadResult {
      auto& [config, commands, frames, status] = *shared;
      return media::run_video_thread(config, commands, frames, status);
    });
  };
  ports.spawn_audio = [](media::AudioCaptureConfig config) {
    return media::spawn_audio_thread(std::move(config));
  };
  ports.snapshot_processes = [] { return platform::snapshot_processes(); };
  ports.window_process_id = [](std::uint64_t window) { return platform::window_process_id(window); };
  ports.own_process_id = [] { return platform::own_process_id(); };
  return ports;
}

}  // namespace cvx::live
