#pragma once

#include <cstdint>
#include <expected>
#include <functional>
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
  std::vector<std::uint8_t> bytes;   // Sample: the contiguous bytes of the output sample
  std::optional<std::int64_t> time;  // Sample: its sample time (100 ns), that of its input, if it has one
};

// Called once the transform no longer holds an input texture; from any thread, possibly before
// process_input returns.
using InputReleased = std::function<void()>;

// An activated H.264 encoder transform, driven by polling its events without waiting. Its owner
// opens it step by step (attach_device, codec values, set_media_types, start) and calls
// shutdown() once before releasing it.
struct IEncoderTransform {
  virtual ~IEncoderTransform() = default;
  // IMFShutdown::Shutdown (an asynchronous transform must be shut down before its release).
  virtual void shutdown() = 0;
  // MF_TRANSFORM_ASYNC_UNLOCK, MF_LOW_LATENCY, then a DXGI device manager for the device.
  virtual std::expected<void, StagedError<EncoderStage>> attach_device(IDevice& device) = 0;
  virtual bool has_codec_api() const = 0;
  // ICodecAPI::SetValue; the result is ignored.
  virtual void set_codec_value(CodecProperty property, std::uint32_t value) = 0;
  // The H.264 output type, then the first NV12 input type completed with size and rate.
  virtual std::expected<void, StagedError<EncoderStage>> set_media_types(const EncoderOpenParams& params) = 0;
  // GetOutputStreamInfo, the event generator, then flush / begin streaming / start of stream.
  virtual std::expected<OutputStreamInfo, StagedError<EncoderStage>> start() = 0;
  // Wraps the NV12 texture in a sample with the given time and duration (100 ns) and feeds it.
  // `released` runs once the transform has let go of the texture; not at all when the call
  // fails before the sample was handed over.
  virtual std::expected<void, PlatformError> process_input(const ITexture& nv12, std::int64_t time,
                                                           std::int64_t duration, InputReleased released) = 0;
  // GetEvent without waiting; nullopt when no event is queued.
  virtual std::expected<std::optional<EncoderEvent>, PlatformError> next_event() = 0;
  // ProcessOutput; `buffer_size` is the output buffer to supply, nullopt when the transform
  // provides its own samples.
  virtual std::expected<OutputPass, PlatformError> process_output(
      std::optional<std::uint32_t> buffer_size) = 0;
  // After a stream change: the first available output type becomes the output type.
  virtual std::expected<void, PlatformError> renegotiate_output() = 0;
  // MF_MT_MPEG_SEQUENCE_HEADER of the current output type (SPS and PPS with start codes); empty
  // when the type has none.
  virtual std::expected<std::vector<std::uint8_t>, PlatformError> sequence_header() = 0;
};

// One enumerated encoder (an IMFActivate), not yet opened.
struct IEncoderCandidate {
  virtual ~IEncoderCandidate() = default;
  // MFT_FRIENDLY_NAME_Attribute, as UTF-16.
  virtual std::expected<std::u16string, PlatformError> friendly_name() = 0;
  // ActivateObject; the transform is not yet set up.
  virtual std::expected<std::unique_ptr<IEncoderTransform>, PlatformError> activate() = 0;
};

}  // namespace cvx::platform
