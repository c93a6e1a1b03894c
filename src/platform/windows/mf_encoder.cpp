#include <windows.h>
// codecapi.h attaches its ids to types only when the Windows headers came first.
#include <codecapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <strmif.h>

#include <utility>

#include "platform/encoder.h"
#include "platform/windows/com_object.h"
#include "platform/windows/d3d_device.h"
#include "platform/windows/hresult_error.h"
#include "platform/windows/media_foundation.h"
#include "platform/windows/mf_encoder.h"

namespace cvx::platform::windows {

namespace {

using Staged = StagedError<EncoderStage>;

std::unexpected<Staged> failed(EncoderStage stage, HRESULT hr) {
  return std::unexpected(Staged{stage, hresult_error(hr)});
}

std::unexpected<PlatformError> failed(HRESULT hr) {
  return std::unexpected(hresult_error(hr));
}

UINT64 pair(UINT32 high, UINT32 low) {
  return (UINT64{high} << 32) | low;
}

const GUID& codec_property(CodecProperty property) {
  switch (property) {
    case CodecProperty::RateControlMode:
      return CODECAPI_AVEncCommonRateControlMode;
    case CodecProperty::MeanBitRate:
      return CODECAPI_AVEncCommonMeanBitRate;
    case CodecProperty::LowLatencyMode:
      return CODECAPI_AVLowLatencyMode;
    case CodecProperty::BPictureCount:
      return CODECAPI_AVEncMPVDefaultBPictureCount;
    case CodecProperty::GopSize:
      return CODECAPI_AVEncMPVGOPSize;
    case CodecProperty::ForceKeyFrame:
      break;
  }
  return CODECAPI_AVEncVideoForceKeyFrame;
}

// Runs a function when a tracked sample is released by everyone else.
class SampleReleased final : public ComObject<IMFAsyncCallback> {
 public:
  explicit SampleReleased(InputReleased released) : released_(std::move(released)) {}
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override {
    if (auto released = std::exchange(released_, nullptr)) released();
    return S_OK;
  }

 private:
  InputReleased released_;
};

std::expected<ComPtr<IMFMediaType>, HRESULT> output_type(const EncoderOpenParams& params);

class MfEncoderTransform final : public IEncoderTransform {
 public:
  MfEncoderTransform(ComPtr<IMFActivate> activate, ComPtr<IMFTransform> transform)
      : activate_(std::move(activate)),
        transform_(std::move(transform)),
        codec_(transform_.as<ICodecAPI>()) {}

  void shutdown() override {
    // An asynchronous transform frees its hardware session here, not on its last release; the
    // activation object, whose ActivateObject made it, lets go of it too.
    if (auto shut = transform_.as<IMFShutdown>()) shut->Shutdown();
    activate_->ShutdownObject();
  }

  std::expected<void, Staged> attach_device(IDevice& device) override {
    auto* d3d = dynamic_cast<D3dDevice*>(&device);
    if (!d3d) return failed(EncoderStage::DeviceManager, E_INVALIDARG);
    ComPtr<IMFAttributes> attributes;
    HRESULT hr = transform_->GetAttributes(attributes.put());
    if (FAILED(hr)) return failed(EncoderStage::AsyncUnlock, hr);
    if (!attributes) return failed(EncoderStage::AsyncUnlock, E_POINTER);
    hr = attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, TRUE);
    if (FAILED(hr)) return failed(EncoderStage::AsyncUnlock, hr);
    attributes->SetUINT32(MF_LOW_LATENCY, TRUE);  // a hint; encoders without it still work

    UINT token = 0;
    hr = MFCreateDXGIDeviceManager(&token, manager_.put());
    if (FAILED(hr)) return failed(EncoderStage::DeviceManager, hr);
    hr = manager_->ResetDevice(d3d->device(), token);
    if (FAILED(hr)) return failed(EncoderStage::DeviceManager, hr);
    hr = transform_->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(manager_.get()));
    if (FAILED(hr)) return failed(EncoderStage::SetDeviceManager, hr);
    return {};
  }

  bool has_codec_api() const override { return static_cast<bool>(codec_); }

  void set_codec_value(CodecProperty property, std::uint32_t value) override {
    if (!codec_) return;
    VARIANT v;
    VariantInit(&v);
    if (property == CodecProperty::LowLatencyMode) {
      v.vt = VT_BOOL;
      v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
      v.vt = VT_UI4;
      v.ulVal = value;
    }
    codec_->SetValue(&codec_property(property), &v);
    VariantClear(&v);
  }

