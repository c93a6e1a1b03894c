#include "media/encoder.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/utf8.h"
#include "media/gpu_list.h"

namespace cvx::media {

namespace {

using platform::EncoderStage;

core::Failure stage_failure(const platform::StagedError<EncoderStage>& error) {
  auto cause = platform::to_failure(error.error);
  switch (error.stage) {
    case EncoderStage::Activate:
      return std::move(cause).wrapped("ActivateObject");
    case EncoderStage::SetDeviceManager:
      return std::move(cause).wrapped("o encoder não aceitou a placa de vídeo");
    case EncoderStage::SetOutputType:
      return std::move(cause).wrapped("tipo de saída H.264");
    case EncoderStage::NoNv12Input:
      return std::move(cause).wrapped("o encoder não aceita NV12");
    case EncoderStage::SetInputType:
      return std::move(cause).wrapped("tipo de entrada NV12");
    default:
      return cause;
  }
}

bool is_valid_utf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::string candidate_name(platform::IEncoderCandidate& candidate) {
  auto name = candidate.friendly_name();
  if (!name) return std::string(kUnnamedEncoder);
  if (!is_valid_utf16(*name)) return {};
  return core::utf16_to_utf8(*name);
}

// Activation, device, the static codec values (which an encoder may read only before its media
// types are set), media types, streaming. A transform that fails a step is shut down as it goes.
core::Result<H264Encoder> open_candidate(platform::IEncoderCandidate& candidate, std::string name,
                                         const D3dDevice& device, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t fps, std::uint32_t kbps) {
  auto activated = candidate.activate();
  if (!activated) return std::unexpected(stage_failure({EncoderStage::Activate, activated.error()}));
  if (!*activated) return std::unexpected(stage_failure({EncoderStage::Activate, {0, "sem objeto"}}));
  EncoderTransformPtr transform(activated->release());
  auto& t = *transform;
  if (auto attached = t.attach_device(*device.device); !attached) {
    return std::unexpected(stage_failure(attached.error()));
  }
  const auto bitrate = encoder_bitrate(name, kbps, fps);
  if (t.has_codec_api()) {
    t.set_codec_value(platform::CodecProperty::RateControlMode, 0);  // CBR
    t.set_codec_value(platform::CodecProperty::MeanBitRate, bitrate);
    t.set_codec_value(platform::CodecProperty::LowLatencyMode, 1);
    t.set_codec_value(platform::CodecProperty::BPictureCount, 0);
    t.set_codec_value(platform::CodecProperty::GopSize, encoder_gop_size(fps));
  }
  if (auto typed = t.set_media_types({{width, height}, fps, bitrate}); !typed) {
    return std::unexpected(stage_failure(typed.error()));
  }
  auto info = t.start();
  if (!info) return std::unexpected(stage_failure(info.error()));
  H264Encoder encoder;
  encoder.name = std::move(name);
  encoder.transform = std::move(transform);
  encoder.output_buffer_size = std::max(info->size, kMinOutputBufferSize);
  encoder.fps = fps;
  encoder.provides_samples = info->provides_samples;
  return encoder;
}

// NAL unit types of an Annex B byte stream.
constexpr std::uint8_t kNalNonIdrSlice = 1;
constexpr std::uint8_t kNalIdr = 5;
constexpr std::uint8_t kNalSps = 7;
constexpr std::uint8_t kNalPps = 8;
constexpr std::uint8_t kNalAccessUnitDelimiter = 9;

// Where the parameter sets go in an access unit: after its delimiter when it opens with one (the
// delimiter comes first in an access unit), otherwise at the start.
std::size_t parameter_sets_place(const std::vector<std::uint8_t>& frame) {
  auto start_code_at = [&](std::size_t i) {
    return i + 2 < frame.size() && frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1;
  };
  std::size_t first = 0;
  while (first < frame.size() && frame[first] == 0 && !start_code_at(first)) ++first;
  if (!start_code_at(first) || first + 3 >= frame.size() ||
      (frame[first + 3] & 0x1F) != kNalAccessUnitDelimiter) {
    return 0;
  }
  for (std::size_t i = first + 4; i < frame.size(); ++i) {
    // The next unit's start code, with the zero byte of a four-byte one.
    if (start_code_at(i)) return frame[i - 1] == 0 ? i - 1 : i;
  }
  return frame.size();
}

// A keyframe that lacks its parameter sets gets those of the current output type in front (after
// an access unit delimiter); when the type has none (or cannot be read) the frame goes as it is.
void add_parameter_sets(platform::IEncoderTransform& transform, std::vector<std::uint8_t>& frame) {
  if (!keyframe_lacks_parameter_sets(frame)) return;
  auto header = transform.sequence_header();
  if (!header || header->empty()) return;
  const auto place = static_cast<std::ptrdiff_t>(parameter_sets_place(frame));
  frame.insert(frame.begin() + place, header->begin(), header->end());
}

// The most inputs whose capture instants are kept: far more than an encoder holds at once.
constexpr std::size_t kMaxInputsInFlight = 64;

// The capture instant of the input an output came from: the input fed with the output's sample
// time, or, where the output has none, the oldest input still held. Inputs fed before it have
// been dropped by the encoder and are forgotten.
platform::Clock::time_point take_captured(H264Encoder& encoder, std::optional<std::int64_t> time) {
  auto& in_flight = encoder.in_flight;
  if (time) {
    while (!in_flight.empty() && in_flight.front().first < *time) in_flight.pop_front();
  }
  if (!in_flight.empty() && (!time || in_flight.front().first == *time)) {
    encoder.last_captured = in_flight.front().second;
    in_flight.pop_front();
  }
  return encoder.last_captured;
}

core::Result<void> output_pass(H264Encoder& encoder, std::vector<EncodedVideoFrame>& out) {
  auto pass = encoder.transform->process_output(
      encoder.provides_samples ? std::nullopt : std::optional(encoder.output_buffer_size));
  if (!pass) return std::unexpected(video_call_failure(pass.error()));
  switch (pass->kind) {
    case platform::OutputPass::Kind::Sample:
      add_parameter_sets(*encoder.transform, pass->bytes);
      out.push_back({std::move(pass->bytes), take_captured(encoder, pass->time)});
      break;
    case platform::OutputPass::Kind::StreamChange:
      if (auto done = encoder.transform->renegotiate_output(); !done) {
        return std::unexpected(platform::to_failure(done.error()));
      }
      break;
    case platform::OutputPass::Kind::NoSample:
    case platform::OutputPass::Kind::NeedMoreInput:
      break;
  }
  return {};
}

}  // namespace

void ShutDownTransform::operator()(platform::IEncoderTransform* transform) const {
  if (!transform) return;
  transform->shutdown();
  delete transform;
}

bool keyframe_lacks_parameter_sets(const std::vector<std::uint8_t>& frame) {
  // Parameter sets come before the first slice of an access unit, so the scan ends at that
  // slice's header instead of reading through the whole picture.
  bool sps = false, pps = false;
  for (std::size_t i = 0; i + 3 < frame.size(); ++i) {
    if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1) continue;
    const std::uint8_t type = frame[i + 3] & 0x1F;
    if (type == kNalSps) sps = true;
    if (type == kNalPps) pps = true;
    if (type == kNalIdr) return !(sps && pps);
    if (type == kNalNonIdrSlice) return false;
    i += 3;
  }
  return false;
}

