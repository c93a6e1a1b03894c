#include "platform/linux/x264_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include <x264.h>

#include "platform/linux/cpu_device.h"
#include "platform/linux/cpu_texture.h"

namespace cvx::platform::linux_ {

namespace {

struct X264Closer {
  void operator()(x264_t* h) const { x264_encoder_close(h); }
};

int to_kbps(std::uint32_t bits_per_second) {
  return static_cast<int>(std::max<std::uint32_t>(bits_per_second / 1000, 1));
}

void apply_rate(x264_param_t& p, int kbps, std::uint32_t fps) {
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = kbps;
  p.rc.i_vbv_max_bitrate = kbps;
  // Two frames of buffer: the viewer's jitter buffer grows with the largest frame it has seen, so
  // a second's worth (a sharp keyframe several times the size of a frame) added tens of
  // milliseconds to every later frame on busy content. A keyframe now starts soft and sharpens
  // over the next frames.
  p.rc.i_vbv_buffer_size = std::max(1, static_cast<int>(2LL * kbps / std::max<std::uint32_t>(fps, 1)));
}

// zerolatency slices every frame across the threads; x264's own choice (1.5 per core) makes
// more slices than there are free cores, and a frame waits for its slowest one: on a busy
// machine that doubled the time per frame and its spread, which the viewer's jitter buffer
// then turns into extra delay. Four slices are the fastest here; half the cores on a small machine.
int default_slice_threads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
}

// Emits the transform's events: input requests, outputs ready, and errors.
class X264Transform final : public IEncoderTransform {
 public:
  X264Transform(x264_param_t params, X264Settings settings) : params_(params), settings_(settings) {}

  // x264 holds nothing that outlives its encoder.
  void shutdown() override {}

  std::expected<void, StagedError<EncoderStage>> attach_device(IDevice& device) override {
    if (!dynamic_cast<CpuDevice*>(&device)) {
      return std::unexpected(
          StagedError<EncoderStage>{EncoderStage::SetDeviceManager, {ENODEV, "dispositivo de outra placa"}});
    }
    return {};
  }

  bool has_codec_api() const override { return true; }

  void set_codec_value(CodecProperty property, std::uint32_t value) override {
    switch (property) {
      case CodecProperty::RateControlMode:
      case CodecProperty::LowLatencyMode:
        break;  // always constant-rate and zero-latency here
      case CodecProperty::MeanBitRate:
        apply_rate(params_, to_kbps(value), params_.i_fps_num);
        if (encoder_) {
          x264_param_t live;
          x264_encoder_parameters(encoder_.get(), &live);
          apply_rate(live, to_kbps(value), params_.i_fps_num);
          x264_encoder_reconfig(encoder_.get(), &live);
        }
        break;
      case CodecProperty::BPictureCount:
        if (!encoder_) params_.i_bframe = static_cast<int>(value);
        break;
      case CodecProperty::GopSize:
        if (!encoder_ && value > 0) params_.i_keyint_max = static_cast<int>(value);
        break;
      case CodecProperty::ForceKeyFrame:
        if (value) keyframe_requested_ = true;
        break;
    }
  }

  std::expected<void, StagedError<EncoderStage>> set_media_types(const EncoderOpenParams& params) override {
    if (params.size.w == 0 || params.size.h == 0 || (params.size.w | params.size.h) & 1 || params.fps == 0) {
      return std::unexpected(
          StagedError<EncoderStage>{EncoderStage::SetOutputType, {EINVAL, "tamanho ou taxa inválidos"}});
    }
    x264_param_t& p = params_;
    p.i_threads = settings_.threads > 0 ? settings_.threads : default_slice_threads();
    p.i_width = static_cast<int>(params.size.w);
    p.i_height = static_cast<int>(params.size.h);
    p.i_fps_num = params.fps;
    p.i_fps_den = 1;
    apply_rate(p, to_kbps(params.bitrate), params.fps);
    size_ = params.size;
    return {};
  }

  std::expected<OutputStreamInfo, StagedError<EncoderStage>> start() override {
    x264_param_apply_profile(&params_, "baseline");
    encoder_.reset(x264_encoder_open(&params_));
    if (!encoder_) {
      return std::unexpected(
          StagedError<EncoderStage>{EncoderStage::StartStreaming, {EINVAL, "x264_encoder_open falhou"}});
    }
    events_.push_back({EncoderEvent::kNeedInput, std::nullopt});
    return OutputStreamInfo{0, true};
  }

  std::expected<void, PlatformError> process_input(const ITexture& texture, std::int64_t time,
                                                   std::int64_t duration, InputReleased released) override {
    (void)duration;
    auto encoded = encode(texture, time);
    // x264 copies the picture before it returns.
    if (released) released();
    return encoded;
  }

