#include "media/gpu_list.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "media/device.h"
#include "media/fake_video.h"

namespace cvx::media {
namespace {

using platform::AdapterDesc;
using platform::Luid;

using test::FakeGpu;
using test::FakeMedia;

platform::AdapterRef adapter(std::u16string name, std::uint64_t memory, Luid luid, std::uint32_t flags = 0) {
  return std::make_shared<test::FakeAdapter>(AdapterDesc{std::move(name), memory, luid, flags});
}

constexpr std::uint64_t GiB = 1073741824;

TEST(ListGpuChoices, OffersAdaptersWithAnEncoderOncePerNameWithTheIntegratedFlag) {
  FakeGpu gpu;
  gpu.adapters = {adapter(u"Basic Render Driver", 0, 1, platform::kAdapterFlagSoftware),
                  adapter(u"Radeon", GiB, 2),
                  adapter(u"Radeon", GiB - 1, 3),  // the same name again: left out
                  adapter(u"Intel UHD", GiB - 1, 4),
                  adapter(u"No Encoder", 8 * GiB, 5),
                  adapter(u"Broken Enum", 8 * GiB, 6),
                  adapter(std::u16string(u"Trailing\0junk", 13), 2 * GiB, 7)};
  FakeMedia media;
  media.with_encoder = {1, 2, 3, 4, 6, 7};
  media.failing = {6};
  const std::vector<GpuChoice> expected = {{"Radeon", false}, {"Intel UHD", true}, {"Trailing", false}};
  EXPECT_EQ(list_gpu_choices(gpu, media), expected);
  ASSERT_FALSE(media.enum_threads.empty());
  for (auto id : media.enum_threads) EXPECT_NE(id, std::this_thread::get_id());  // probed on a fresh thread
}

TEST(ListGpuChoices, NothingWhenTheProbeCannotStartOrEndsAbnormally) {
  FakeGpu gpu;
  gpu.adapters = {adapter(u"Radeon", GiB, 2)};
  FakeMedia media;
  media.with_encoder = {2};
  media.runtime_fails = true;
  EXPECT_TRUE(list_gpu_choices(gpu, media).empty());
  media.runtime_fails = false;
  media.throws = true;
  EXPECT_TRUE(list_gpu_choices(gpu, media).empty());
  FakeGpu empty;
  empty.adapters.clear();
  EXPECT_TRUE(list_gpu_choices(empty, media).empty());
}

TEST(RunOnFreshThread, ReturnsTheJobsResultOrEmptyOnAnException) {
  EXPECT_EQ(run_on_fresh_thread(
                [](LuidList l) {
                  return LuidList{l.rbegin(), l.rend()};
                },
                {1, 2, 3}),
            (LuidList{3, 2, 1}));
  EXPECT_TRUE(run_on_fresh_thread([](LuidList) -> LuidList { throw 42; }, {1}).empty());
}

TEST(AdapterByName, PrefersAnAdapterWithAnEncoderAndKeepsEnumerationOrderOtherwise) {
  FakeGpu gpu;
  gpu.adapters = {adapter(u"Twin", GiB, 10), adapter(u"Other", GiB, 11), adapter(u"Twin", GiB, 12),
                  adapter(u"Twin", GiB, 13), adapter(u"Soft", 0, 14, platform::kAdapterFlagSoftware)};
  FakeMedia media;
  media.with_encoder = {12, 13};
  auto found = adapter_by_name(gpu, media, "Twin");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->desc().luid, 12u);

  media.with_encoder = std::set<Luid>{};
  found = adapter_by_name(gpu, media, "Twin");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->desc().luid, 10u);  // none has one: the first by enumeration

  media.throws = true;
  found = adapter_by_name(gpu, media, "Twin");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->desc().luid, 10u);

  EXPECT_FALSE(adapter_by_name(gpu, media, "twin"));  // byte for byte
  EXPECT_FALSE(adapter_by_name(gpu, media, "Soft"));  // software adapters are never listed
}

TEST(DeviceAndMonitor, DeviceCarriesItsLuidAndAMissingAdapterHasItsText) {
  FakeGpu gpu;
  gpu.adapters = {adapter(u"Radeon", GiB, 42)};
  auto device = create_d3d_device(gpu, gpu.adapters[0].get());
  ASSERT_TRUE(device);
  EXPECT_EQ(device->luid, 42u);
  gpu.fail_devices = true;
  auto failed = create_d3d_device(gpu, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "sem suporte");

  gpu.monitors = 1;
  gpu.monitor_errors.emplace(2, platform::PlatformError{5, "acesso negado"});
  EXPECT_TRUE(adapter_for_monitor(gpu, 1));
  EXPECT_EQ(adapter_for_monitor(gpu, 2).error().message, "acesso negado");
  EXPECT_EQ(adapter_for_monitor(gpu, 3).error().message, "não achei a placa de vídeo deste monitor");
}

}  // namespace
}  // namespace cvx::media
