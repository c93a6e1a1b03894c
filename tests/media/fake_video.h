#pragma once

// Fakes of the video side's ports (GPU, device, converter, cursor, encoder, desktop, duplication,
// graphics capture), for what the system cannot produce on demand. Each records what reached it
// and can be told to fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/duplication.h"
#include "platform/gpu.h"
#include "platform/graphics_capture.h"

namespace cvx::test {

using namespace cvx::platform;

// A system call's failure as the Windows ports give it: the HRESULT as the system documents it
// (0x80070005 for E_ACCESSDENIED), stored in the one form of hresult_code.
inline PlatformError hresult_failure(std::uint32_t hresult, std::string text) {
  return PlatformError{hresult_code(hresult), std::move(text)};
}

// A texture; a B8G8R8A8 one holds its pixels, so that it can be mapped.
struct FakeTexture final : ITexture {
  FakeTexture(Size s, PixelFormat f = PixelFormat::B8G8R8A8_UNORM, std::uint8_t fill = 0)
      : s(s), f(f), pixels(f == PixelFormat::B8G8R8A8_UNORM ? std::size_t{s.w} * s.h * 4 : 0, fill) {}
  Size size() const override { return s; }
  PixelFormat format() const override { return f; }
  Size s;
  PixelFormat f;
  std::vector<std::uint8_t> pixels;
  int id = 0;
  int held_by_encoder = 0;    // inputs of the encoder that hold this texture
  bool back_in_pool = false;  // a capture frame's surface after its frame was closed
  std::string monitor;        // the display device name of the monitor whose picture it holds
};

// What the video processor can do: turn its input (D3D11_VIDEO_PROCESSOR_FEATURE_CAPS_ROTATION).
struct ProcessorScript {
  bool rotates = true;
};

struct FakeConverter final : INv12Converter {
  explicit FakeConverter(Size source = {2, 2}, PixelFormat format = PixelFormat::B8G8R8A8_UNORM,
                         ProcessorScript processor = {})
      : input(source, format), processor(processor) {
    for (int i = 0; i < 8; ++i)
      outputs.push_back(std::make_shared<FakeTexture>(Size{2, 2}, PixelFormat::NV12));
  }
  ITexture& input_texture() override { return input; }
  TextureRef output(std::size_t index) override { return outputs.at(index); }
  std::expected<void, PlatformError> blt(std::size_t index) override {
    blts.push_back(index);
    if (auto* target = dynamic_cast<FakeTexture*>(outputs.at(index).get()); target && target->held_by_encoder)
      ADD_FAILURE() << "the converter wrote output " << index << " while the encoder held it";
    if (blt_error) return std::unexpected(*blt_error);
    return {};
  }
  FakeTexture input;
  ProcessorScript processor;
  std::vector<TextureRef> outputs;
  std::vector<std::size_t> blts;
  std::optional<PlatformError> blt_error;
};

struct FakeOverlay final : ICursorOverlay {
  explicit FakeOverlay(std::vector<std::string>* log) : log(log) {}
  std::expected<void, PlatformError> set_image(std::span<const std::uint8_t>, Size size,
                                               PixelFormat format) override {
    log->push_back("cursor image " + std::to_string(size.w) + "x" + std::to_string(size.h) +
                   (format == PixelFormat::R16G16B16A16_FLOAT ? " half-float" : ""));
    return {};
  }
  void draw(const ClipRect&) override { log->push_back("cursor draw"); }
  std::vector<std::string>* log;
};

struct FakeToneMapper final : IToneMapper {
  explicit FakeToneMapper(std::vector<std::string>* log) : log(log) {}
  void render() override { log->push_back("tone map"); }
  std::vector<std::string>* log;
};

// What reached a device: copies (by source id), converters, tone mappers, cursor events.
// Outlives the device.
struct DeviceRecord {
  std::vector<int> copies;
  std::vector<std::string> copied_monitors;  // of the copies of a monitor's picture
  std::vector<Size> boxes;
  std::vector<ConverterSpec> specs;
  std::vector<ImageColor> tone_maps;  // the colour of each tone mapper made
  std::vector<std::string> events;
  std::optional<PlatformError> removed;  // what GetDeviceRemovedReason answers
};

struct FakeDevice final : IDevice {
  explicit FakeDevice(std::shared_ptr<DeviceRecord> record = std::make_shared<DeviceRecord>())
      : record(std::move(record)) {}
  Luid luid() const override { return device_luid; }
  std::expected<TextureRef, PlatformError> create_texture(Size size, PixelFormat format) override {
    return std::make_shared<FakeTexture>(size, format);
  }
  void copy_to(const ITexture& src, ITexture& dst, std::uint32_t right, std::uint32_t bottom) override {
    const auto* fake = dynamic_cast<const FakeTexture*>(&src);
    // The pool may already be drawing the next picture into a closed frame's surface.
    if (fake && fake->back_in_pool) ADD_FAILURE() << "a copy from the surface of a closed capture frame";
    record->copies.push_back(fake ? fake->id : 0);
    record->boxes.push_back({right, bottom});
    // CopySubresourceRegion copies nothing between formats of different groups.
    record->events.push_back(src.format() == dst.format() ? "copy" : "copy refused");
    auto* to = dynamic_cast<FakeTexture*>(&dst);
    if (fake && !fake->monitor.empty()) record->copied_monitors.push_back(fake->monitor);
    if (fake && to) to->monitor = fake->monitor;
    if (!fake || !to || fake->pixels.empty() || to->pixels.empty()) return;
    for (std::uint32_t y = 0; y < std::min({bottom, fake->s.h, to->s.h}); ++y) {
      const auto row = std::min({right, fake->s.w, to->s.w}) * 4;
      std::copy_n(fake->pixels.begin() + std::size_t{y} * fake->s.w * 4, row,
                  to->pixels.begin() + std::size_t{y} * to->s.w * 4);
    }
  }
  std::expected<MappedImage, PlatformError> map_for_read(const ITexture& t) override {
    const auto* fake = dynamic_cast<const FakeTexture*>(&t);
    if (!fake || fake->pixels.empty()) return std::unexpected(PlatformError{1, "not mappable"});
    return MappedImage{fake->pixels.data(), fake->s.w * 4, fake->s, PixelFormat::B8G8R8A8_UNORM, nullptr};
  }
  std::expected<std::unique_ptr<INv12Converter>, StagedError<ConverterStage>> create_nv12_converter(
      const ConverterSpec& setup) override {
    record->specs.push_back(setup);
    if (converter_error) return std::unexpected(*converter_error);
    if (!processor.rotates && setup.rotation != DisplayRotation::Identity &&
        setup.rotation != DisplayRotation::Unspecified) {
      return std::unexpected(
          StagedError<ConverterStage>{ConverterStage::Rotation, {0x80004001, "Not implemented"}});
    }
    auto converter = std::make_unique<FakeConverter>(setup.source, setup.input_format, processor);
    last_converter = converter.get();
    return converter;
  }
  std::expected<std::unique_ptr<ICursorOverlay>, CursorOverlayError> create_cursor_overlay(ITexture&,
                                                                                           Size) override {
    if (cursor_error) return std::unexpected(*cursor_error);
    return std::make_unique<FakeOverlay>(&record->events);
  }
  std::expected<std::unique_ptr<IToneMapper>, PlatformError> create_tone_mapper(
      const ITexture&, ITexture&, const ImageColor& color) override {
    record->tone_maps.push_back(color);
    if (tone_map_error) return std::unexpected(*tone_map_error);
    return std::make_unique<FakeToneMapper>(&record->events);
  }
  std::optional<PlatformError> removed_reason() override { return record->removed; }

