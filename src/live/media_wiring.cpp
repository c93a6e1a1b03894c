// The media thread wiring point: which thread bodies and system calls a live of this program
// uses.

#include "live/media_threads.h"
#include "media/audio.h"
#include "media/video_thread.h"
#include "platform/process_snapshot.h"

namespace cvx::live {

MediaPorts program_media_ports() {
  MediaPorts ports;
  ports.spawn_video = &media::spawn_video_thread;
  ports.spawn_audio = [](media::AudioCaptureConfig config) {
    return media::spawn_audio_thread(std::move(config));
  };
  ports.snapshot_processes = [] { return platform::snapshot_processes(); };
  ports.window_process_id = [](std::uint64_t window) { return platform::window_process_id(window); };
  ports.hosted_window_process_id = [](std::uint64_t window) {
    return platform::hosted_window_process_id(window);
  };
  ports.own_process_id = [] { return platform::own_process_id(); };
  return ports;
}

}  // namespace cvx::live
