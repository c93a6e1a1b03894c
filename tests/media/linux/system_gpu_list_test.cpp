// The GPU list on this system's own video services: the processor, with x264 as its encoder.
#include <gtest/gtest.h>

#include "media/device.h"
#include "media/gpu_list.h"
#include "platform/video_platform.h"

namespace cvx::media {
namespace {

TEST(SystemGpuList, TheProcessorIsTheOneChoiceAndItsEncoderIsX264) {
  const auto choices = list_gpu_choices();
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_FALSE(choices[0].name.empty());
  auto& platform = platform::system_video_platform();
  auto found = adapter_by_name(platform.gpu(), platform.media(), choices[0].name);
  ASSERT_TRUE(found);
  auto device = create_d3d_device(platform.gpu(), found.get());
  ASSERT_TRUE(device);
  auto encoders = enum_h264_encoders(platform.media(), true, device->luid);
  ASSERT_TRUE(encoders);
  ASSERT_EQ(encoders->size(), 1u);
  EXPECT_EQ((*encoders)[0]->friendly_name(), std::u16string(u"x264 (software)"));
  auto none = enum_h264_encoders(platform.media(), true, device->luid + 1);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace cvx::media
