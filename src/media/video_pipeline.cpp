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

// Without the hook's ports (the hook's programs are not in every build), a window asked with
// injection is captured as a window, with the note the host sees for a failed injection.
core::Failure game_hook_unavailable() {
  return core::Failure{"a injeção em jogos não está disponível nesta versão", {}};
}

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

core::Result<FramePath> build_frame_path(const D3dDevice& device, const CaptureBackend& backend,
                                         platform::Size output, std::uint32_t fps) {
  const auto source = backend.source_size();
  auto format = platform::PixelFormat::B8G8R8A8_UNORM;
  auto rotation = platform::DisplayRotation::Identity;
  platform::ImageColor shown_in;  // a window's or a game's: no output of their own to say otherwise
  if (backend.is_game_hook()) format = converter_input_format(game_hook_format(backend.game_hook()));
  if (const auto* d = std::get_if<DesktopDuplication>(&backend.source)) {
    format = converter_input_format(d->image_format);
    rotation = d->rotation;  // a rotated display's images come unrotated: the converter turns them
    shown_in = d->output_color;
  }
  const auto input = rotated_size(source, rotation);
  const auto color = image_color(format, shown_in);
  auto converter =
      create_nv12_converter(device, format, input.w, input.h, output.w, output.h, fps, rotation, color);
  if (!converter) return std::unexpected(std::move(converter.error()));
  FramePath path{std::move(*converter), std::nullopt};
  if (const auto* d = std::get_if<DesktopDuplication>(&backend.source)) {
    // Graphics Capture images carry the pointer already; without an overlay there is just no pointer.
    if (auto overlay =
            create_cursor_overlay(device, path.converter.input_texture(), input.w, input.h, color)) {
      path.overlay = std::move(*overlay);
      // DXGI gives a shape only when it changes: a path rebuilt for the same duplication starts
      // with the shape it already gave (a failure leaves the overlay without a pointer, as before).
      if (d->pointer_shape) (void)update_cursor_texture(*path.overlay, *d->pointer_shape);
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

namespace {

struct Stats {
  std::uint64_t frames_out = 0;
  std::uint64_t bytes_out = 0;
  std::uint32_t dropped = 0;
};

// Everything the thread owns while it runs. Members are in creation order, so they are released
// in reverse: encoder, frame path, backend, device.
struct FrameLoop {
  VideoPorts& ports;
  const VideoConfig& config;
  const core::BoundedSender<EncodedVideoFrame>& frames;
  const VideoStatusFn& status;
  D3dDevice device;
  CaptureContext context;
  std::optional<platform::WindowId> window;
  std::optional<CaptureBackend> backend;
  std::optional<FramePath> path;
  std::optional<H264Encoder> encoder;
  std::uint32_t kbps = 0;  // the current bit rate, which every encoder built later starts with
  VideoStatus report;      // the template of every status sent
  CaptureCheck check;
  Clock::duration period{};
  Clock::time_point last_check;
  Clock::time_point next_deadline;
  Clock::time_point last_report;
  Clock::time_point last_input_taken;     // the encoder's last input, or since when it had none to take
  bool frame_arrived = false;             // an image reached the converter since the path was last built
  std::optional<std::string> color_note;  // the frame path's colour note last shown
  Stats stats;
  std::vector<EncodedVideoFrame> pending;  // drained from the encoder, not yet sent

  void send_status() const {
    if (status) status(report);
  }
};

// For a window asked with injection, the game hook; on failure (logged, and kept for the note)
// and in every other case the capture source of the capture choice.
core::Result<CaptureBackend> open_source(FrameLoop& loop, std::optional<std::string>& note) {
  if (loop.window && loop.config.game_hook) {
    auto started = loop.ports.hook
                       ? start_game_hook(*loop.ports.hook, loop.device, *loop.window, loop.config.fps)
                       : core::Result<GameHookCapture>(std::unexpected(game_hook_unavailable()));
    if (started) return CaptureBackend{std::move(*started)};
    if (loop.ports.log) loop.ports.log(hook_start_failed_log_line(started.error()));
    note = hook_start_failed_note(started.error());
  }
  return open_capture_source(loop.context, loop.config, CaptureTarget::Window);
}

// The new frame path; its colour note replaces the last one's (and is logged), not another note.
void install_path(FrameLoop& loop, FramePath path) {
  auto note = path.converter.color_note;
  loop.path = std::move(path);
  if (note == loop.color_note) return;
  if (note && loop.ports.log) loop.ports.log(*note);
  if (!loop.report.note || loop.report.note == loop.color_note) loop.report.note = note;
  loop.color_note = std::move(note);
}

// Where the video processor cannot turn a rotated display's images, the display is captured by
// Graphics Capture, which delivers them upright; the reason is the host's note.
core::Result<void> replace_unturnable_duplication(FrameLoop& loop, const core::Failure& refusal) {
  loop.context.no_rotation = refusal;
  loop.check.lost_note = no_rotation_note(refusal);
  loop.report.note = loop.check.lost_note;
  loop.backend.reset();  // one duplication per output: the old one goes before the output is tried again
  auto opened = open_capture_source(loop.context, loop.config, CaptureTarget::Monitor);
  if (!opened) return std::unexpected(std::move(opened.error()));
  loop.backend = std::move(*opened);
  return {};
}

// The output size, frame path and encoder of the current backend, at start and after the backend
// changed; nothing is fed until the source has delivered an image into the new path.
core::Result<void> build_path_and_encoder(FrameLoop& loop) {
  // Hardware encoders have few sessions: the old one is shut down before another is opened.
  loop.encoder.reset();
  auto size = video_output_size(loop.backend->source_size(), loop.config.max_height);
  if (!size) return std::unexpected(std::move(size.error()));
  auto path = build_frame_path(loop.device, *loop.backend, *size, loop.config.fps);
  if (!path && loop.backend->is_duplication() && is_rotation_refusal(path.error())) {
    if (auto replaced = replace_unturnable_duplication(loop, path.error()); !replaced) return replaced;
    size = video_output_size(loop.backend->source_size(), loop.config.max_height);
    if (!size) return std::unexpected(std::move(size.error()));
    path = build_frame_path(loop.device, *loop.backend, *size, loop.config.fps);
  }
  if (!path) return std::unexpected(std::move(path.error()));
  install_path(loop, std::move(*path));
  auto encoder = create_h264_encoder(loop.ports.media, loop.device, size->w, size->h, loop.config.fps,
                                     loop.kbps, loop.ports.stderr_line);
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  loop.encoder = std::move(*encoder);
  loop.last_input_taken = loop.ports.clock.now();
  loop.report.method = std::string(loop.backend->method());
  loop.report.width = size->w;
  loop.report.height = size->h;
  loop.frame_arrived = false;
  return {};
}

// Step 1: every queued command, without waiting. An ending is the thread's result.
std::optional<VideoResult> take_commands(FrameLoop& loop, core::Receiver<VideoCommand>& commands) {
  for (;;) {
    auto command = commands.try_receive();
    if (!command) {
      if (command.error() == core::TryReceiveError::Closed) return false;
      return std::nullopt;
    }
    switch (command->kind()) {
      case VideoCommand::Kind::SetBitrate:
        loop.kbps = command->value;
        set_encoder_bitrate(*loop.encoder, loop.kbps);
        break;
      case VideoCommand::Kind::ForceKeyframe:
        force_encoder_keyframe(*loop.encoder);
        break;
      case VideoCommand::Kind::Stop:
        return false;
    }
  }
}

// The picture of `texture` (its top-left `image` part) into the converter's input; a larger
// picture is cut at the right and bottom.
void copy_into_input(FrameLoop& loop, const platform::ITexture& texture, platform::Size image) {
  auto& input = loop.path->converter.input_texture();
  const auto src = texture.size(), dst = input.size();
  loop.device.device->copy_to(texture, input, std::min({image.w, src.w, dst.w}),
                              std::min({image.h, src.h, dst.h}));
}

// Step 2: the capture check, once a second; it may end the thread, replace the backend or change
// the game texture, each followed by a rebuild.
std::optional<VideoResult> check_capture_each_second(FrameLoop& loop) {
  auto& clock = loop.ports.clock;
  if (clock.now() - loop.last_check < std::chrono::seconds(1)) return std::nullopt;
  loop.last_check = clock.now();
  auto rebuilt = [&](bool report_now) -> std::optional<VideoResult> {
    const auto note = loop.report.note;
    if (auto done = build_path_and_encoder(loop); !done) return std::unexpected(std::move(done.error()));
    if (report_now || loop.report.note != note) loop.send_status();
    return std::nullopt;
  };
  switch (run_capture_check(loop.context, loop.config, *loop.backend, loop.check, loop.last_check)) {
    case CheckOutcome::SourceGone:
      return true;
    case CheckOutcome::Replaced:
      // Back on duplication: the note of its loss goes.
      if (loop.check.lost_note && loop.backend->is_duplication()) {
        if (loop.report.note == loop.check.lost_note) loop.report.note.reset();
        loop.check.lost_note.reset();
        return rebuilt(true);
      }
      return rebuilt(false);
    case CheckOutcome::StandIn:
      loop.report.note = loop.check.lost_note;
      return rebuilt(true);
    case CheckOutcome::Resized:
      if (auto ending = rebuilt(false)) return ending;
      if (auto* graphics = std::get_if<GraphicsCaptureSource>(&loop.backend->source);
          graphics && graphics->held) {
        copy_into_input(loop, *graphics->held, graphics->held_content);
        graphics->held.reset();
        loop.frame_arrived = true;
      }
      return std::nullopt;
    case CheckOutcome::HookLeft: {
      auto opened = open_capture_source(loop.context, loop.config, CaptureTarget::Window);
      if (!opened) return std::unexpected(std::move(opened.error()));
      loop.backend = std::move(*opened);  // dropping the hook tells it to stop
      loop.report.note = std::string(kHookStoppedNote);
      return rebuilt(true);
    }
    case CheckOutcome::HookTextureChanged:
      return rebuilt(true);
    case CheckOutcome::Nothing:
      break;
  }
  return std::nullopt;
}

// The frame path alone, for the same output size. Should that fail, the next check rebuilds the
// path and the encoder, and ends the thread with the reason.
void rebuild_frame_path(FrameLoop& loop) {
  auto path =
      build_frame_path(loop.device, *loop.backend, {loop.report.width, loop.report.height}, loop.config.fps);
  if (!path) {
    loop.backend->duplication().path_changed = true;
    return;
  }
  const auto note = loop.report.note;
  install_path(loop, std::move(*path));
  if (loop.report.note != note) loop.send_status();
}

// Step 3: the newest image of the source into the converter's input, measuring its brightness
// when the window policy probes; then the pointer drawn over it.
void grab_newest_image(FrameLoop& loop) {
  auto& check = loop.check;
  auto& backend = *loop.backend;
  const bool probing = should_probe(check.policy, check.state, check.brightness);
  // `image`: the part of the texture that holds the picture, from its top-left corner.
  auto copy_part = [&](const platform::ITexture& texture, platform::Size image) {
    if (probing && !check.brightness) {
      if (auto b = measure_brightness(loop.device, texture)) check.brightness = *b;
    }
    copy_into_input(loop, texture, image);
  };
  auto copy = [&](const platform::ITexture& texture) { copy_part(texture, texture.size()); };
  bool copied = false;
  if (backend.is_duplication()) {
    // Through its monitor, a window is shown only while it is in front: checked on every tick
    // so nothing else on the screen goes out after it loses the foreground.
    const bool hidden = loop.window && loop.ports.desktop.foreground_window() != *loop.window;
    // An image the copy cannot take is left out, and so is the pointer drawn over it: drawn again
    // on the last image, it would leave a trail.
    bool refused = false;
    auto copy_desktop = [&](const platform::ITexture& texture) {
      // Until its first image the path is built for the display mode's format; the duplication
      // delivers its own, which the path then takes at once (the encoder, fed nothing yet, stays).
      if (!loop.frame_arrived &&
          adopt_image_format(backend.duplication(), static_cast<std::uint32_t>(texture.format()),
                             static_cast<std::uint32_t>(loop.path->converter.input_texture().format()))) {
        rebuild_frame_path(loop);
      }
      auto verdict =
          check_image_format(backend.duplication(), static_cast<std::uint32_t>(texture.format()),
                             static_cast<std::uint32_t>(loop.path->converter.input_texture().format()));
      if (verdict.report && loop.ports.log) loop.ports.log(*verdict.report);
      if (!verdict.copy) {
        refused = true;
        return;
      }
      copy(texture);
    };
    if (!hidden)
      copied = acquire_duplication_frame(backend.duplication(), loop.ports.clock.now(), copy_desktop);
    copied = copied && !refused;
  } else if (backend.is_game_hook()) {
    copied = grab_game_hook_frame(backend.game_hook(), copy);
  } else if (auto frame = next_graphics_capture_frame(backend.graphics())) {
    // A picture of a new size also stays in the source for the frame path the next check builds.
    copy_part(*frame->texture, frame->content);
    copied = true;
    close_graphics_capture(std::move(*frame));
  }
  if (!copied) return;
  check.window_frames += 1;
  loop.frame_arrived = true;
  if (backend.is_duplication() && loop.path->overlay) {
    auto& dup = backend.duplication();
    if (dup.shape_changed) {
      dup.shape_changed = false;
      if (dup.pointer_shape) (void)update_cursor_texture(*loop.path->overlay, *dup.pointer_shape);
    }
    if (dup.visible) {
      const auto [x, y] = pointer_in_image(dup);
      draw_cursor(*loop.path->overlay, x, y);
    }
  }
}

// Step 4: what the encoder produced into pending, then at most one frame fed, once an image has
// arrived and the encoder asks for input. While the encoder still holds the ring's next texture
// (an asynchronous one may keep its input for a while) the tick's frame drops, as a late tick's
// does. A device that went away ends the thread, and so does an encoder that has taken no input
// for kEncoderStallLimit while there was an image to give it.
core::Result<void> feed_one_frame(FrameLoop& loop, Clock::time_point grabbed) {
  if (auto device = check_device(loop.device); !device) return device;
  if (auto done = drain_encoder(*loop.encoder, loop.pending); !done) return done;
  const auto now = loop.ports.clock.now();
  auto& converter = loop.path->converter;
  if (!loop.frame_arrived) {
    loop.last_input_taken = now;  // nothing to give yet: no encoder waits for it
    return {};
  }
  const bool asks = loop.encoder->pending_inputs > 0;
  if (!asks || next_nv12_output_held(converter)) {
    if (now - loop.last_input_taken < kEncoderStallLimit) return {};
    return core::fail(asks ? kEncoderKeepsInputsText : kEncoderStalledText);
  }
  auto nv12 = convert_to_nv12(converter);
  if (!nv12) return std::unexpected(std::move(nv12.error()));
  auto fed = feed_encoder(*loop.encoder, **nv12, grabbed, hold_last_nv12_output(converter));
  nv12->reset();
  if (fed) loop.last_input_taken = now;
  return fed;
}

// Every pending frame to the channel without waiting; one that does not fit is dropped and asks
// the encoder for a keyframe.
void send_pending(FrameLoop& loop) {
  for (auto& frame : loop.pending) {
    loop.stats.frames_out += 1;
    loop.stats.bytes_out += frame.bytes.size();
    if (!loop.frames.try_send(std::move(frame))) {
      loop.stats.dropped += 1;
      force_encoder_keyframe(*loop.encoder);
    }
  }
  loop.pending.clear();
}

// Step 5: drain and send while waiting for the next deadline, in sleeps of at most 2 ms; the
// clock's reading at the deadline.
core::Result<Clock::time_point> pace(FrameLoop& loop) {
  auto& clock = loop.ports.clock;
  loop.next_deadline += loop.period;
  for (;;) {
    if (auto done = drain_encoder(*loop.encoder, loop.pending); !done)
      return std::unexpected(std::move(done.error()));
    send_pending(loop);
    const auto now = clock.now();
    if (now >= loop.next_deadline) return now;
    clock.sleep_for(std::min<Clock::duration>(loop.next_deadline - now, std::chrono::milliseconds(2)));
  }
}

// Step 7: the rates since the last report, every 2 s at the least.
void report_every_two_seconds(FrameLoop& loop, Clock::time_point now) {
  if (now - loop.last_report < std::chrono::seconds(2)) return;
  const double t = std::chrono::duration<double>(now - loop.last_report).count();
  loop.report.fps = static_cast<double>(loop.stats.frames_out) / t;
  loop.report.kbps = (static_cast<double>(loop.stats.bytes_out) * 8.0 / 1000.0) / t;
  loop.report.dropped = loop.stats.dropped;
  loop.send_status();
  loop.last_report = now;
  loop.stats = {};
}

}  // namespace

VideoResult run_video_pipeline(VideoPorts& ports, const VideoConfig& config,
                               core::Receiver<VideoCommand>& commands,
                               const core::BoundedSender<EncodedVideoFrame>& frames,
                               const VideoStatusFn& status) {
  // Start: device, source, frame path and encoder, first report.
  auto device = choose_video_device(ports, config);
  if (!device) return std::unexpected(std::move(device.error()));
  FrameLoop loop{
      ports,
      config,
      frames,
      status,
      *device,
      CaptureContext{ports.desktop, ports.gpu, ports.duplication, ports.graphics, *device, ports.log},
      window_of(config)};
  std::optional<std::string> note;
  auto backend = open_source(loop, note);
  if (!backend) return std::unexpected(std::move(backend.error()));
  loop.backend = std::move(*backend);
  loop.kbps = config.kbps;
  if (auto built = build_path_and_encoder(loop); !built) return std::unexpected(std::move(built.error()));
  loop.report.encoder = loop.encoder->name;
  if (note) loop.report.note = std::move(note);
  loop.send_status();

  auto& clock = ports.clock;
  loop.last_check = clock.now();
  loop.check.state =
      loop.window ? measure_window_state(ports.desktop, *loop.window) : WindowState{false, true, false};
  loop.period = frame_period(config.fps);
  loop.next_deadline = clock.now();
  loop.last_report = loop.next_deadline;

  for (;;) {
    if (auto ending = take_commands(loop, commands)) return std::move(*ending);
    if (auto ending = check_capture_each_second(loop)) return std::move(*ending);
    // The input shows the screen as it is now: a new image, or the last one, still on the screen.
    const auto grabbed = clock.now();
    grab_newest_image(loop);
    if (auto fed = feed_one_frame(loop, grabbed); !fed) return std::unexpected(std::move(fed.error()));
    auto now = pace(loop);
    if (!now) return std::unexpected(std::move(now.error()));
    // Step 6: late ticks are not made up.
    if (*now - loop.next_deadline > loop.period) loop.next_deadline = *now;
    report_every_two_seconds(loop, *now);
  }
}

}  // namespace cvx::media
