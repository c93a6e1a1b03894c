#pragma once

#include <mfobjects.h>

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "platform/encoder.h"
#include "platform/gpu.h"
#include "platform/windows/com_ptr.h"

namespace cvx::platform::windows {

// The hardware H.264 encoders that take NV12, sorted by Media Foundation; of one adapter when
// given. The caller has started Media Foundation on its thread.
std::expected<std::vector<std::unique_ptr<IEncoderCandidate>>, PlatformError> enum_h264_encoders(
    std::optional<Luid> adapter);

// The attribute store that limits MFTEnum2 to one adapter: MFT_ENUM_ADAPTER_LUID as the LUID's
// bytes.
std::expected<ComPtr<IMFAttributes>, PlatformError> adapter_filter(Luid adapter);

// Takes the non-null activates out of MFTEnum2's array, in order, and frees the array.
std::vector<std::unique_ptr<IEncoderCandidate>> collect_mft_activates(IMFActivate** array, UINT32 count);

}  // namespace cvx::platform::windows
