#include "media/game_hook_info.h"

#include <algorithm>

#include <fmt/format.h>

namespace cvx::media {
namespace {

std::uint32_t read_u32(std::span<const std::uint8_t> block, std::size_t at) {
  return std::uint32_t{block[at]} | std::uint32_t{block[at + 1]} << 8 | std::uint32_t{block[at + 2]} << 16 |
         std::uint32_t{block[at + 3]} << 24;
}

void write_le(std::span<std::uint8_t> block, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) block[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

HookInfo read_hook_info(std::span<const std::uint8_t> block) {
  return HookInfo{
      read_u32(block, kHookVersionMajorAt), read_u32(block, kHookVersionMinorAt),
      read_u32(block, kHookCaptureTypeAt),  read_u32(block, kHookWindowAt),
      read_u32(block, kHookWidthAt),        read_u32(block, kHookHeightAt),
      read_u32(block, kHookMapIdAt),
  };
}

std::uint64_t hook_frame_interval_ns(std::uint32_t fps) {
  return 1'000'000'000ull / std::max<std::uint32_t>(fps, 1);
}

void write_hook_parameters(std::span<std::uint8_t> block, const GraphicsOffsets& offsets, std::uint32_t fps) {
  for (std::size_t i = 0; i < offsets.slots.size(); ++i)
    write_le(block, kHookOffsetsAt + 4 * i, offsets.slots[i], 4);
  block[kHookVersionBytesAt] = 0;
  block[kHookVersionBytesAt + 1] = 0;
  block[kHookVersionBytesAt + 2] = 0;
  block[kHookVersionBytesAt + 3] = 1;
  write_le(block, kHookFrameIntervalAt, hook_frame_interval_ns(fps), 8);
}

std::string hook_object_name(std::string_view base, std::uint32_t pid) {
  return fmt::format("{}{}", base, pid);
}

std::string hook_texture_mapping_name(std::uint64_t window, std::uint32_t map_id) {
  return fmt::format("CaptureHook_Texture_{}_{}", window, map_id);
}

bool is_hook_texture_format(std::uint32_t format) {
  constexpr std::uint32_t kFormats[] = {9, 10, 23, 24, 27, 28, 29, 87, 88, 90, 91, 92, 93};
  return std::ranges::find(kFormats, format) != std::end(kFormats);
}

}  // namespace cvx::media
