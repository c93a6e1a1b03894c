#include "live/media_control.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include "core/ascii.h"
#include "platform/process_snapshot.h"

namespace cvx::live {

void send_video_command(VideoControlSlot& slot, media::VideoCommand command) {
  std::lock_guard lock(slot.mutex);
  if (slot.sender) slot.sender->send(command);  // a thread that has ended ignores it
}

void send_video_command(MediaControl& control, std::uint32_t code, std::uint32_t value) {
  send_video_command(*control.video_control, media::VideoCommand{code, value});
}

void request_keyframe(VideoControlSlot& slot) {
  send_video_command(slot, media::VideoCommand::force_keyframe());
}

namespace {

// Starts each video thread once the one before has ended, and watches it; runs on the blocking
// pool until the sequence has no thread left to start.
struct VideoRunner {
  std::shared_ptr<VideoSequence> sequence;
  std::function<VideoThreadHandle(media::VideoConfig, core::Receiver<media::VideoCommand>,
                                  core::BoundedSender<media::EncodedVideoFrame>, VideoStatusCallback)>
      spawn;
  core::BoundedSender<media::EncodedVideoFrame> frames;
  VideoStatusCallback video_status;
  core::UnboundedSender<WindowClosed> window_closed;
  std::shared_ptr<SharedLiveStatus> status;
  RepaintCallback repaint;

  void run(QueuedVideoStart start) {
    for (;;) {
      try {
        watch_video_thread(spawn(std::move(start.config), std::move(start.commands), frames, video_status),
                           window_closed, status, repaint);
      } catch (...) {
        // A thread the system could not create ended abnormally before it began: no line.
      }
      std::lock_guard lock(sequence->mutex);
      if (sequence->queued.empty()) {
        sequence->running = false;
        return;
      }
      start = std::move(sequence->queued.front());
      sequence->queued.pop_front();
    }
  }
};

}  // namespace

void restart_video(MediaControl& control, media::VideoConfig config) {
  send_video_command(control, media::VideoCommand::kStop, 0);
  auto [sender, receiver] = core::make_unbounded_channel<media::VideoCommand>();
  std::optional<core::UnboundedSender<media::VideoCommand>> old;
  {
    std::lock_guard lock(control.video_control->mutex);
    old = std::exchange(control.video_control->sender, std::move(sender));
  }
  old.reset();  // outside the lock: the old channel closes
  control.config = std::move(config);
  QueuedVideoStart start{control.config, std::move(receiver)};
  {
    std::lock_guard lock(control.video_sequence->mutex);
    if (control.video_sequence->running) {
      // The runner starts it when the thread before has ended.
      control.video_sequence->queued.push_back(std::move(start));
      return;
    }
    control.video_sequence->running = true;
  }
  auto runner = std::make_shared<VideoRunner>(
      VideoRunner{control.video_sequence, control.ports.spawn_video, control.video_frames,
                  control.video_status, control.window_closed, control.status, control.repaint});
  boost::asio::post(control.blocking,
                    [runner, start = std::make_shared<QueuedVideoStart>(std::move(start))]() mutable {
                      runner->run(std::move(*start));
                    });
}

void watch_video_thread(VideoThreadHandle thread, core::UnboundedSender<WindowClosed> window_closed,
                        std::shared_ptr<SharedLiveStatus> status, RepaintCallback repaint) {
  const std::optional<VideoThreadResult> result = thread.join();
  if (!result) return;  // ended abnormally: no line
  if (!*result) {
    {
      std::lock_guard lock(status->mutex);
      push_event_log(status->status, fmt::format("o vídeo parou: {}", result->error().with_causes()));
    }
    repaint();
    return;
  }
  if (**result) window_closed.send(WindowClosed{});
}

bool is_discord_exe(const ProcessEntry& entry) {
  const std::string folded = core::ascii_lower(entry.exe_name);
  const auto names = platform::discord_executable_names();
  return std::find(names.begin(), names.end(), folded) != names.end();
}

bool is_discord_name(std::string_view exe_name) {
  return is_discord_exe(ProcessEntry{0, 0, std::string(exe_name)});
}

std::optional<std::uint32_t> find_discord_process(const std::vector<ProcessEntry>& processes) {
  std::vector<const ProcessEntry*> kept;
  std::set<std::uint32_t> pids;
  for (const ProcessEntry& entry : processes) {
    if (!is_discord_exe(entry)) continue;
    kept.push_back(&entry);
    pids.insert(entry.pid);
  }
  if (kept.empty()) return std::nullopt;
  for (const ProcessEntry* entry : kept) {
    if (!pids.contains(entry->parent_pid)) return entry->pid;
  }
  return kept.front()->pid;
}

void forward_audio_packet(const core::BoundedSender<media::OpusPacket>& packets, media::OpusPacket packet) {
  (void)packets.try_send(std::move(packet));
}

void report_audio_error(SharedLiveStatus& status, const RepaintCallback& repaint, std::string_view text) {
  {
    std::lock_guard lock(status.mutex);
    status.status.audio_label = fmt::format("sem som: {}", text);
    push_event_log(status.status, fmt::format("som: {}", text));
  }
  repaint();
}

void choose_audio_source(MediaControl& control, bool on) {
  control.audio_on = on;
  if (auto stop = std::exchange(control.audio_stop, nullptr)) stop->store(true);

  std::string label;
  media::AudioMode mode = media::AudioMode::NoSound;
  std::uint32_t pid = 0;
  if (!on) {
    label = "som desligado";
  } else {
    const std::vector<ProcessEntry> processes = control.ports.snapshot_processes();
    if (const auto* window = std::get_if<media::CaptureSource::Window>(&control.config.source.value)) {
      pid = control.ports.window_process_id(window->handle);
      std::string name;
      for (const ProcessEntry& entry : processes) {
        if (entry.pid == pid) {
          name = entry.exe_name;
          break;
        }
      }
      if (pid == 0) {
        label = "sem som (janela fechou)";
      } else if (is_discord_name(name)) {
        label = "sem som (é a janela do Discord)";
      } else {
        mode = media::AudioMode::IncludeProcessTree;
        label = fmt::format("só o som de {}", name);
      }
    } else if (auto discord = find_discord_process(processes)) {
      mode = media::AudioMode::ExcludeProcessTree;
      pid = *discord;
      label = "som do PC sem o Discord";
    } else {
      mode = media::AudioMode::ExcludeProcessTree;
      pid = control.ports.own_process_id();
      label = "som do PC (Discord fechado)";
    }
  }

  if (mode != media::AudioMode::NoSound) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    media::AudioCaptureConfig config;
    config.mode = mode;
    config.pid = pid;
    config.packet_sink = [packets = control.audio_packets](media::OpusPacket packet) {
      forward_audio_packet(packets, std::move(packet));
    };
    config.error_sink = [status = control.status, repaint = control.repaint](std::string text) {
      report_audio_error(*status, repaint, text);
    };
    config.stop = stop;
    (void)control.ports.spawn_audio(std::move(config));  // a thread that cannot start leaves no trace
    control.audio_stop = std::move(stop);
  }

  {
    std::lock_guard lock(control.status->mutex);
    control.status->status.audio_label = std::move(label);
  }
  control.repaint();
}

}  // namespace cvx::live
