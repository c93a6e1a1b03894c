// The sound port on the PulseAudio client API (PulseAudio, or PipeWire's PulseAudio server).
// Process loopback is built from the monitor streams of the sink inputs that belong (or, when
// excluding, don't belong) to the target process tree, matched by their process id property
// and followed as sink inputs come and go.

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_capture.h"
#include "platform/linux/pulse_audio_mixer.h"
#include "platform/linux/pulse_audio_process.h"

namespace cvx::platform {

namespace {

using linux_::PcmMixer;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrameBytes = 4;
// A source that is 40 ms ahead no longer waits for the others.
constexpr std::size_t kMaxLeadFrames = kRate / 25;
constexpr std::size_t kMaxBacklogFrames = kRate / 5;
constexpr std::size_t kPrimeFrames = kRate / 25;
// The most handed out as one packet (100 ms).
constexpr std::uint32_t kMaxPacketFrames = kRate / 10;
constexpr int kMaxMonitorFailures = 3;

PlatformError pulse_error(int error) {
  return PlatformError{error, std::string("PulseAudio: ") + pa_strerror(error)};
}

std::optional<std::uint32_t> process_id_of(const pa_sink_input_info& info) {
  const char* text = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
  if (text == nullptr) return std::nullopt;
  std::uint32_t pid = 0;
  const std::string_view view(text);
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), pid);
  if (error != std::errc{} || end != view.data() + view.size()) return std::nullopt;
  return pid;
}

// One connection to the sound server with the capture state that its callbacks feed. Callbacks
// run on the threaded main loop's thread with the loop lock held; the audio thread takes the
// loop lock only to change streams, and `data_mutex_` only for the mix.
class PulseSession {
 public:
  PulseSession(LoopbackParams params, std::function<void()> completed)
      : params_(params),
        completed_(std::move(completed)),
        mixer_(kMaxLeadFrames, kMaxBacklogFrames, kPrimeFrames) {}