  std::expected<void, Staged> set_media_types(const EncoderOpenParams& params) override {
    auto output = output_type(params);
    if (!output) return failed(EncoderStage::OutputTypeBuild, output.error());
    HRESULT hr = transform_->SetOutputType(0, output->get(), 0);
    if (FAILED(hr)) return failed(EncoderStage::SetOutputType, hr);

    for (DWORD index = 0;; ++index) {
      ComPtr<IMFMediaType> input;
      hr = transform_->GetInputAvailableType(0, index, input.put());
      if (FAILED(hr)) return failed(EncoderStage::NoNv12Input, hr);
      if (!input) return failed(EncoderStage::NoNv12Input, E_POINTER);
      GUID subtype{};
      hr = input->GetGUID(MF_MT_SUBTYPE, &subtype);
      if (FAILED(hr)) return failed(EncoderStage::InputTypeBuild, hr);
      if (subtype != MFVideoFormat_NV12) continue;
      hr = input->SetUINT64(MF_MT_FRAME_SIZE, pair(params.size.w, params.size.h));
      if (SUCCEEDED(hr)) hr = input->SetUINT64(MF_MT_FRAME_RATE, pair(params.fps, 1));
      if (FAILED(hr)) return failed(EncoderStage::InputTypeBuild, hr);
      hr = transform_->SetInputType(0, input.get(), 0);
      if (FAILED(hr)) return failed(EncoderStage::SetInputType, hr);
      return {};
    }
  }

  std::expected<OutputStreamInfo, Staged> start() override {
    MFT_OUTPUT_STREAM_INFO info{};
    HRESULT hr = transform_->GetOutputStreamInfo(0, &info);
    if (FAILED(hr)) return failed(EncoderStage::StreamInfo, hr);
    events_ = transform_.as<IMFMediaEventGenerator>(&hr);
    if (!events_) return failed(EncoderStage::EventGenerator, FAILED(hr) ? hr : E_POINTER);
    for (const auto message : {MFT_MESSAGE_COMMAND_FLUSH, MFT_MESSAGE_NOTIFY_BEGIN_STREAMING,
                               MFT_MESSAGE_NOTIFY_START_OF_STREAM}) {
      hr = transform_->ProcessMessage(message, 0);
      if (FAILED(hr)) return failed(EncoderStage::StartStreaming, hr);
    }
    const DWORD provides = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES;
    return OutputStreamInfo{info.cbSize, (info.dwFlags & provides) != 0};
  }

