#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_error.h"
#include "platform/texture.h"

namespace cvx::platform {

struct IDevice;

// The steps of opening an encoder candidate, so the caller can give each its context.
enum class EncoderStage {
  Activate,          // ActivateObject
  AsyncUnlock,       // MF_TRANSFORM_ASYNC_UNLOCK
  DeviceManager,     // MFCreateDXGIDeviceManager / ResetDevice
  SetDeviceManager,  // MFT_MESSAGE_SET_D3D_MANAGER
  OutputTypeBuild,   // building the H.264 output type
  SetOutputType,
  NoNv12Input,     // GetInputAvailableType ran out before an NV12 type
  InputTypeBuild,  // reading or completing the NV12 type
  SetInputType,
  StreamInfo,  // GetOutputStreamInfo
  EventGenerator,
  StartStreaming,  // flush, begin streaming, start of stream
};

struct EncoderOpenParams {
  Size size;
  std::uint32_t fps = 30;
  std::uint32_t bitrate = 0;  // bits per second, on the output type
};

// Properties of ICodecAPI the program sets.
enum class CodecProperty {
  RateControlMode,  // 0 = CBR
  MeanBitRate,      // bits per second
  LowLatencyMode,   // 0 or 1
  BPictureCount,
  GopSize,
  ForceKeyFrame,
};

struct OutputStreamInfo {
  std::uint32_t size = 0;         // cbSize
  bool provides_samples = false;  // PROVIDES_SAMPLES or CAN_PROVIDE_SAMPLES
};

// One event of the asynchronous transform.
struct EncoderEvent {
  static constexpr std::uint32_t kError = 1;         // MEError
  static constexpr std::uint32_t kNeedInput = 601;   // METransformNeedInput
  static constexpr std::uint32_t kHaveOutput = 602;  // METransformHaveOutput

  std::uint32_t type = 0;
  std::optional<PlatformError> error;  // a failed event status
};

struct OutputPass {
  enum class Kind { Sample, NoSample, StreamChange, NeedMoreInput };
  Kind kind = Kind::NoSample;
  std::vector<std::uint8_t> bytes;  // Sample: the contiguous bytes of the output sample
};

// An open H.264 encoder transform, driven by polling its events without waiting.
struct IEncoderTransform {
  virtual ~IEncoderTransform() = default;
  virtual bool has_codec_api() const = 0;
  // ICodecAPI::SetValue; the result is ignored.
  virtual void set_codec_value(CodecProperty property, std::uint32_t value) = 0;
  // GetOutputStreamInfo, the event generator, then flush / begin streaming / start of stream.
  virtual std::expected<OutputStreamInfo, StagedError<EncoderStage>> start() = 0;
  // Wraps the NV12 texture in a sample with the given time and duration (100 ns) and feeds it.
  virtual std::expected<void, PlatformError> process_input(const ITexture& nv12, std::int64_t time,
                                                           std::int64_t duration) = 0;
  // GetEvent without waiting; nullopt when no event is queued.
  virtual std::expected<std::optional<EncoderEvent>, PlatformError> next_event() = 0;
  // ProcessOutput; `buffer_size` is the output buffer to supply, nullopt when the transform
  // provides its own samples.
  virtual std::expected<OutputPass, PlatformError> process_output(
      std::optional<std::uint32_t> buffer_size) = 0;
  // After a stream change: the first available output type becomes the output type.
  virtual std::expected<void, PlatformError> renegotiate_output() = 0;
};

// One enumerated encoder (an IMFActivate), not yet opened.
struct IEncoderCandidate {
  virtual ~IEncoderCandidate() = default;
  // MFT_FRIENDLY_NAME_Attribute, as UTF-16.
  virtual std::expected<std::u16string, PlatformError> friendly_name() = 0;
  // Activation up to the input type; the codec values and start() follow.
  virtual std::expected<std::unique_ptr<IEncoderTransform>, StagedError<EncoderStage>> open(
      IDevice& device, const EncoderOpenParams& params) = 0;
};

}  // namespace cvx::platform