  ~PulseSession() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    drop_all_monitors();
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }

  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;

  // Starts connecting; the completion follows on the loop thread (or at once when the
  // connection is refused right away).
  std::optional<PlatformError> connect() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return PlatformError{ENOMEM, "PulseAudio: o laço de eventos não foi criado"};
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Corvalumetrix");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Corvalumetrix", props);
    pa_proplist_free(props);
    if (context_ == nullptr) return PlatformError{ENOMEM, "PulseAudio: o contexto não foi criado"};
    pa_context_set_state_callback(context_, &PulseSession::on_context_state, this);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      return PlatformError{EAGAIN, "PulseAudio: o laço de eventos não iniciou"};
    }
    pa_threaded_mainloop_lock(loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      // No server to talk to: the activation completes, with that failure as its result.
      connect_error_ = pa_context_errno(context_);
      finish_activation();
    }
    pa_threaded_mainloop_unlock(loop_);
    return std::nullopt;
  }

  // The outcome of the connection once the completion was signalled.
  std::optional<PlatformError> activation_error() {
    pa_threaded_mainloop_lock(loop_);
    std::optional<PlatformError> error;
    if (connect_error_ != 0) {
      error = pulse_error(connect_error_);
    } else if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      error = pulse_error(pa_context_errno(context_) != 0 ? pa_context_errno(context_)
                                                          : PA_ERR_CONNECTIONREFUSED);
    }
    pa_threaded_mainloop_unlock(loop_);
    return error;
  }

  std::optional<PlatformError> begin_capture() {
    pa_threaded_mainloop_lock(loop_);
    std::optional<PlatformError> error;
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      error = pulse_error(pa_context_errno(context_));
    } else {
      capturing_ = true;
      pa_context_set_subscribe_callback(context_, &PulseSession::on_subscribe, this);
      pa_operation* subscribe =
          pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
      pa_operation* list = pa_context_get_sink_input_info_list(context_, &PulseSession::on_sink_input, this);
      if (subscribe == nullptr || list == nullptr) error = pulse_error(pa_context_errno(context_));
      if (subscribe != nullptr) pa_operation_unref(subscribe);
      if (list != nullptr) pa_operation_unref(list);
    }
    pa_threaded_mainloop_unlock(loop_);
    return error;
  }

  void end_capture() {
    pa_threaded_mainloop_lock(loop_);
    capturing_ = false;
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    drop_all_monitors();
    pa_threaded_mainloop_unlock(loop_);
  }

  WaitOutcome wait(Clock::duration timeout) {
    std::unique_lock lock(data_mutex_);
    if (!data_cv_.wait_for(lock, timeout, [&] { return data_signalled_; })) return WaitOutcome::TimedOut;
    data_signalled_ = false;
    return WaitOutcome::Signalled;
  }

  AudioResult<std::uint32_t> next_packet_frames() {
    std::lock_guard lock(data_mutex_);
    if (lost_error_) return audio_error(AudioStage::Buffer, *lost_error_);
    return static_cast<std::uint32_t>(std::min<std::size_t>(mixer_.ready_frames(), kMaxPacketFrames));
  }

  AudioResult<CaptureBuffer> get_buffer() {
    std::lock_guard lock(data_mutex_);
    if (lost_error_) return audio_error(AudioStage::Buffer, *lost_error_);
    const auto frames = std::min<std::size_t>(mixer_.ready_frames(), kMaxPacketFrames);
    // The newest data came in with the last read: the mix starts as long before that as the
    // fullest source holds.
    const auto played = last_read_ - std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
                                         mixer_.most_queued_frames() * 1'000'000'000ULL / kRate));
    mixer_.mix(frames, packet_);
    return CaptureBuffer{packet_.data(), static_cast<std::uint32_t>(frames), false, played};
  }

  AudioResult<void> release_buffer(std::uint32_t frames) {
    std::lock_guard lock(data_mutex_);
    if (frames * 2 != packet_.size())
      return audio_error(AudioStage::Buffer,
                         PlatformError{EINVAL, "PulseAudio: pacote liberado com tamanho errado"});
    packet_.clear();
    return {};
  }

 private:
  struct Monitor {
    pa_stream* stream = nullptr;
    std::uint32_t sink = PA_INVALID_INDEX;
  };

  void finish_activation() {
    if (!completed_) return;
    auto completed = std::move(completed_);
    completed_ = nullptr;
    completed();
  }

  void signal_data() {
    data_signalled_ = true;
    data_cv_.notify_one();
  }

  bool wanted(const pa_sink_input_info& info) const {
    const auto pid = process_id_of(info);
    const bool in_tree = pid && linux_::in_process_tree(*pid, params_.target_pid, &linux_::parent_pid);
    return params_.mode == LoopbackMode::IncludeTargetProcessTree ? in_tree : !in_tree;
  }

  void consider(const pa_sink_input_info& info) {
    if (!capturing_) return;
    auto it = monitors_.find(info.index);
    if (!wanted(info)) {
      if (it != monitors_.end()) drop_monitor(info.index);
      return;
    }
    // A sink input that moved to another sink needs a monitor on its new sink.
    if (it != monitors_.end()) {
      if (it->second.sink == info.sink) return;
      drop_monitor(info.index);
    }
    open_monitor(info.index, info.sink);
  }

  void open_monitor(std::uint32_t input, std::uint32_t sink) {
    const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 2};
    pa_stream* stream = pa_stream_new(context_, "Corvalumetrix loopback", &format, nullptr);
    if (stream == nullptr) return;
    if (pa_stream_set_monitor_stream(stream, input) < 0) {
      pa_stream_unref(stream);
      return;
    }
    pa_stream_set_read_callback(stream, &PulseSession::on_read, this);
    pa_stream_set_state_callback(stream, &PulseSession::on_stream_state, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(kRate / 100 * kFrameBytes);  // 10 ms
    // No device: the server records from the monitor of the sink input's own sink.
    if (pa_stream_connect_record(
            stream, nullptr, &attr,
            static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY)) < 0) {
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_unref(stream);
      return;
    }
    monitors_[input] = Monitor{stream, sink};
    std::lock_guard lock(data_mutex_);
    mixer_.add_source(input);
  }

  void drop_monitor(std::uint32_t input) {
    auto it = monitors_.find(input);
    if (it == monitors_.end()) return;
    pa_stream* stream = it->second.stream;
    monitors_.erase(it);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    std::lock_guard lock(data_mutex_);
    mixer_.remove_source(input);
  }

  void drop_all_monitors() {
    while (!monitors_.empty()) drop_monitor(monitors_.begin()->first);
  }

  std::optional<std::uint32_t> input_of(pa_stream* stream) const {
    for (const auto& [input, monitor] : monitors_) {
      if (monitor.stream == stream) return input;
    }
    return std::nullopt;
  }

  static void on_context_state(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseSession*>(userdata);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        self->finish_activation();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        if (self->completed_) {
          self->finish_activation();
        } else {
          // The server went away during capture: the next read reports it.
          std::lock_guard lock(self->data_mutex_);
          self->lost_error_ = pulse_error(pa_context_errno(context) != 0 ? pa_context_errno(context)
                                                                         : PA_ERR_CONNECTIONTERMINATED);
          self->signal_data();
        }
        break;
      default:
        break;
    }
  }

  static void on_subscribe(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                           void* userdata) {
    auto* self = static_cast<PulseSession*>(userdata);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->drop_monitor(index);
      self->monitor_failures_.erase(index);
    } else if (pa_operation* op =
                   pa_context_get_sink_input_info(context, index, &PulseSession::on_sink_input, self)) {
      pa_operation_unref(op);
    }
  }

  static void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    if (eol != 0 || info == nullptr) return;
    static_cast<PulseSession*>(userdata)->consider(*info);
  }

  static void on_stream_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseSession*>(userdata);
    const auto state = pa_stream_get_state(stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    const auto input = self->input_of(stream);
    if (!input) return;
    self->drop_monitor(*input);
    // The server ends a monitor when its sink input moves; if the input is still there, follow
    // it, but give up on one the server keeps refusing.
    if (++self->monitor_failures_[*input] > kMaxMonitorFailures) return;
    if (pa_operation* op =
            pa_context_get_sink_input_info(self->context_, *input, &PulseSession::on_sink_input, self)) {
      pa_operation_unref(op);
    }
  }

  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseSession*>(userdata);
    const auto input = self->input_of(stream);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      if (input) {
        std::lock_guard lock(self->data_mutex_);
        self->last_read_ = Clock::now();
        if (data == nullptr) {
          self->mixer_.push_silence(*input, bytes / kFrameBytes);  // a hole in the stream
        } else {
          self->mixer_.push(*input, {static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t)});
        }
        self->signal_data();
      }
      pa_stream_drop(stream);
    }
  }

  LoopbackParams params_;
  std::function<void()> completed_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  int connect_error_ = 0;
  bool capturing_ = false;
  std::map<std::uint32_t, Monitor> monitors_;  // by sink input
  std::map<std::uint32_t, int> monitor_failures_;

  std::mutex data_mutex_;
  std::condition_variable data_cv_;
  bool data_signalled_ = false;
  std::optional<PlatformError> lost_error_;
  PcmMixer mixer_;
  Clock::time_point last_read_{};  // when the sound server last handed over data
  std::vector<std::int16_t> packet_;
};

