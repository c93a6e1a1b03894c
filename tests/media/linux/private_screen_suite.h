#pragma once

// A test suite that runs on an Xvfb of its own, started once for the suite and made the video
// platform's display; without Xvfb each test skips, or fails under scripts/test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/video_platform.h"
#include "support/prerequisites.h"
#include "support/private_xvfb.h"

namespace cvx::test {

class PrivateScreenSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = std::make_unique<PrivateXvfb>();
    if (!xvfb_->name().empty()) {
      setenv("DISPLAY", xvfb_->name().c_str(), 1);
      platform::prepare_video_platform();
    }
  }
  static void TearDownTestSuite() { xvfb_.reset(); }
  void SetUp() override { CVX_REQUIRE_PREREQUISITE(!xvfb_->name().empty(), "Xvfb did not start"); }

  static inline std::unique_ptr<PrivateXvfb> xvfb_;
};

}  // namespace cvx::test
