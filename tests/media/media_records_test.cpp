/*
 * Checks the media records' numeric codes. VideoCommand maps code 0 to SetBitrate, code 1 to
 * ForceKeyframe and every other code to Stop, and its factories build {code, value} pairs. A
 * default VideoStatus is empty until it is filled. CaptureSource compares by kind and value, and
 * AudioMode keeps fixed codes.
 */
#include "media/media_records.h"

#include <gtest/gtest.h>

namespace cvx::media {
namespace {

TEST(VideoCommand, AnyCodeAboveOneStops) {
  const struct {
    std::uint32_t code;
    VideoCommand::Kind kind;
  } cases[] = {
      {0, VideoCommand::Kind::SetBitrate},    {1, VideoCommand::Kind::ForceKeyframe},
      {2, VideoCommand::Kind::Stop},          {7, VideoCommand::Kind::Stop},
      {0xFFFFFFFF, VideoCommand::Kind::Stop},
  };
  // Codes 7 and 0xFFFFFFFF show that Stop covers every code above 1, not only 2.
  for (const auto& c : cases) EXPECT_EQ((VideoCommand{c.code, 0}.kind()), c.kind) << c.code;
  // The bitrate travels in the second field; the other factories leave it 0.
  EXPECT_EQ(VideoCommand::set_bitrate(2500), (VideoCommand{0, 2500}));
  EXPECT_EQ(VideoCommand::force_keyframe(), (VideoCommand{1, 0}));
  EXPECT_EQ(VideoCommand::stop(), (VideoCommand{2, 0}));
}

TEST(VideoStatus, WidthZeroMeansNoReportYet) {
  EXPECT_TRUE(VideoStatus{}.is_empty());
  VideoStatus reported;
  reported.encoder = "x264";
  reported.width = 1280;
  reported.height = 720;
  EXPECT_FALSE(reported.is_empty());
}

TEST(CaptureSource, SameSourceMeansSameKindAndValue) {
  const CaptureSource monitor0{CaptureSource::Monitor{0}};
  const CaptureSource window0{CaptureSource::Window{0}};
  EXPECT_EQ(monitor0, (CaptureSource{CaptureSource::Monitor{0}}));
  EXPECT_NE(monitor0, window0);
  EXPECT_NE(monitor0, (CaptureSource{CaptureSource::Monitor{1}}));
  // code() identifies the kind only: Monitor is 0 and Window is 1, whatever the index.
  EXPECT_EQ(monitor0.code(), 0u);
  EXPECT_EQ(window0.code(), 1u);
}

TEST(AudioMode, KeepsItsCodes) {
  EXPECT_EQ(static_cast<std::uint32_t>(AudioMode::ExcludeProcessTree), 0u);
  EXPECT_EQ(static_cast<std::uint32_t>(AudioMode::IncludeProcessTree), 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(AudioMode::NoSound), 2u);
}

}  // namespace
}  // namespace cvx::media