class PulseLoopbackStream final : public ILoopbackStream {
 public:
  explicit PulseLoopbackStream(std::shared_ptr<PulseSession> session) : session_(std::move(session)) {}
  ~PulseLoopbackStream() override { session_->end_capture(); }

  AudioResult<void> open(const PcmFormat& format) override {
    if (format.channels != 2 || format.sample_rate != kRate || format.bits_per_sample != 16) {
      return audio_error(AudioStage::ClientInit,
                         PlatformError{EINVAL, "PulseAudio: formato de captura não suportado"});
    }
    return {};
  }

  AudioResult<void> start() override {
    if (auto error = session_->begin_capture()) return audio_error(AudioStage::Start, *error);
    return {};
  }

  WaitOutcome wait(Clock::duration timeout) override { return session_->wait(timeout); }
  AudioResult<std::uint32_t> next_packet_frames() override { return session_->next_packet_frames(); }
  AudioResult<CaptureBuffer> get_buffer() override { return session_->get_buffer(); }
  AudioResult<void> release_buffer(std::uint32_t frames) override { return session_->release_buffer(frames); }
  void stop() override { session_->end_capture(); }

 private:
  std::shared_ptr<PulseSession> session_;
};

class PulseActivation final : public IAudioActivation {
 public:
  explicit PulseActivation(std::shared_ptr<PulseSession> session) : session_(std::move(session)) {}

  AudioResult<std::unique_ptr<ILoopbackStream>> result() override {
    if (auto error = session_->activation_error()) return audio_error(AudioStage::ActivationResult, *error);
    return std::make_unique<PulseLoopbackStream>(session_);
  }

 private:
  std::shared_ptr<PulseSession> session_;
};

class NoThreadScope final : public IAudioThreadScope {};

class PulseAudioPlatform final : public IAudioPlatform {
 public:
  AudioResult<std::unique_ptr<IAudioThreadScope>> init_thread() override {
    return std::make_unique<NoThreadScope>();
  }

  // The sound server paces the stream; the thread keeps the ordinary scheduling.
  AudioResult<std::unique_ptr<IAudioThreadScope>> schedule_audio_thread() override {
    return std::make_unique<NoThreadScope>();
  }

  AudioResult<std::unique_ptr<IAudioActivation>> activate(const LoopbackParams& params,
                                                          std::function<void()> completed) override {
    auto session = std::make_shared<PulseSession>(params, std::move(completed));
    if (auto error = session->connect()) return audio_error(AudioStage::ActivationCall, *error);
    return std::make_unique<PulseActivation>(std::move(session));
  }
};

}  // namespace

std::unique_ptr<IAudioPlatform> make_audio_platform() {
  return std::make_unique<PulseAudioPlatform>();
}

void name_audio_thread() {
  pthread_setname_np(pthread_self(), "audio");
}

}  // namespace cvx::platform
