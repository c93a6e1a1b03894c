#pragma once

#include <memory>

#include "platform/encoder.h"

namespace cvx::platform::linux_ {

struct X264Settings {
  int threads = 0;  // 0: half the cores, at most four (one slice of each frame per thread)
};

// The stand-in for a hardware encoder: x264 behind the same asynchronous-transform port,
// named "x264 (software)".
std::unique_ptr<IEncoderCandidate> make_x264_candidate(X264Settings settings = {});

}  // namespace cvx::platform::linux_