  std::expected<void, PlatformError> process_input(const ITexture& nv12, std::int64_t time,
                                                   std::int64_t duration, InputReleased released) override {
    auto* texture = d3d_texture(nv12);
    if (!texture) return failed(E_INVALIDARG);
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), texture, 0, FALSE, buffer.put());
    if (FAILED(hr)) return failed(hr);
    if (auto buffer2d = buffer.as<IMF2DBuffer>()) {
      DWORD length = 0;
      hr = buffer2d->GetContiguousLength(&length);
      if (FAILED(hr)) return failed(hr);
      hr = buffer->SetCurrentLength(length);
      if (FAILED(hr)) return failed(hr);
    }
    // A tracked sample calls back once the transform (which may keep it after ProcessInput)
    // and everyone else have released it, and with it the texture.
    ComPtr<IMFTrackedSample> tracked;
    hr = MFCreateTrackedSample(tracked.put());
    if (FAILED(hr)) return failed(hr);
    auto sample = tracked.as<IMFSample>(&hr);
    if (!sample) return failed(FAILED(hr) ? hr : E_POINTER);
    hr = sample->AddBuffer(buffer.get());
    if (FAILED(hr)) return failed(hr);
    buffer.reset();
    hr = sample->SetSampleTime(time);
    if (FAILED(hr)) return failed(hr);
    hr = sample->SetSampleDuration(duration);
    if (FAILED(hr)) return failed(hr);
    auto callback = ComPtr<IMFAsyncCallback>::adopt(new SampleReleased(std::move(released)));
    hr = tracked->SetAllocator(callback.get(), nullptr);
    if (FAILED(hr)) return failed(hr);
    tracked.reset();
    hr = transform_->ProcessInput(0, sample.get(), 0);
    if (FAILED(hr)) return failed(hr);
    return {};
  }

  std::expected<std::optional<EncoderEvent>, PlatformError> next_event() override {
    if (!events_) return failed(E_POINTER);
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = events_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put());
    // Only this code means that nothing is queued; every other failure is the encoder's.
    if (hr == MF_E_NO_EVENTS_AVAILABLE) return std::nullopt;
    if (FAILED(hr)) return failed(hr);
    if (!event) return failed(E_POINTER);
    MediaEventType type = 0;
    hr = event->GetType(&type);
    if (FAILED(hr)) return failed(hr);
    EncoderEvent out{type, std::nullopt};
    HRESULT status = S_OK;
    if (SUCCEEDED(event->GetStatus(&status)) && FAILED(status)) out.error = hresult_error(status);
    return out;
  }

  std::expected<OutputPass, PlatformError> process_output(std::optional<std::uint32_t> buffer_size) override {
    ComPtr<IMFSample> ours;
    if (buffer_size) {
      HRESULT hr = MFCreateSample(ours.put());
      if (FAILED(hr)) return failed(hr);
      ComPtr<IMFMediaBuffer> buffer;
      hr = MFCreateMemoryBuffer(*buffer_size, buffer.put());
      if (FAILED(hr)) return failed(hr);
      hr = ours->AddBuffer(buffer.get());
      if (FAILED(hr)) return failed(hr);
    }
    MFT_OUTPUT_DATA_BUFFER output{};
    output.dwStreamID = 0;
    output.pSample = ours.get();
    DWORD status = 0;
    const HRESULT hr = transform_->ProcessOutput(0, 1, &output, &status);
    if (output.pEvents) output.pEvents->Release();
    // A sample the transform supplied is ours to release.
    ComPtr<IMFSample> produced =
        output.pSample == ours.get() ? ours : ComPtr<IMFSample>::adopt(output.pSample);
    if (hr == MF_E_TRANSFORM_STREAM_CHANGE) return OutputPass{OutputPass::Kind::StreamChange, {}};
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return OutputPass{OutputPass::Kind::NeedMoreInput, {}};
    if (FAILED(hr)) return failed(hr);
    if (!produced) return OutputPass{OutputPass::Kind::NoSample, {}};
    return sample_bytes(*produced.get());
  }

  std::expected<void, PlatformError> renegotiate_output() override {
    ComPtr<IMFMediaType> type;
    HRESULT hr = transform_->GetOutputAvailableType(0, 0, type.put());
    if (FAILED(hr)) return failed(hr);
    hr = transform_->SetOutputType(0, type.get(), 0);
    if (FAILED(hr)) return failed(hr);
    return {};
  }

  std::expected<std::vector<std::uint8_t>, PlatformError> sequence_header() override {
    ComPtr<IMFMediaType> type;
    HRESULT hr = transform_->GetOutputCurrentType(0, type.put());
    if (FAILED(hr)) return failed(hr);
    if (!type) return failed(E_POINTER);
    UINT32 size = 0;
    hr = type->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size);
    if (hr == MF_E_ATTRIBUTENOTFOUND) return std::vector<std::uint8_t>{};
    if (FAILED(hr)) return failed(hr);
    std::vector<std::uint8_t> header(size);
    hr = type->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), size, &size);
    if (FAILED(hr)) return failed(hr);
    header.resize(size);
    return header;
  }

 private:
  static std::expected<OutputPass, PlatformError> sample_bytes(IMFSample& sample) {
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample.ConvertToContiguousBuffer(buffer.put());
    if (FAILED(hr)) return failed(hr);
    BYTE* data = nullptr;
    DWORD length = 0;
    hr = buffer->Lock(&data, nullptr, &length);
    if (FAILED(hr)) return failed(hr);
    OutputPass pass{OutputPass::Kind::Sample, std::vector<std::uint8_t>(data, data + length)};
    hr = buffer->Unlock();
    if (FAILED(hr)) return failed(hr);
    // An encoder gives each output the time of the input it came from; one without a time
    // (MF_E_NO_SAMPLE_TIMESTAMP) leaves the pairing to the order of the inputs.
    LONGLONG time = 0;
    if (SUCCEEDED(sample.GetSampleTime(&time))) pass.time = time;
    return pass;
  }

  ComPtr<IMFActivate> activate_;
  ComPtr<IMFTransform> transform_;
  ComPtr<IMFDXGIDeviceManager> manager_;  // kept while the transform uses the device
  ComPtr<ICodecAPI> codec_;
  ComPtr<IMFMediaEventGenerator> events_;
};

