#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "media/game_hook_offsets.h"

namespace cvx::media {

// The hook's parameter block, shared with the hook; little-endian throughout.
inline constexpr std::size_t kHookInfoSize = 648;
inline constexpr std::size_t kHookVersionMajorAt = 0;
inline constexpr std::size_t kHookVersionMinorAt = 4;
inline constexpr std::size_t kHookCaptureTypeAt = 8;
inline constexpr std::size_t kHookWindowAt = 12;
inline constexpr std::size_t kHookWidthAt = 20;
inline constexpr std::size_t kHookHeightAt = 24;
inline constexpr std::size_t kHookMapIdAt = 40;
inline constexpr std::size_t kHookFrameIntervalAt = 56;
inline constexpr std::size_t kHookVersionBytesAt = 64;
inline constexpr std::size_t kHookOffsetsAt = 68;

// Capture type of a hook that shares a GPU texture.
inline constexpr std::uint32_t kHookCaptureSharedTexture = 1;
// The size limit of a texture taken from the game.
inline constexpr std::uint32_t kMaxHookTextureSide = 16384;

// What the program reads from the block.
struct HookInfo {
  std::uint32_t version_major = 0;
  std::uint32_t version_minor = 0;
  std::uint32_t capture_type = 0;
  std::uint32_t window = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t map_id = 0;
  bool operator==(const HookInfo&) const = default;
};

// `block` holds at least kHookInfoSize bytes.
HookInfo read_hook_info(std::span<const std::uint8_t> block);

// 1,000,000,000 / max(fps, 1), in whole nanoseconds.
std::uint64_t hook_frame_interval_ns(std::uint32_t fps);

// Writes what the hook reads: the offsets at 68, the version bytes 0, 0, 0, 1 at 64 and the
// frame interval at 56.
void write_hook_parameters(std::span<std::uint8_t> block, const GraphicsOffsets& offsets, std::uint32_t fps);

// A hook object's name: the base name followed by the game's process id in decimal.
std::string hook_object_name(std::string_view base, std::uint32_t pid);

// The texture mapping's name: "CaptureHook_Texture_{window}_{map id}".
std::string hook_texture_mapping_name(std::uint64_t window, std::uint32_t map_id);

// The game texture formats the converter takes (the format table of the video thread).
bool is_hook_texture_format(std::uint32_t format);

inline constexpr std::string_view kHookKeepAlive = "CaptureHook_KeepAlive";
inline constexpr std::string_view kHookRestart = "CaptureHook_Restart";
inline constexpr std::string_view kHookStop = "CaptureHook_Stop";
inline constexpr std::string_view kHookInitialize = "CaptureHook_Initialize";
inline constexpr std::string_view kHookReady = "CaptureHook_HookReady";
inline constexpr std::string_view kHookExit = "CaptureHook_Exit";
inline constexpr std::string_view kHookTextureMutex1 = "CaptureHook_TextureMutex1";
inline constexpr std::string_view kHookTextureMutex2 = "CaptureHook_TextureMutex2";
inline constexpr std::string_view kHookInfoMapping = "CaptureHook_HookInfo";

}  // namespace cvx::media
