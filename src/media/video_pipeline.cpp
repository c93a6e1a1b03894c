#include "media/video_pipeline.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "media/brightness.h"
#include "media/game_hook_video.h"
#include "media/gpu_list.h"

namespace cvx::media {

namespace {

using platform::Clock;

std::optional<platform::WindowId> window_of(const VideoConfig& config) {
  if (const auto* w = std::get_if<CaptureSource::Window>(&config.source.value)) return w->handle;
  return std::nullopt;
}

core::Result<D3dDevice> automatic_device(VideoPorts& ports, const VideoConfig& config) {
  platform::MonitorId monitor = 0;
  if (auto window = window_of(config)) {
    monitor = ports.desktop.monitor_from_window(*window);
  } else {
    const auto index = std::get<CaptureSource::Monitor>(config.source.value).index;
    const auto monitors = ports.desktop.monitors();
    if (index < monitors.size()) monitor = monitors[index];
  }
  if (monitor == 0) return core::fail("monitor não encontrado");
  auto output = adapter_for_monitor(ports.gpu, monitor);
  if (!output) return std::unexpected(std::move(output.error()));
  return create_d3d_device(ports.gpu, output->adapter.get());
}

// The injection into games is not part of this build: a window asked with it is captured as a
// window, with the note the host sees for a failed injection.
core::Failure game_hook_unavailable() {
  return core::Failure{"a injeção em jogos não está disponível nesta versão", {}};
}

struct Stats {
  std::uint64_t frames_out = 0;
  std::uint64_t bytes_out = 0;
  std::uint32_t dropped = 0;
};

}  // namespace

core::Result<platform::Size> video_output_size(platform::Size source, std::uint32_t max_height) {
  std::uint64_t w = source.w, h = source.h;
  if (h > max_height) {
    w = w * max_height / h;
    h = max_height;
  }
  const auto out = platform::Size{static_cast<std::uint32_t>(w) & ~1u, static_cast<std::uint32_t>(h) & ~1u};
  if (out.w == 0 || out.h == 0) {
    return core::fail(fmt::format("a imagem capturada não tem tamanho útil ({}x{})", source.w, source.h));
  }
  return out;
}

std::chrono::nanoseconds frame_period(std::uint32_t fps) {
  const double seconds = 1.0 / static_cast<double>(std::max(fps, 1u));
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

platform::PixelFormat converter_input_format(std::uint32_t f) {
  using platform::PixelFormat;
  switch (f) {
    case 9:
    case 10:
      return PixelFormat::R16G16B16A16_FLOAT;
    case 23:
    case 24:
      return PixelFormat::R10G10B10A2_UNORM;
    case 27:
    case 28:
    case 29:
      return PixelFormat::R8G8B8A8_UNORM;
    case 88:
    case 92:
    case 93:
      return PixelFormat::B8G8R8X8_UNORM;
    default:
      return PixelFormat::B8G8R8A8_UNORM;
  }
}

core::Result<FramePath> build_frame_path(const D3dDevice& device, const CaptureBackend& backend,
                                         platform::Size output, std::uint32_t fps) {
  const auto source = backend.source_size();
  const auto format = backend.is_game_hook() ? converter_input_format(game_hook_format(backend.game_hook()))
                                             : platform::PixelFormat::B8G8R8A8_UNORM;
  auto converter = create_nv12_converter(device, format, source.w, source.h, output.w, output.h, fps);
  if (!converter) return std::unexpected(std::move(converter.error()));
  FramePath path{std::move(*converter), std::nullopt};
  if (backend.is_duplication()) {
    // Graphics Capture images carry the pointer already; without an overlay there is just no pointer.
    if (auto overlay = create_cursor_overlay(device, path.converter.input_texture(), source.w, source.h)) {
      path.overlay = std::move(*overlay);
    }
  }
  return path;
}

core::Result<D3dDevice> choose_video_device(VideoPorts& ports, const VideoConfig& config) {
  if (config.gpu) {
    if (auto adapter = adapter_by_name(ports.gpu, ports.media, *config.gpu)) {
      auto device = create_d3d_device(ports.gpu, adapter.get());
      if (device) return device;
      if (ports.log) {
        ports.log(fmt::format("placa escolhida ({}) falhou: {}; usando a automática", *config.gpu,
                              device.error().with_causes()));
      }
    }
  }
  if (auto device = automatic_device(ports, config)) return device;
  return create_d3d_device(ports.gpu, nullptr);
}

VideoResult run_video_pipeline(VideoPorts& ports, const VideoConfig& config,
                               core::Receiver<VideoCommand>& commands,
                               const core::BoundedSender<EncodedVideoFrame>& frames,
                               const VideoStatusFn& status) {
  // Declared in creation order, so they are released in reverse: encoder, frame path, backend, device.
  auto device = choose_video_device(ports, config);
  if (!device) return std::unexpected(std::move(device.error()));
  CaptureContext context{ports.desktop, ports.gpu, ports.duplication, ports.graphics, *device, ports.log};
  const auto window = window_of(config);

  std::optional<std::string> note;
  std::optional<CaptureBackend> backend;
  if (window && config.game_hook) {
    auto started = ports.hook ? start_game_hook(*ports.hook, *device, *window, config.fps)
                              : core::Result<GameHookCapture>(std::unexpected(game_hook_unavailable()));
    if (started) {
      backend = CaptureBackend{std::move(*started)};
    } else {
      if (ports.log) ports.log(hook_start_failed_log_line(started.error()));
      note = hook_start_failed_note(started.error());
    }
  }
  if (!backend) {
    auto opened = open_capture_source(context, config, CaptureTarget::Window);
    if (!opened) return std::unexpected(std::move(opened.error()));
    backend = std::move(*opened);
  }

  auto size = video_output_size(backend->source_size(), config.max_height);
  if (!size) return std::unexpected(std::move(size.error()));
  auto built = build_frame_path(*device, *backend, *size, config.fps);
  if (!built) return std::unexpected(std::move(built.error()));
  std::optional<FramePath> path = std::move(*built);
  std::uint32_t kbps = config.kbps;
  auto opened_encoder =
      create_h264_encoder(ports.media, *device, size->w, size->h, config.fps, kbps, ports.stderr_line);
  if (!opened_encoder) return std::unexpected(std::move(opened_encoder.error()));
  std::optional<H264Encoder> encoder = std::move(*opened_encoder);

  VideoStatus report{encoder->name, note, std::string(backend->method()), 0, 0, size->w, size->h, 0};
  if (status) status(report);

  auto& clock = ports.clock;
  auto last_check = clock.now();
  CaptureCheck check;
  check.state = window ? measure_window_state(ports.desktop, *window) : WindowState{false, true, false};
  const auto period = frame_period(config.fps);
  auto next_deadline = clock.now();
  auto last_report = next_deadline;
  bool frame_arrived = false;
  Stats stats;
  std::vector<EncodedVideoFrame> pending;

  auto rebuild = [&]() -> core::Result<void> {
    auto new_size = video_output_size(backend->source_size(), config.max_height);
    if (!new_size) return std::unexpected(std::move(new_size.error()));
    auto new_path = build_frame_path(*device, *backend, *new_size, config.fps);
    if (!new_path) return std::unexpected(std::move(new_path.error()));
    path = std::move(*new_path);
    auto new_encoder = create_h264_encoder(ports.media, *device, new_size->w, new_size->h, config.fps, kbps,
                                           ports.stderr_line);
    if (!new_encoder) return std::unexpected(std::move(new_encoder.error()));
    encoder = std::move(*new_encoder);
    report.method = std::string(backend->method());
    report.width = new_size->w;
    report.height = new_size->h;
    frame_arrived = false;
    return {};
  };

  auto send_pending = [&] {
    for (auto& frame : pending) {
      stats.frames_out += 1;
      stats.bytes_out += frame.size();
      if (!frames.try_send(std::move(frame))) {
        stats.dropped += 1;
        force_encoder_keyframe(*encoder);
      }
    }
    pending.clear();
  };

  for (;;) {
    // 1. Commands.
    for (;;) {
      auto command = commands.try_receive();
      if (!command) {
        if (command.error() == core::TryReceiveError::Closed) return false;
        break;
      }
      switch (command->kind()) {
        case VideoCommand::Kind::SetBitrate:
          kbps = command->value;
          set_encoder_bitrate(*encoder, kbps);
          break;
        case VideoCommand::Kind::ForceKeyframe:
          force_encoder_keyframe(*encoder);
          break;
        case VideoCommand::Kind::Stop:
          return false;
      }
    }

    // 2. The capture check, once a second.
    if (clock.now() - last_check >= std::chrono::seconds(1)) {
      last_check = clock.now();
      switch (run_capture_check(context, config, *backend, check, last_check)) {
        case CheckOutcome::WindowClosed:
          return true;
        case CheckOutcome::Replaced:
          if (auto done = rebuild(); !done) return std::unexpected(std::move(done.error()));
          break;
        case CheckOutcome::HookLeft: {
          auto opened = open_capture_source(context, config, CaptureTarget::Window);
          if (!opened) return std::unexpected(std::move(opened.error()));
          backend = std::move(*opened);  // dropping the hook tells it to stop
          report.note = std::string(kHookStoppedNote);
          if (auto done = rebuild(); !done) return std::unexpected(std::move(done.error()));
          if (status) status(report);
          break;
        }
        case CheckOutcome::HookTextureChanged:
          if (auto done = rebuild(); !done) return std::unexpected(std::move(done.error()));
          if (status) status(report);
          break;
        case CheckOutcome::Nothing:
          break;
      }
    }

    // 3. Grab the newest image into the converter's input.
    const bool probing = should_probe(check.policy, check.state, check.brightness);
    auto& input = path->converter.input_texture();
    auto copy = [&](const platform::ITexture& texture) {
      if (probing && !check.brightness) {
        if (auto b = measure_brightness(*device, texture)) check.brightness = *b;
      }
      const auto src = texture.size(), dst = input.size();
      device->device->copy_to(texture, input, std::min(src.w, dst.w), std::min(src.h, dst.h));
    };
    bool copied = false;
    if (backend->is_duplication()) {
      // Through its monitor, a window is shown only while it is in front: checked on every tick
      // so nothing else on the screen goes out after it loses the foreground.
      const bool hidden = window && ports.desktop.foreground_window() != *window;
      if (!hidden) copied = acquire_duplication_frame(backend->duplication(), copy);
    } else if (backend->is_game_hook()) {
      copied = grab_game_hook_frame(backend->game_hook(), copy);
    } else if (auto frame = next_graphics_capture_frame(backend->graphics())) {
      copy(*frame->texture);
      copied = true;
      close_graphics_capture(std::move(*frame));
    }
    if (copied) {
      check.window_frames += 1;
      frame_arrived = true;
      if (backend->is_duplication() && path->overlay) {
        auto& dup = backend->duplication();
        if (dup.shape_changed) {
          dup.shape_changed = false;
          if (dup.pointer_shape) (void)update_cursor_texture(*path->overlay, *dup.pointer_shape);
        }
        if (dup.visible) draw_cursor(*path->overlay, dup.x, dup.y);
      }
    }

    // 4. Feed one frame when the encoder asks for one.
    if (auto done = drain_encoder(*encoder, pending); !done) return std::unexpected(std::move(done.error()));
    if (frame_arrived && encoder->pending_inputs > 0) {
      auto nv12 = convert_to_nv12(path->converter);
      if (!nv12) return std::unexpected(std::move(nv12.error()));
      auto fed = feed_encoder(*encoder, **nv12);
      nv12->reset();
      if (!fed) return std::unexpected(std::move(fed.error()));
    }

    // 5. Pace: drain and send while waiting for the deadline, in sleeps of at most 2 ms.
    next_deadline += period;
    Clock::time_point now;
    for (;;) {
      if (auto done = drain_encoder(*encoder, pending); !done)
        return std::unexpected(std::move(done.error()));
      send_pending();
      now = clock.now();
      if (now >= next_deadline) break;
      clock.sleep_for(std::min<Clock::duration>(next_deadline - now, std::chrono::milliseconds(2)));
    }

    // 6. Late ticks are not made up.
    if (now - next_deadline > period) next_deadline = now;

    // 7. Report.
    if (now - last_report >= std::chrono::seconds(2)) {
      const double t = std::chrono::duration<double>(now - last_report).count();
      report.fps = static_cast<double>(stats.frames_out) / t;
      report.kbps = (static_cast<double>(stats.bytes_out) * 8.0 / 1000.0) / t;
      report.dropped = stats.dropped;
      if (status) status(report);
      last_report = now;
      stats = {};
    }
  }
}

}  // namespace cvx::media