// The H.264 output type: Baseline, progressive, BT.709 studio range.
std::expected<ComPtr<IMFMediaType>, HRESULT> output_type(const EncoderOpenParams& params) {
  ComPtr<IMFMediaType> type;
  HRESULT hr = MFCreateMediaType(type.put());
  if (FAILED(hr)) return std::unexpected(hr);
  auto* t = type.get();
  hr = t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
  if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_AVG_BITRATE, params.bitrate);
  if (SUCCEEDED(hr)) hr = t->SetUINT64(MF_MT_FRAME_SIZE, pair(params.size.w, params.size.h));
  if (SUCCEEDED(hr)) hr = t->SetUINT64(MF_MT_FRAME_RATE, pair(params.fps, 1));
  if (SUCCEEDED(hr)) hr = t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pair(1, 1));
  if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_MPEG2_PROFILE, 66);  // Baseline
  if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT709);
  if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_VIDEO_PRIMARIES, MFVideoPrimaries_BT709);
  if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_TRANSFER_FUNCTION, MFVideoTransFunc_709);
  if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);
  if (FAILED(hr)) return std::unexpected(hr);
  return type;
}

class MfEncoderCandidate final : public IEncoderCandidate {
 public:
  explicit MfEncoderCandidate(ComPtr<IMFActivate> activate) : activate_(std::move(activate)) {}

  std::expected<std::u16string, PlatformError> friendly_name() override {
    WCHAR* name = nullptr;
    UINT32 length = 0;
    const HRESULT hr = activate_->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length);
    if (FAILED(hr)) return failed(hr);
    std::u16string text(reinterpret_cast<const char16_t*>(name), length);
    CoTaskMemFree(name);
    return text;
  }

  std::expected<std::unique_ptr<IEncoderTransform>, PlatformError> activate() override {
    ComPtr<IMFTransform> transform;
    const HRESULT hr = activate_->ActivateObject(__uuidof(IMFTransform), transform.put_void());
    if (FAILED(hr)) return failed(hr);
    if (!transform) return failed(E_POINTER);
    return std::make_unique<MfEncoderTransform>(activate_, std::move(transform));
  }

 private:
  ComPtr<IMFActivate> activate_;
};

}  // namespace

std::vector<std::unique_ptr<IEncoderCandidate>> collect_mft_activates(IMFActivate** array, UINT32 count) {
  std::vector<std::unique_ptr<IEncoderCandidate>> candidates;
  if (!array) return candidates;
  for (UINT32 i = 0; i < count; ++i) {
    if (!array[i]) continue;
    candidates.push_back(std::make_unique<MfEncoderCandidate>(ComPtr<IMFActivate>::adopt(array[i])));
    array[i] = nullptr;
  }
  CoTaskMemFree(array);
  return candidates;
}

std::expected<ComPtr<IMFAttributes>, PlatformError> adapter_filter(Luid adapter) {
  ComPtr<IMFAttributes> attributes;
  HRESULT hr = MFCreateAttributes(attributes.put(), 1);
  if (FAILED(hr)) return failed(hr);
  if (!attributes) return failed(E_POINTER);
  // The attribute is a LUID, stored as its 8 bytes.
  LUID luid{};
  luid.LowPart = static_cast<DWORD>(adapter & 0xFFFFFFFFu);
  luid.HighPart = static_cast<LONG>(static_cast<std::uint32_t>(adapter >> 32));
  hr = attributes->SetBlob(kMftEnumAdapterLuid, reinterpret_cast<const UINT8*>(&luid), sizeof(luid));
  if (FAILED(hr)) return failed(hr);
  return attributes;
}

std::expected<std::vector<std::unique_ptr<IEncoderCandidate>>, PlatformError> enum_h264_encoders(
    std::optional<Luid> adapter) {
  const MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_NV12};
  const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
  ComPtr<IMFAttributes> attributes;
  if (adapter) {
    auto filter = adapter_filter(*adapter);
    if (!filter) return std::unexpected(std::move(filter.error()));
    attributes = std::move(*filter);
  }
  IMFActivate** array = nullptr;
  UINT32 count = 0;
  const HRESULT hr =
      MFTEnum2(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER, &input,
               &output, attributes.get(), &array, &count);
  if (FAILED(hr)) return failed(hr);
  return collect_mft_activates(array, count);
}

}  // namespace cvx::platform::windows
