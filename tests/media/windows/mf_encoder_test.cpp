// The attribute store that limits the encoder enumeration to one adapter, on the system's Media
// Foundation (Wine has MFCreateAttributes but no hardware encoder to list).
#include <gtest/gtest.h>

#include "media/windows/windows_video.h"
#include "platform/windows/d3d_device.h"
#include "platform/windows/media_foundation.h"
#include "platform/windows/mf_encoder.h"

namespace cvx::platform::windows {
namespace {

TEST(MediaFoundationAdapterFilter, TheLuidGoesInAsItsEightBytesAndComesBackTheSame) {
  auto runtime = test::start_media_runtime();
  struct Case {
    Luid luid;
    DWORD low;
    LONG high;
  };
  const Case cases[] = {
      {0x0000'0001'8000'00A5, 0x8000'00A5, 1},
      {0xFFFF'FFFF'0000'0010, 0x10, -1},  // DXGI's HighPart is signed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.luid);
    auto filter = adapter_filter(c.luid);
    ASSERT_TRUE(filter) << filter.error().text;
    MF_ATTRIBUTE_TYPE type{};
    ASSERT_EQ((*filter)->GetItemType(kMftEnumAdapterLuid, &type), S_OK);
    EXPECT_EQ(type, MF_ATTRIBUTE_BLOB);
    UINT32 size = 0;
    ASSERT_EQ((*filter)->GetBlobSize(kMftEnumAdapterLuid, &size), S_OK);
    EXPECT_EQ(size, sizeof(LUID));
    LUID read{};
    ASSERT_EQ((*filter)->GetBlob(kMftEnumAdapterLuid, reinterpret_cast<UINT8*>(&read), sizeof(read), &size),
              S_OK);
    EXPECT_EQ(read.LowPart, c.low);
    EXPECT_EQ(read.HighPart, c.high);
    EXPECT_EQ(luid_value(read), c.luid);  // the value DXGI's AdapterLuid gives
    UINT64 number = 0;
    EXPECT_FALSE(SUCCEEDED((*filter)->GetUINT64(kMftEnumAdapterLuid, &number))) << "stored as a number";
  }
}

}  // namespace
}  // namespace cvx::platform::windows