void write_stderr_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::uint32_t encoder_bitrate(std::string_view encoder_name, std::uint32_t kbps, std::uint32_t fps) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  kbps = std::max(kbps, kLowestKbps);
  const auto bitrate = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{kbps} * 1000, kMax));
  if (encoder_name.starts_with("AMD") && fps > 30) {
    return static_cast<std::uint32_t>(std::uint64_t{bitrate} * 30 / fps);
  }
  return bitrate;
}

std::uint32_t encoder_gop_size(std::uint32_t fps) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{fps} * 4, 0xFFFFFFFFu));
}

std::uint32_t frame_duration_100ns(std::uint32_t fps) {
  return fps == 0 ? 0 : 10'000'000u / fps;
}

core::Result<H264Encoder> create_h264_encoder(platform::IMediaSystem& media, const D3dDevice& device,
                                              std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                              std::uint32_t kbps, const StderrFn& stderr_line) {
  // A frame rate of 0 has no frame duration.
  if (fps == 0) return core::fail("taxa de quadros inválida: 0");
  if (!device.device) return core::fail("sem dispositivo de vídeo para o encoder");
  auto candidates = enum_h264_encoders(media, true, device.luid);
  if (!candidates || candidates->empty()) {
    candidates = enum_h264_encoders(media, false, 0);
    if (!candidates) return std::unexpected(std::move(candidates.error()));
  }
  if (candidates->empty()) return core::fail("esta placa de vídeo não tem encoder H.264 de hardware");

  std::optional<core::Failure> last;
  for (auto& candidate : *candidates) {
    auto name = candidate_name(*candidate);
    const auto shown = name;
    auto encoder = open_candidate(*candidate, std::move(name), device, width, height, fps, kbps);
    if (encoder) return encoder;
    if (stderr_line)
      stderr_line(fmt::format("encoder {} não abriu: {}", shown, encoder.error().with_causes()));
    last = std::move(encoder.error());
    candidate.reset();
  }
  return std::unexpected(std::move(*last).wrapped("nenhum encoder H.264 de hardware funcionou"));
}