  std::shared_ptr<DeviceRecord> record;
  Luid device_luid = 5;
  std::optional<StagedError<ConverterStage>> converter_error;
  std::optional<CursorOverlayError> cursor_error;
  std::optional<PlatformError> tone_map_error;
  ProcessorScript processor;
  FakeConverter* last_converter = nullptr;
};

struct FakeAdapter final : IAdapter {
  explicit FakeAdapter(AdapterDesc d) : d(std::move(d)) {}
  const AdapterDesc& desc() const override { return d; }
  AdapterDesc d;
};

// Monitors (a handle is a position in the list + 1, as the RandR monitors here; Windows may hand
// a remaining monitor another monitor's old HMONITOR after a change) and one window.
struct FakeDesktop final : IDesktop {
  std::vector<MonitorId> monitors() override {
    std::vector<MonitorId> out;
    for (std::size_t i = 0; i < monitor_rects.size(); ++i) out.push_back(i + 1);
    return out;
  }
  std::optional<MonitorRecord> monitor_info(MonitorId m) override {
    if (m == 0 || m > monitor_rects.size()) return std::nullopt;
    return MonitorRecord{monitor_rects[m - 1], m == 1, monitor_names.at(m - 1)};
  }
  MonitorId monitor_from_window(WindowId) override { return window_monitor; }
  std::vector<WindowId> top_level_windows() override { return {window}; }
  bool is_window(WindowId w) override { return w == window && exists; }
  bool is_visible(WindowId w) override { return is_window(w); }
  bool is_minimized(WindowId) override { return minimized; }
  int title_length(WindowId) override { return 4; }
  std::u16string title(WindowId) override { return u"Jogo"; }
  bool is_tool_window(WindowId) override { return false; }
  bool is_cloaked(WindowId) override { return false; }
  bool has_full_caption(WindowId) override { return !fullscreen; }
  std::optional<RectI> window_rect(WindowId) override {
    if (fullscreen) return monitor_rects.at(window_monitor - 1);
    return RectI{10, 10, 810, 610};
  }
  std::optional<WindowId> foreground_window() override {
    ++foreground_queries;
    if (foreground) return window;
    return 999;
  }
  ThreadProcess window_thread_process(WindowId) override { return {1, 2}; }

