#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace cvx::media {

// The graphics entry points the hook patches, as the offsets program reports them.
struct GraphicsOffsets {
  std::array<std::uint32_t, 19> slots{};
  bool operator==(const GraphicsOffsets&) const = default;
};

// Reads the offsets program's output: "[section]" lines and key=value lines; values in decimal
// or 0x-hexadecimal; anything else is skipped.
GraphicsOffsets parse_graphics_offsets(std::string_view output);

// The hook can work only with a Direct3D 9 or DXGI present offset.
bool offsets_found_directx(const GraphicsOffsets& offsets);

// One value per bitness, stored once per process run and never changed after.
class OffsetsCache {
 public:
  std::optional<GraphicsOffsets> get(bool is_32bit) const;
  // Stores the value unless one is already there; returns the stored one.
  GraphicsOffsets store(bool is_32bit, const GraphicsOffsets& offsets);

  static OffsetsCache& process_wide();

 private:
  mutable std::mutex mutex_;
  std::array<std::optional<GraphicsOffsets>, 2> values_;
};

}  // namespace cvx::media
