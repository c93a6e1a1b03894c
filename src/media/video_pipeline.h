#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/channel.h"
#include "core/failure.h"
#include "media/capture_choice.h"
#include "media/convert.h"
#include "media/cursor.h"
#include "media/device.h"
#include "media/encoder.h"
#include "media/game_hook.h"
#include "media/media_records.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/duplication.h"
#include "platform/gpu.h"
#include "platform/graphics_capture.h"

namespace cvx::media {

using VideoStatusFn = std::function<void(VideoStatus)>;

// An encoder that has taken no input for this long, while there was an image to give it, has
// stopped: it asks for none, or it keeps the inputs it took (an asynchronous one may keep any
// number) and with them the texture the next frame would be written to.
inline constexpr std::chrono::seconds kEncoderStallLimit{2};
inline constexpr const char* kEncoderStalledText = "o encoder parou de pedir quadros há 2 s";
inline constexpr const char* kEncoderKeepsInputsText =
    "o encoder não aceita quadros há 2 s: segura os que recebeu";

// Everything of the system the video thread uses, created on that thread.
struct VideoPorts {
  platform::IGpuSystem& gpu;
  platform::IMediaSystem& media;
  platform::IDesktop& desktop;
  platform::IDuplicationSystem& duplication;
  platform::IGraphicsCaptureSystem& graphics;
  platform::IClock& clock;
  LogFn log;                      // the diagnostic log
  StderrFn stderr_line;           // the encoder candidates' lines
  GameHookPorts* hook = nullptr;  // null: no injection into games
};

// The thread's result: true when the captured window no longer exists, or the shared monitor was
// unplugged.
using VideoResult = core::Result<bool>;

// Source size limited to max_height (width scaled, truncated) and rounded down to even numbers;
// a size without pixels is a failure.
core::Result<platform::Size> video_output_size(platform::Size source, std::uint32_t max_height);

// The frame period: 1/fps seconds rounded to whole nanoseconds.
std::chrono::nanoseconds frame_period(std::uint32_t fps);

struct FramePath {
  Nv12Converter converter;
  std::optional<CursorOverlay> overlay;  // only for Desktop Duplication
};

core::Result<FramePath> build_frame_path(const D3dDevice& device, const CaptureBackend& backend,
                                         platform::Size output, std::uint32_t fps);

// The device: the chosen GPU, else the one showing the source's monitor, else the default.
core::Result<D3dDevice> choose_video_device(VideoPorts& ports, const VideoConfig& config);

// Runs the capture, conversion and encoding loop until Stop, a closed window or a failure.
VideoResult run_video_pipeline(VideoPorts& ports, const VideoConfig& config,
                               core::Receiver<VideoCommand>& commands,
                               const core::BoundedSender<EncodedVideoFrame>& frames,
                               const VideoStatusFn& status);

}  // namespace cvx::media