  // The display device name of the monitor with that handle now; empty when there is none.
  std::string name_of(MonitorId m) const {
    return m == 0 || m > monitor_names.size() ? std::string() : monitor_names[m - 1];
  }
  bool connected(const std::string& name) const {
    return std::find(monitor_names.begin(), monitor_names.end(), name) != monitor_names.end();
  }
  // Unplugs the monitor at `position`: those after it move up a place, and so do their handles.
  void unplug(std::size_t position) {
    monitor_rects.erase(monitor_rects.begin() + static_cast<std::ptrdiff_t>(position));
    monitor_names.erase(monitor_names.begin() + static_cast<std::ptrdiff_t>(position));
  }

  std::vector<RectI> monitor_rects{{0, 0, 1920, 1080}, {1920, 0, 4480, 1440}};
  std::vector<std::string> monitor_names{R"(\\.\DISPLAY1)", R"(\\.\DISPLAY2)"};  // MONITORINFOEXW.szDevice
  WindowId window = 77;
  MonitorId window_monitor = 1;
  bool exists = true;
  bool fullscreen = false;
  bool foreground = true;
  bool minimized = false;
  int foreground_queries = 0;
};

// An adapter's output, showing the monitor of that display device name.
struct FakeOutput final : IOutput {
  explicit FakeOutput(std::string monitor) : monitor(std::move(monitor)) {}
  std::string monitor;
};

// Adapters (one by default) whose first shows monitors 1 to `monitors`, or those of `displays`
// when set; each device it creates records into `last`.
struct FakeGpu final : IGpuSystem {
  std::vector<AdapterRef> all_adapters() override { return adapters; }
  std::expected<std::unique_ptr<IDevice>, PlatformError> create_device(const IAdapter* a) override {
    created_on.push_back(a ? "adapter" : "default");
    if (fail_devices || (a && fail_on_adapter))
      return std::unexpected(hresult_failure(0x887A0004, "sem suporte"));
    last = std::make_shared<DeviceRecord>();
    auto device = std::make_unique<FakeDevice>(last);
    device->processor = processor;
    device->tone_map_error = tone_map_error;
    if (a) device->device_luid = a->desc().luid;
    return device;
  }
  std::expected<std::optional<AdapterOutput>, PlatformError> adapter_for_monitor(MonitorId m) override {
    if (auto error = monitor_errors.find(m); error != monitor_errors.end())
      return std::unexpected(error->second);
    const auto shown = displays ? displays->monitor_rects.size() : monitors;
    if (m == 0 || m > shown || adapters.empty()) return std::nullopt;
    const auto name = displays ? displays->name_of(m) : "monitor " + std::to_string(m);
    return AdapterOutput{adapters.front(), std::make_shared<FakeOutput>(name)};
  }
  std::vector<AdapterRef> adapters{std::make_shared<FakeAdapter>(AdapterDesc{u"Fake GPU", 0, 5, 0})};
  std::uint64_t monitors = 2;
  const FakeDesktop* displays = nullptr;
  std::map<MonitorId, PlatformError> monitor_errors;
  bool fail_devices = false;                    // every device
  bool fail_on_adapter = false;                 // only those asked for on an adapter
  ProcessorScript processor;                    // of every device made
  std::optional<PlatformError> tone_map_error;  // what every device made answers a tone mapper with
  std::vector<std::string> created_on;
  std::shared_ptr<DeviceRecord> last;
};

// How the fake encoders behave, shared by every encoder a FakeMedia opens.
struct EncoderScript {
  // Like an asynchronous transform, keep each input (and its texture) while the encoder works
  // on it: here for this many polls of its events; 0 lets go at once.
  int hold_polls = 0;
  // Keep each input until this many later inputs came (ProcessInput sets no limit on what an
  // asynchronous transform keeps); 0 keeps none for that.
  int keeps_until_later_inputs = 0;
  // Stop asking for input after this many inputs.
  std::optional<int> asks_until;
  std::optional<PlatformError> input_error;  // what ProcessInput answers
};

// A transform that asks for input and answers each input with one sample; it fails the test
// when it is released without having been shut down, as an asynchronous transform must be.
struct FakeTransform final : IEncoderTransform {
  FakeTransform(std::vector<std::string>* log, std::vector<Size>* opened, const EncoderScript* script)
      : log(log), opened(opened), script(script) {}
  ~FakeTransform() override {
    if (!shut_down) ADD_FAILURE() << "an encoder transform was released without being shut down";
    for (auto& input : held) {
      if (input.texture) input.texture->held_by_encoder -= 1;
    }
  }
  void shutdown() override {
    shut_down = true;
    log->push_back("encoder shut down");
  }
  std::expected<void, StagedError<EncoderStage>> attach_device(IDevice&) override { return {}; }
  bool has_codec_api() const override { return true; }
  void set_codec_value(CodecProperty p, std::uint32_t v) override {
    if (p == CodecProperty::ForceKeyFrame) log->push_back("keyframe");
    if (p == CodecProperty::MeanBitRate && started) log->push_back("bitrate " + std::to_string(v));
  }
  std::expected<void, StagedError<EncoderStage>> set_media_types(const EncoderOpenParams& params) override {
    opened->push_back(params.size);
    log->push_back("encoder " + std::to_string(params.size.w) + "x" + std::to_string(params.size.h) + " " +
                   std::to_string(params.bitrate));
    return {};
  }
  std::expected<OutputStreamInfo, StagedError<EncoderStage>> start() override {
    started = true;
    events.push_back(EncoderEvent::kNeedInput);
    return OutputStreamInfo{};
  }
  std::expected<void, PlatformError> process_input(const ITexture& texture, std::int64_t, std::int64_t,
                                                   InputReleased released) override {
    if (script->input_error) return std::unexpected(*script->input_error);
    ++inputs;
    auto* fake = const_cast<FakeTexture*>(dynamic_cast<const FakeTexture*>(&texture));
    if (fake) fake->held_by_encoder += 1;
    held.push_back({fake, std::move(released), script->hold_polls});
    let_go_of_finished();
    events.push_back(EncoderEvent::kHaveOutput);
    if (!script->asks_until || inputs < *script->asks_until) events.push_back(EncoderEvent::kNeedInput);
    return {};
  }
  std::expected<std::optional<EncoderEvent>, PlatformError> next_event() override {
    for (auto& input : held) input.polls_left -= 1;
    let_go_of_finished();
    if (events.empty()) return std::nullopt;
    EncoderEvent e{events.front(), std::nullopt};
    events.pop_front();
    return e;
  }
  std::expected<OutputPass, PlatformError> process_output(std::optional<std::uint32_t>) override {
    return OutputPass{OutputPass::Kind::Sample, std::vector<std::uint8_t>(1000, 0)};
  }
  std::expected<void, PlatformError> renegotiate_output() override { return {}; }
  std::expected<std::vector<std::uint8_t>, PlatformError> sequence_header() override {
    return std::vector<std::uint8_t>{};
  }
  std::vector<std::string>* log;
  std::vector<Size>* opened;
  const EncoderScript* script;
  std::deque<std::uint32_t> events;
  struct HeldInput {
    FakeTexture* texture;
    InputReleased released;
    int polls_left;
  };
  void let_go_of_finished() {
    while (!held.empty() && held.front().polls_left <= 0 &&
           held.size() > static_cast<std::size_t>(script->keeps_until_later_inputs)) {
      auto input = std::move(held.front());
      held.pop_front();
      if (input.texture) input.texture->held_by_encoder -= 1;
      if (input.released) input.released();
    }
  }
  std::deque<HeldInput> held;
  int inputs = 0;
  bool started = false;
  bool shut_down = false;
};

struct FakeCandidate final : IEncoderCandidate {
  FakeCandidate(std::vector<std::string>* log, std::vector<Size>* opened, const EncoderScript* script)
      : log(log), opened(opened), script(script) {}
  std::expected<std::u16string, PlatformError> friendly_name() override { return u"Fake H.264"; }
  std::expected<std::unique_ptr<IEncoderTransform>, PlatformError> activate() override {
    return std::make_unique<FakeTransform>(log, opened, script);
  }
  std::vector<std::string>* log;
  std::vector<Size>* opened;
  const EncoderScript* script;
};

struct FakeMedia final : IMediaSystem {
  std::expected<std::unique_ptr<IRuntimeScope>, PlatformError> start_for_this_thread() override {
    if (runtime_fails) return std::unexpected(PlatformError{1, "MFStartup"});
    return std::make_unique<IRuntimeScope>();
  }
  std::expected<std::vector<std::unique_ptr<IEncoderCandidate>>, PlatformError> enum_h264_encoders(
      std::optional<Luid> luid) override {
    enum_threads.push_back(std::this_thread::get_id());
    if (throws) throw std::runtime_error("driver crashed");
    if (luid && failing.contains(*luid)) return std::unexpected(PlatformError{2, "MFTEnum2"});
    std::vector<std::unique_ptr<IEncoderCandidate>> out;
    if (!luid || !with_encoder || with_encoder->contains(*luid))
      out.push_back(std::make_unique<FakeCandidate>(&log, &opened, &encoder));
    return out;
  }
  // The adapters whose enumeration lists the encoder; nothing: every adapter's.
  std::optional<std::set<Luid>> with_encoder;
  std::set<Luid> failing;
  bool runtime_fails = false;
  bool throws = false;
  std::vector<std::thread::id> enum_threads;
  std::vector<std::string> log;
  std::vector<Size> opened;
  EncoderScript encoder;
};

// Duplication: each acquire hands out the next scripted frame, or times out.
struct DupScript {
  std::deque<DuplicationFrame> frames;
  bool always_new = true;  // a fresh image every acquire when the script is empty
  int next_id = 100;
  Size size{1920, 1080};
  std::vector<std::uint8_t> shape;  // what GetFramePointerShape writes
  PointerShapeInfo shape_info{2, 2, 2, 8, 0, 0};
  bool fail_open = false;
  PlatformError open_error = hresult_failure(0x887A0004, "not supported");  // what DuplicateOutput fails with
  // Live duplications by output: DXGI refuses a second one of an output in one process.
  std::map<MonitorId, int> live;
  int duplicates = 0;
  int acquires = 0;
  std::uint8_t fill = 200;
  DuplicationDesc desc;                                    // what GetDesc says
  PixelFormat frame_format = PixelFormat::B8G8R8A8_UNORM;  // of the fresh images
  // Of the fresh images; their PointerShapeBufferSize is the shape's size only on the first
  // image after the shape changed, as DXGI has a shape for GetFramePointerShape only then.
  DuplicationFrameInfo frame_info;
  std::vector<std::vector<PixelFormat>> asked_formats;  // by each duplicate()
  // What the output reports of its colours, as DXGI_COLOR_SPACE_TYPE and in thousandths of 80 nits
  // (1000: 80 nits), or the failure of the call (no IDXGIOutput6; no display path).
  std::expected<ColorSpace, PlatformError> color_space = ColorSpace::RgbFullG22P709;
  std::expected<std::uint32_t, PlatformError> sdr_white_level = 1000u;
  // When set, the outputs show its monitors: one that is unplugged loses access and cannot be
  // duplicated again.
  const FakeDesktop* displays = nullptr;
  std::set<std::string> unavailable;  // monitors whose output cannot be duplicated (open_error)
};

struct FakeDuplication final : IOutputDuplication {
  FakeDuplication(DupScript* s, MonitorId monitor, std::string name)
      : s(s), monitor(monitor), name(std::move(name)) {
    ++s->live[monitor];
  }
  ~FakeDuplication() override { --s->live[monitor]; }
  std::expected<DuplicationFrame, PlatformError> acquire_next_frame() override {
    ++s->acquires;
    if (s->displays && !s->displays->connected(name))
      return std::unexpected(hresult_failure(0x887A0026, "lost"));  // DXGI_ERROR_ACCESS_LOST
    if (!s->frames.empty()) {
      auto f = std::move(s->frames.front());
      s->frames.pop_front();
      if (!f.image && f.info.last_mouse_update_time < 0)
        return std::unexpected(hresult_failure(0x887A0026, "lost"));  // DXGI_ERROR_ACCESS_LOST
      return f;
    }
    if (!s->always_new)
      return std::unexpected(hresult_failure(0x887A0027, "timeout"));  // DXGI_ERROR_WAIT_TIMEOUT
    // Images come unrotated: a display turned a quarter shows them with width and height swapped.
    const bool quarter =
        s->desc.rotation == DisplayRotation::Rotate90 || s->desc.rotation == DisplayRotation::Rotate270;
    auto t = std::make_shared<FakeTexture>(quarter ? Size{s->size.h, s->size.w} : s->size, s->frame_format,
                                           s->fill);
    t->id = s->next_id++;
    t->monitor = name;
    auto info = s->frame_info;
    info.pointer_shape_buffer_size = 0;
    if (!s->shape.empty() && s->shape != given_shape) {
      given_shape = s->shape;  // each duplication gives the shape it starts with once
      info.pointer_shape_buffer_size = static_cast<std::uint32_t>(s->shape.size());
    }
    return DuplicationFrame{info, t};
  }
  std::expected<PointerShapeRead, PlatformError> frame_pointer_shape(
      std::span<std::uint8_t> buffer) override {
    std::copy_n(s->shape.begin(), std::min(buffer.size(), s->shape.size()), buffer.begin());
    return PointerShapeRead{static_cast<std::uint32_t>(s->shape.size()), s->shape_info};
  }
  std::expected<void, PlatformError> release_frame() override { return {}; }
  DuplicationDesc desc() override { return s->desc; }
  DupScript* s;
  MonitorId monitor;
  std::string name;
  std::vector<std::uint8_t> given_shape;
};

// The output that showed the monitor `name` when it was bound.
struct FakeDuplicator final : IOutputDuplicator {
  FakeDuplicator(DupScript* s, MonitorId monitor, std::string name)
      : s(s), monitor(monitor), name(std::move(name)) {}
  std::expected<std::unique_ptr<IOutputDuplication>, PlatformError> duplicate(
      std::span<const PixelFormat> formats) override {
    ++s->duplicates;
    s->asked_formats.emplace_back(formats.begin(), formats.end());
    if (s->fail_open || s->unavailable.contains(name)) return std::unexpected(s->open_error);
    if (s->displays && !s->displays->connected(name))
      return std::unexpected(
          hresult_failure(0x887A0004, "the output shows no monitor"));  // DXGI_ERROR_UNSUPPORTED
    if (s->live[monitor] > 0) return std::unexpected(hresult_failure(0x80070057, "already duplicated"));
    return std::make_unique<FakeDuplication>(s, monitor, name);
  }
  std::expected<RectI, PlatformError> desktop_rect() override {
    return RectI{0, 0, static_cast<std::int32_t>(s->size.w), static_cast<std::int32_t>(s->size.h)};
  }
  std::expected<ColorSpace, PlatformError> color_space() override { return s->color_space; }
  std::expected<std::uint32_t, PlatformError> sdr_white_level() override { return s->sdr_white_level; }
  DupScript* s;
  MonitorId monitor;
  std::string name;
};

struct FakeDuplicationSystem final : IDuplicationSystem {
  std::expected<std::unique_ptr<IOutputDuplicator>, PlatformError> duplicator(IDevice&, const IOutput& output,
                                                                              MonitorId monitor) override {
    monitors.push_back(monitor);
    const auto* fake = dynamic_cast<const FakeOutput*>(&output);
    return std::make_unique<FakeDuplicator>(&script, monitor, fake ? fake->monitor : std::string());
  }
  DupScript script;
  std::vector<MonitorId> monitors;
};

// Graphics Capture: the item's Size, the frames' ContentSize and the pool's buffer size may all
// differ; a frame's surface has the pool's size.
struct GcScript {
  SizeI item{800, 600};
  SizeI content{800, 600};
  std::vector<SizeI> recreated;  // each Recreate of the pool
  bool item_closed = false;      // GraphicsCaptureItem.Closed was raised
  int frames_per_poll = 1;       // frames queued before each poll
  int next_id = 1;
  int closed = 0;
  int open_frames = 0;  // taken from the pool and not yet closed
  std::optional<StagedError<GraphicsCaptureStage>> fail;
  std::vector<std::string> opened;
  std::uint8_t fill = 200;
  // When set, a monitor is captured by its handle now, and a monitor unplugged gives no frames
  // (its item's Closed comes only when item_closed says so).
  const FakeDesktop* displays = nullptr;
};

struct FakeFrame final : ICaptureFrame {
  FakeFrame(GcScript* s, TextureRef t, SizeI size) : s(s), t(std::move(t)), size(size) { ++s->open_frames; }
  std::expected<SizeI, PlatformError> content_size() override { return size; }
  std::expected<TextureRef, PlatformError> texture() override { return t; }
  void close() override {
    ++s->closed;
    if (open) --s->open_frames;
    open = false;
    if (auto* fake = dynamic_cast<FakeTexture*>(t.get())) fake->back_in_pool = true;
  }
  GcScript* s;
  TextureRef t;
  SizeI size;
  bool open = true;
};

struct FakeSession final : IGraphicsCaptureSession {
  explicit FakeSession(GcScript* s, std::string monitor = {})
      : s(s), item(s->item), pool(s->item), monitor(std::move(monitor)) {}
  SizeI item_size() const override { return item; }
  std::expected<void, PlatformError> recreate_pool(SizeI size) override {
    // The pool's buffers are made anew only once every frame taken from it has been closed.
    if (s->open_frames > 0) {
      ADD_FAILURE() << "Recreate while " << s->open_frames << " frame(s) of the pool are open";
      return std::unexpected(PlatformError{0x8000000E, "frame still open"});
    }
    s->recreated.push_back(size);
    pool = size;
    return {};
  }
  bool item_closed() const override { return s->item_closed; }
  std::expected<std::unique_ptr<ICaptureFrame>, PlatformError> try_get_next_frame() override {
    if (!monitor.empty() && s->displays && !s->displays->connected(monitor))
      return std::unique_ptr<ICaptureFrame>();
    if (queued == 0 && !polled) {
      queued = s->frames_per_poll;
    }
    polled = true;
    if (queued == 0) {
      polled = false;
      return std::unique_ptr<ICaptureFrame>();
    }
    --queued;
    auto t = std::make_shared<FakeTexture>(
        Size{static_cast<std::uint32_t>(pool.w), static_cast<std::uint32_t>(pool.h)},
        PixelFormat::B8G8R8A8_UNORM, s->fill);
    t->id = s->next_id++;
    t->monitor = monitor;
    return std::make_unique<FakeFrame>(s, t, s->content);
  }
  GcScript* s;
  SizeI item;
  SizeI pool;
  std::string monitor;  // the display device name of a captured monitor
  int queued = 0;
  bool polled = false;
};

struct FakeGraphicsSystem final : IGraphicsCaptureSystem {
  std::expected<std::unique_ptr<IGraphicsCaptureSession>, StagedError<GraphicsCaptureStage>> open_window(
      IDevice&, WindowId w) override {
    script.opened.push_back("window " + std::to_string(w));
    if (script.fail) return std::unexpected(*script.fail);
    return std::make_unique<FakeSession>(&script);
  }
  std::expected<std::unique_ptr<IGraphicsCaptureSession>, StagedError<GraphicsCaptureStage>> open_monitor(
      IDevice&, MonitorId m) override {
    script.opened.push_back("monitor " + std::to_string(m));
    if (script.fail) return std::unexpected(*script.fail);
    if (!script.displays) return std::make_unique<FakeSession>(&script);
    const auto name = script.displays->name_of(m);
    if (name.empty()) {
      return std::unexpected(StagedError<GraphicsCaptureStage>{
          GraphicsCaptureStage::Item, hresult_failure(0x80070057, "no such monitor")});  // E_INVALIDARG
    }
    return std::make_unique<FakeSession>(&script, name);
  }
  GcScript script;
};

}  // namespace cvx::test
