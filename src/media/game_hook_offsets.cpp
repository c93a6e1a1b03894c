#include "media/game_hook_offsets.h"

#include <charconv>
#include <string>

#include "core/utf8.h"

namespace cvx::media {
namespace {

struct SlotKey {
  std::string_view section;
  std::string_view key;
  std::size_t slot;
};

constexpr SlotKey kSlots[] = {
    {"d3d8", "present", 0},      {"d3d9", "present", 1},     {"d3d9", "present_ex", 2},
    {"d3d9", "present_swap", 3}, {"d3d9", "d3d9_clsoff", 4}, {"d3d9", "is_d3d9ex_clsoff", 5},
    {"dxgi", "present", 6},      {"dxgi", "resize", 7},      {"dxgi", "present1", 8},
    {"dxgi", "release", 17},
};

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::optional<std::uint32_t> parse_value(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  int base = 10;
  if (text.starts_with("0x")) {
    text.remove_prefix(2);
    base = 16;
  }
  // from_chars would take a second sign.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

GraphicsOffsets parse_graphics_offsets(std::string_view output) {
  const std::string text = core::decode_utf8_lossy(output);
  GraphicsOffsets offsets;
  std::string_view section;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    line = trim(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = trim(line.substr(0, equals));
    const auto value = parse_value(trim(line.substr(equals + 1)));
    if (!value) continue;
    for (const auto& slot : kSlots) {
      if (slot.section == section && slot.key == key) offsets.slots[slot.slot] = *value;
    }
  }
  return offsets;
}

bool offsets_found_directx(const GraphicsOffsets& offsets) {
  return offsets.slots[1] != 0 || offsets.slots[6] != 0;
}

std::optional<GraphicsOffsets> OffsetsCache::get(bool is_32bit) const {
  std::lock_guard lock(mutex_);
  return values_[is_32bit ? 0 : 1];
}

GraphicsOffsets OffsetsCache::store(bool is_32bit, const GraphicsOffsets& offsets) {
  std::lock_guard lock(mutex_);
  auto& cell = values_[is_32bit ? 0 : 1];
  if (!cell) cell = offsets;
  return *cell;
}

OffsetsCache& OffsetsCache::process_wide() {
  static OffsetsCache cache;
  return cache;
}

}  // namespace cvx::media
