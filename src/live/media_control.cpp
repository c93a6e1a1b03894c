#include "live/media_control.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

// The live goes on without video; its event log says why.
void log_video_stopped(SharedLiveStatus& status, const RepaintCallback& repaint, std::string_view why) {
  {
    std::lock_guard lock(status.mutex);
    push_event_log(status.status, fmt::format("o vídeo parou: {}", why));
  }
  repaint();
}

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

  void run() {
    for (;;) {
      std::optional<QueuedVideoStart> start;
      {
        std::lock_guard lock(sequence->mutex);
        start = std::exchange(sequence->next, std::nullopt);
        if (!start) {
          sequence->running = false;
          return;
        }
      }
      const WindowClosed closed{
          std::holds_alternative<media::CaptureSource::Monitor>(start->config.source.value)};
      std::optional<VideoThreadHandle> thread;
      try {
        thread.emplace(spawn(std::move(start->config), std::move(start->commands), frames, video_status));
      } catch (const std::exception& e) {
        // The thread could not be made: the live goes on without video, and says why.
        log_video_stopped(*status, repaint, e.what());
      }
      if (thread) watch_video_thread(std::move(*thread), window_closed, closed, status, repaint);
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
  std::optional<QueuedVideoStart> superseded;  // dropped outside the lock
  {
    std::lock_guard lock(control.video_sequence->mutex);
    superseded =
        std::exchange(control.video_sequence->next, QueuedVideoStart{control.config, std::move(receiver)});
    // A running runner starts it once the thread before has ended.
    if (control.video_sequence->running) return;
    control.video_sequence->running = true;
  }
  auto runner = std::make_shared<VideoRunner>(
      VideoRunner{control.video_sequence, control.ports.spawn_video, control.video_frames,
                  control.video_status, control.window_closed, control.status, control.repaint});
  boost::asio::post(control.blocking, [runner] { runner->run(); });
}

std::string_view source_closed_text(const WindowClosed& closed) {
  return closed.monitor ? "o monitor compartilhado foi desconectado" : "a janela compartilhada foi fechada";
}

void watch_video_thread(VideoThreadHandle thread, core::UnboundedSender<WindowClosed> window_closed,
                        WindowClosed closed, std::shared_ptr<SharedLiveStatus> status,
                        RepaintCallback repaint) {
  const std::optional<VideoThreadResult> result = thread.join();
  if (!result) return;  // ended abnormally: no line
  if (!*result) {
    log_video_stopped(*status, repaint, result->error().with_causes());
    return;
  }
  if (**result) window_closed.send(closed);
}

bool is_discord_exe(const ProcessEntry& entry) {
  const std::string folded = core::ascii_lower(entry.exe_name);
  const auto names = platform::discord_executable_names();
  return std::find(names.begin(), names.end(), folded) != names.end();
}

bool is_discord_name(std::string_view exe_name) {
  return is_discord_exe(ProcessEntry{0, 0, std::string(exe_name)});
}

bool is_frame_host_name(std::string_view exe_name) {
  // Only Windows has it; no process elsewhere carries the name.
  return core::ascii_lower(exe_name) == "applicationframehost.exe";
}

std::vector<std::uint32_t> find_discord_roots(const std::vector<ProcessEntry>& processes) {
  std::vector<const ProcessEntry*> kept;
  std::set<std::uint32_t> pids;
  for (const ProcessEntry& entry : processes) {
    if (!is_discord_exe(entry)) continue;
    kept.push_back(&entry);
    pids.insert(entry.pid);
  }
  std::vector<std::uint32_t> roots;
  for (const ProcessEntry* entry : kept) {
    if (!pids.contains(entry->parent_pid)) roots.push_back(entry->pid);
  }
  if (roots.empty() && !kept.empty()) roots.push_back(kept.front()->pid);
  return roots;
}

std::optional<std::uint32_t> find_discord_process(const std::vector<ProcessEntry>& processes) {
  const std::vector<std::uint32_t> roots = find_discord_roots(processes);
  if (roots.empty()) return std::nullopt;
  return roots.front();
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

namespace {

std::string exe_name_of(const std::vector<ProcessEntry>& processes, std::uint32_t pid) {
  for (const ProcessEntry& entry : processes) {
    if (entry.pid == pid) return entry.exe_name;
  }
  return {};
}

struct Choice {
  media::AudioMode mode = media::AudioMode::NoSound;
  std::uint32_t pid = 0;
  std::string label;
  std::optional<std::vector<std::uint32_t>> chat_roots;
};

Choice choose_for_window(const MediaPorts& ports, std::uint64_t window,
                         const std::vector<ProcessEntry>& processes) {
  std::uint32_t pid = ports.window_process_id(window);
  std::string name = exe_name_of(processes, pid);
  // A Store app's window belongs to its frame host, which plays nothing: the app's sound comes
  // from the process of the core window the frame holds.
  if (pid != 0 && is_frame_host_name(name) && ports.hosted_window_process_id) {
    if (const std::uint32_t hosted = ports.hosted_window_process_id(window); hosted != 0) {
      pid = hosted;
      name = exe_name_of(processes, pid);
    }
  }
  if (pid == 0) return {media::AudioMode::NoSound, 0, "sem som (janela fechou)", {}};
  if (is_discord_name(name)) return {media::AudioMode::NoSound, 0, "sem som (é a janela do Discord)", {}};
  return {media::AudioMode::IncludeProcessTree, pid, fmt::format("só o som de {}", name), {}};
}

Choice choose_for_monitor(const MediaPorts& ports, std::vector<std::uint32_t> roots) {
  Choice choice;
  if (roots.empty()) {
    choice = {
        media::AudioMode::ExcludeProcessTree, ports.own_process_id(), "som do PC (Discord fechado)", {}};
  } else if (roots.size() == 1) {
    choice = {media::AudioMode::ExcludeProcessTree, roots.front(), "som do PC sem o Discord", {}};
  } else {
    // One capture leaves out one process tree: a second client would be heard.
    choice = {media::AudioMode::NoSound, 0, "sem som (mais de um Discord aberto)", {}};
  }
  std::sort(roots.begin(), roots.end());  // compared as a set by the watch
  choice.chat_roots = std::move(roots);
  return choice;
}

// Chooses with the sound's lock held.
void choose_locked(const SoundWatch& watch, SoundChoice& sound, const media::CaptureSource& source, bool on,
                   const std::vector<ProcessEntry>* processes) {
  sound.on = on;
  sound.source = source;
  if (auto stop = std::exchange(sound.stop, nullptr)) stop->store(true);

  Choice choice;
  if (!on) {
    choice.label = "som desligado";
  } else {
    std::vector<ProcessEntry> snapshot;
    if (processes == nullptr) {
      snapshot = watch.ports.snapshot_processes();
      processes = &snapshot;
    }
    if (const auto* window = std::get_if<media::CaptureSource::Window>(&source.value)) {
      choice = choose_for_window(watch.ports, window->handle, *processes);
    } else {
      choice = choose_for_monitor(watch.ports, find_discord_roots(*processes));
    }
  }
  sound.chat_roots = std::move(choice.chat_roots);

  if (choice.mode != media::AudioMode::NoSound) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    media::AudioCaptureConfig config;
    config.mode = choice.mode;
    config.pid = choice.pid;
    config.packet_sink = [packets = watch.audio_packets](media::OpusPacket packet) {
      forward_audio_packet(packets, std::move(packet));
    };
    config.error_sink = [status = watch.status, repaint = watch.repaint](std::string text) {
      report_audio_error(*status, repaint, text);
    };
    config.stop = stop;
    (void)watch.ports.spawn_audio(std::move(config));  // a thread that cannot start leaves no trace
    sound.stop = std::move(stop);
  }

  {
    std::lock_guard lock(watch.status->mutex);
    watch.status->status.audio_label = std::move(choice.label);
  }
  watch.repaint();
}

}  // namespace

SoundWatch sound_watch(const MediaControl& control) {
  return SoundWatch{control.sound, control.ports, control.audio_packets, control.status, control.repaint};
}

void choose_audio_source(MediaControl& control, bool on) {
  std::lock_guard lock(control.sound->mutex);
  if (control.sound->ended) return;
  choose_locked(sound_watch(control), *control.sound, control.config.source, on, nullptr);
}

bool audio_on(const MediaControl& control) {
  std::lock_guard lock(control.sound->mutex);
  return control.sound->on;
}

void stop_audio(MediaControl& control) {
  std::lock_guard lock(control.sound->mutex);
  control.sound->ended = true;
  if (auto stop = std::exchange(control.sound->stop, nullptr)) stop->store(true);
}

bool recheck_sound_choice(const SoundWatch& watch) {
  SoundChoice& sound = *watch.sound;
  std::lock_guard lock(sound.mutex);
  if (sound.ended) return false;
  if (!sound.chat_roots || !sound.source) return true;  // nothing to look at
  const std::vector<ProcessEntry> processes = watch.ports.snapshot_processes();
  std::vector<std::uint32_t> roots = find_discord_roots(processes);
  std::sort(roots.begin(), roots.end());
  if (roots == *sound.chat_roots) return true;
  const media::CaptureSource source = *sound.source;
  choose_locked(watch, sound, source, sound.on, &processes);
  return true;
}

boost::asio::awaitable<void> run_sound_watch(SoundWatch watch, SoundWatchWait wait) {
  do {
    co_await wait();
  } while (recheck_sound_choice(watch));
}

namespace {

boost::asio::awaitable<void> sleep_on_runtime(std::chrono::milliseconds interval) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, interval);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace

SoundWatchWait sound_watch_timer(std::chrono::milliseconds interval) {
  return [interval] { return sleep_on_runtime(interval); };
}

}  // namespace cvx::live
