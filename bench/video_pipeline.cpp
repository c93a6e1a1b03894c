// BGRA 2560x1440 -> NV12 1920x1080 with the cursor -> x264 at 60 fps: milliseconds per frame for
// each stage, and the sustained rate with the encoder on one thread and on four.

#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "media/convert.h"
#include "media/cursor.h"
#include "media/encoder.h"
#include "platform/linux/cpu_device.h"
#include "platform/linux/cpu_texture.h"
#include "platform/linux/x264_encoder.h"

using namespace cvx;
using Clock = std::chrono::steady_clock;

namespace {

struct OneEncoder final : platform::IMediaSystem {
  int threads;
  explicit OneEncoder(int t) : threads(t) {}
  std::expected<std::unique_ptr<platform::IRuntimeScope>, platform::PlatformError> start_for_this_thread()
      override {
    return std::make_unique<platform::IRuntimeScope>();
  }
  std::expected<std::vector<std::unique_ptr<platform::IEncoderCandidate>>, platform::PlatformError>
  enum_h264_encoders(std::optional<platform::Luid>) override {
    std::vector<std::unique_ptr<platform::IEncoderCandidate>> out;
    // The only candidate offered: x264 with the thread count given at construction, whatever
    // adapter id is asked for, so create_h264_encoder can only pick this one.
    out.push_back(platform::linux_::make_x264_candidate({threads}));
    return out;
  }
};

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Desktop-like content: flat areas, text-like detail, and a moving block.
void paint(platform::linux_::CpuTexture& t, int n, const std::vector<std::uint8_t>& noise) {
  // The block's left edge moves 8 px per step of n and wraps at the width (n = 91 puts it at 728
  // px); it is 400 px wide on rows 300 to 699, and the x loop cuts it off at the right edge.
  const auto [w, h] = t.size();
  for (std::uint32_t y = 0; y < h; ++y) {
    auto* row = t.data() + std::size_t{y} * t.pitch();
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool block =
          x >= std::uint32_t(n * 8 % w) && x < std::uint32_t(n * 8 % w) + 400 && y >= 300 && y < 700;
      // Every third band of 16 rows takes noise values (0 to 89) in a pattern indexed by x + 7y,
      // darkening the grey background there.
      const std::uint8_t detail = (y / 16) % 3 == 0 ? noise[(x + y * 7) % noise.size()] : 0;
      // Bytes are in B, G, R, A order: the block is B 40, G 120, R 220, and alpha is always
      // opaque.
      row[4 * x] = block ? 40 : static_cast<std::uint8_t>(200 - detail);
      row[4 * x + 1] = block ? 120 : static_cast<std::uint8_t>(200 - detail);
      row[4 * x + 2] = block ? 220 : static_cast<std::uint8_t>(210 - detail);
      row[4 * x + 3] = 255;
    }
  }
}

struct Result {
  double copy = 0, cursor = 0, convert = 0, encode = 0;
  double fps = 0;
  double kbps = 0;
};