  std::expected<std::optional<EncoderEvent>, PlatformError> next_event() override {
    if (events_.empty()) return std::nullopt;
    auto event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

  std::expected<OutputPass, PlatformError> process_output(std::optional<std::uint32_t>) override {
    if (outputs_.empty()) return OutputPass{OutputPass::Kind::NeedMoreInput, {}};
    OutputPass pass = std::move(outputs_.front());
    outputs_.pop_front();
    return pass;
  }

  std::expected<void, PlatformError> renegotiate_output() override { return {}; }

  // The SPS and PPS x264 writes in front of its keyframes.
  std::expected<std::vector<std::uint8_t>, PlatformError> sequence_header() override {
    if (!encoder_) return std::unexpected(PlatformError{EINVAL, "o encoder não foi iniciado"});
    x264_nal_t* nals = nullptr;
    int nal_count = 0;
    if (x264_encoder_headers(encoder_.get(), &nals, &nal_count) < 0) {
      return std::unexpected(PlatformError{EINVAL, "x264_encoder_headers falhou"});
    }
    std::vector<std::uint8_t> header;
    for (int i = 0; i < nal_count; ++i) {
      if (nals[i].i_type != NAL_SPS && nals[i].i_type != NAL_PPS) continue;
      header.insert(header.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
    }
    return header;
  }

 private:
  std::expected<void, PlatformError> encode(const ITexture& texture, std::int64_t time) {
    const auto* nv12 = dynamic_cast<const CpuTexture*>(&texture);
    if (!encoder_) return std::unexpected(PlatformError{EINVAL, "o encoder não foi iniciado"});
    if (!nv12 || nv12->format() != PixelFormat::NV12 || nv12->size() != size_) {
      return std::unexpected(PlatformError{EINVAL, "a entrada não é NV12 do tamanho do encoder"});
    }
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    in.img.plane[0] = const_cast<std::uint8_t*>(nv12->data());
    in.img.plane[1] = const_cast<std::uint8_t*>(nv12->uv());
    in.img.i_stride[0] = in.img.i_stride[1] = static_cast<int>(nv12->pitch());
    in.i_pts = time;
    in.i_type = keyframe_requested_ ? X264_TYPE_IDR : X264_TYPE_AUTO;
    keyframe_requested_ = false;
    x264_nal_t* nals = nullptr;
    int nal_count = 0;
    x264_picture_t out;
    const int bytes = x264_encoder_encode(encoder_.get(), &nals, &nal_count, &in, &out);
    if (bytes < 0) {
      // Reported the way an asynchronous transform reports it: as an error event.
      events_.push_back({EncoderEvent::kError, PlatformError{bytes, "x264_encoder_encode falhou"}});
      return {};
    }
    if (bytes > 0) {
      // x264 lays the NAL units of one picture out contiguously.
      outputs_.push_back(OutputPass{OutputPass::Kind::Sample,
                                    std::vector<std::uint8_t>(nals[0].p_payload, nals[0].p_payload + bytes),
                                    out.i_pts});
      events_.push_back({EncoderEvent::kHaveOutput, std::nullopt});
    }
    events_.push_back({EncoderEvent::kNeedInput, std::nullopt});
    return {};
  }

  x264_param_t params_;
  X264Settings settings_;
  Size size_;
  std::unique_ptr<x264_t, X264Closer> encoder_;
  std::deque<EncoderEvent> events_;
  std::deque<OutputPass> outputs_;
  bool keyframe_requested_ = false;
};

class X264Candidate final : public IEncoderCandidate {
 public:
  explicit X264Candidate(X264Settings settings) : settings_(settings) {}

  std::expected<std::u16string, PlatformError> friendly_name() override { return u"x264 (software)"; }

  std::expected<std::unique_ptr<IEncoderTransform>, PlatformError> activate() override {
    x264_param_t p;
    if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0) {
      return std::unexpected(PlatformError{EINVAL, "x264 sem o preset ultrafast"});
    }
    p.i_log_level = X264_LOG_NONE;
    p.i_csp = X264_CSP_NV12;
    p.i_timebase_num = 1;
    p.i_timebase_den = 10'000'000;  // sample times are in 100 ns
    p.b_vfr_input = 0;
    p.b_annexb = 1;
    p.b_repeat_headers = 1;  // SPS and PPS before every IDR, so a viewer can join at any keyframe
    p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    p.i_bframe = 0;
    p.vui.i_colorprim = 1;  // BT.709
    p.vui.i_transfer = 1;
    p.vui.i_colmatrix = 1;
    p.vui.b_fullrange = 0;
    return std::make_unique<X264Transform>(p, settings_);
  }

 private:
  X264Settings settings_;
};

}  // namespace

std::unique_ptr<IEncoderCandidate> make_x264_candidate(X264Settings settings) {
  return std::make_unique<X264Candidate>(settings);
}

}  // namespace cvx::platform::linux_