core::Result<void> feed_encoder(H264Encoder& encoder, const platform::ITexture& nv12,
                                platform::Clock::time_point captured, platform::InputReleased released) {
  const std::int64_t duration = frame_duration_100ns(encoder.fps);
  const auto time = static_cast<std::int64_t>(encoder.frame_index) * duration;
  if (auto done = encoder.transform->process_input(nv12, time, duration, released); !done) {
    if (released) released();
    return std::unexpected(video_call_failure(done.error()));
  }
  encoder.in_flight.emplace_back(time, captured);
  if (encoder.in_flight.size() > kMaxInputsInFlight) encoder.in_flight.pop_front();
  encoder.frame_index += 1;
  if (encoder.pending_inputs > 0) encoder.pending_inputs -= 1;
  return {};
}

core::Result<void> drain_encoder(H264Encoder& encoder, std::vector<EncodedVideoFrame>& out) {
  for (;;) {
    auto event = encoder.transform->next_event();
    if (!event) return std::unexpected(video_call_failure(event.error()));
    if (!*event) return {};
    // An error event means the encoder stopped; ignoring it would freeze the picture unreported.
    if ((*event)->error || (*event)->type == platform::EncoderEvent::kError) {
      auto cause = (*event)->error.value_or(platform::PlatformError{0, "evento de erro"});
      if (is_device_lost(cause)) return std::unexpected(video_call_failure(cause));
      return std::unexpected(platform::to_failure(cause).wrapped("o encoder falhou"));
    }
    switch ((*event)->type) {
      case platform::EncoderEvent::kNeedInput:
        if (encoder.pending_inputs < std::numeric_limits<std::uint32_t>::max()) encoder.pending_inputs += 1;
        break;
      case platform::EncoderEvent::kHaveOutput:
        if (auto done = output_pass(encoder, out); !done) return done;
        break;
      default:
        break;
    }
  }
}

void set_encoder_bitrate(H264Encoder& encoder, std::uint32_t kbps) {
  if (!encoder.transform || !encoder.transform->has_codec_api()) return;
  encoder.transform->set_codec_value(platform::CodecProperty::MeanBitRate,
                                     encoder_bitrate(encoder.name, kbps, encoder.fps));
}

void force_encoder_keyframe(H264Encoder& encoder) {
  if (!encoder.transform || !encoder.transform->has_codec_api()) return;
  encoder.transform->set_codec_value(platform::CodecProperty::ForceKeyFrame, 1);
}

}  // namespace cvx::media