// Returns averages in ms per frame for each stage. If set-up fails it returns an all-zero Result,
// which main still prints.
Result run(int threads, int frames) {
  const std::uint32_t sw = 2560, sh = 1440, ow = 1920, oh = 1080, fps = 60;
  auto device = std::make_shared<platform::linux_::CpuDevice>();
  media::D3dDevice d{device, device->luid()};
  auto converter =
      media::create_nv12_converter(d, platform::PixelFormat::B8G8R8A8_UNORM, sw, sh, ow, oh, fps);
  auto overlay = media::create_cursor_overlay(d, converter->input_texture(), sw, sh);
  // An all-white, fully opaque 32x32 pointer shape; its upload result is ignored.
  std::vector<std::uint32_t> arrow(32 * 32, 0xFFFFFFFF);
  (void)media::update_cursor_texture(*overlay, media::PointerShape{arrow, 32, 32, 0, 0});
  OneEncoder media_system(threads);
  auto encoder = media::create_h264_encoder(media_system, d, ow, oh, fps, 6000);
  if (!converter || !overlay || !encoder) {
    fmt::print("set-up failed\n");
    return {};
  }

  // Captured images to copy from, as the capture back-ends hand them over.
  std::vector<std::uint8_t> noise(4096);
  std::mt19937 rng(3);
  for (auto& v : noise) v = static_cast<std::uint8_t>(rng() % 90);
  std::vector<platform::linux_::CpuTexture> captures;
  // Eight captures painted at phases 0, 13, …, 91, so consecutive frames differ. Frame n copies
  // capture n % 8.
  for (int i = 0; i < 8; ++i) {
    captures.emplace_back(platform::Size{sw, sh}, platform::PixelFormat::B8G8R8A8_UNORM);
    paint(captures.back(), i * 13, noise);
  }

  Result r;
  std::size_t bytes = 0;
  std::vector<media::EncodedVideoFrame> out;
  const auto start = Clock::now();
  for (int n = 0; n < frames; ++n) {
    auto t0 = Clock::now();
    device->copy_to(captures[n % captures.size()], converter->input_texture(), sw, sh);
    auto t1 = Clock::now();
    // The cursor steps right from x = 100 to 599 and then wraps; y stays at 200.
    media::draw_cursor(*overlay, 100 + n % 500, 200);
    auto t2 = Clock::now();
    auto nv12 = media::convert_to_nv12(*converter);
    auto t3 = Clock::now();
    (void)media::drain_encoder(*encoder, out);
    if (encoder->pending_inputs > 0) (void)media::feed_encoder(*encoder, **nv12, t0);
    (void)media::drain_encoder(*encoder, out);
    auto t4 = Clock::now();
    for (auto& f : out) bytes += f.bytes.size();
    out.clear();
    r.copy += ms(t1 - t0), r.cursor += ms(t2 - t1), r.convert += ms(t3 - t2), r.encode += ms(t4 - t3);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // fps is wall-clock throughput over the whole loop, so it includes the bookkeeping between
  // stages.
  r.copy /= frames, r.cursor /= frames, r.convert /= frames, r.encode /= frames;
  r.fps = frames / seconds;
  // Bytes are divided by the video's own length, not by wall time: 600 frames are 10 s, so 7.5 MB
  // gives 7.5e6 × 8 / 1000 / 10 = 6000 kbit/s.
  r.kbps = bytes * 8.0 / 1000 / (frames / double(fps));
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // At least 30 frames; an argument atoi cannot read counts as 0 and so becomes 30.
  const int frames = argc > 1 ? std::max(30, std::atoi(argv[1])) : 600;
  fmt::print(
      "video pipeline: BGRA 2560x1440 -> NV12 1920x1080 + cursor -> x264 (ultrafast, zerolatency) at 60 fps, "
      "{} frames\n",
      frames);
  fmt::print("{:>12} {:>8} {:>8} {:>8} {:>8} {:>8} {:>10} {:>9} {:>10}\n", "", "copy", "cursor", "convert",
             "encode", "total", "fps", "headroom", "kbit/s");
  for (int threads : {1, 4}) {
    // One core: pin the whole process to one CPU so x264's own threads cannot spread out.
    cpu_set_t saved;
    // The mask saved here is restored after every run, so the four-thread run is not left pinned
    // to one CPU.
    sched_getaffinity(0, sizeof saved, &saved);
    if (threads == 1) {
      cpu_set_t one;
      CPU_ZERO(&one);
      // Pins the process to whichever CPU it is running on at this moment.
      CPU_SET(sched_getcpu(), &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    const auto r = run(threads, frames);
    sched_setaffinity(0, sizeof saved, &saved);
    const double total = r.copy + r.cursor + r.convert + r.encode;
    // Headroom is fps over 60: 150 fps prints as 2.50x.
    fmt::print("{:>12} {:8.2f} {:8.3f} {:8.2f} {:8.2f} {:8.2f} {:10.1f} {:8.2f}x {:10.0f}\n",
               threads == 1 ? "1 core" : "4 threads", r.copy, r.cursor, r.convert, r.encode, total, r.fps,
               r.fps / 60.0, r.kbps);
  }
  fmt::print("target: 60 fps sustained with at least 2x headroom\n");
}
