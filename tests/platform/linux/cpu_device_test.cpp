/*
 * Runs the shared copy and tone-map cases against the Linux CPU device, giving them fill and read
 * helpers that work directly on CpuTexture memory. It also checks that the CPU GPU system presents
 * one non-software adapter that shows every monitor its callback lists.
 */
#include "platform/linux/cpu_device.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/device_copy_cases.h"
#include "platform/linux/cpu_texture.h"
#include "platform/tone_map_cases.h"

namespace cvx::platform::linux_ {
namespace {

// Fills pitch times height bytes, so the padding at the end of each row is set along with the
// pixels.
void fill(CpuTexture& t, std::uint8_t value) {
  std::fill(t.data(), t.data() + std::size_t{t.pitch()} * t.size().h, value);
}

std::uint8_t byte_at(const CpuTexture& t, std::uint32_t x, std::uint32_t y) {
  // Offset of pixel (x, y) is y whole rows by pitch plus x times the format's bytes per pixel;
  // e.g. with pitch 32 and 4-byte pixels, (2, 1) is byte 40.
  return t.data()[std::size_t{y} * t.pitch() + x * CpuTexture::bytes_per_pixel(t.format())];
}

TEST(CpuDevice, CopyIsBoundedByBothTexturesAndTheBox) {
  CpuDevice device;
  test::run_device_copy_cases(
      device, PixelFormat::B8G8R8X8_UNORM,
      [](ITexture& t, std::uint8_t v) { fill(dynamic_cast<CpuTexture&>(t), v); },
      [](ITexture& t, std::uint32_t x, std::uint32_t y) {
        return byte_at(dynamic_cast<CpuTexture&>(t), x, y);
      });
}

TEST(CpuDevice, ToneMapsEachPixelByTheRule) {
  CpuDevice device;
  test::run_tone_map_cases(
      device,
      [](ITexture& t, const std::vector<std::uint8_t>& texel) {
        auto& cpu = dynamic_cast<CpuTexture&>(t);
        // Repeats the texel from the start of the buffer over pitch times height bytes and stops
        // before a partial texel, so row padding gets texel bytes too.
        for (std::size_t at = 0; at + texel.size() <= std::size_t{cpu.pitch()} * cpu.size().h;
             at += texel.size())
          std::memcpy(cpu.data() + at, texel.data(), texel.size());
      },
      [](ITexture& t, std::uint32_t x, std::uint32_t y) {
        std::uint32_t pixel;
        const auto& cpu = dynamic_cast<CpuTexture&>(t);
        // Reads four bytes as one host-order uint32, taking every pixel as 4 bytes whatever the
        // texture's format.
        std::memcpy(&pixel, cpu.data() + std::size_t{y} * cpu.pitch() + x * 4, sizeof pixel);
        return pixel;
      });
}

TEST(CpuGpuSystem, OneHardwareAdapterShowingEveryMonitor) {
  // The callback supplies the monitor list; monitor 3 is not in it, so its lookup succeeds but
  // finds no adapter.
  CpuGpuSystem gpu([] { return std::vector<MonitorId>{1, 2}; });
  const auto adapters = gpu.all_adapters();
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0]->desc().flags & kAdapterFlagSoftware, 0u);
  EXPECT_EQ(adapters[0]->desc().luid, kCpuLuid);
  for (MonitorId m : {1, 2}) {
    auto found = gpu.adapter_for_monitor(m);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->adapter, adapters[0]);
  }
  auto none = gpu.adapter_for_monitor(3);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto device = gpu.create_device(nullptr);
  ASSERT_TRUE(device);
  EXPECT_EQ((*device)->luid(), kCpuLuid);
}

}  // namespace
}  // namespace cvx::platform::linux_
