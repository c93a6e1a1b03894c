#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "platform/gpu.h"

namespace cvx::media {

inline constexpr std::uint64_t kIntegratedMemoryLimit = 1073741824;  // 1 GiB

struct GpuAdapter {
  std::string name;
  platform::AdapterRef adapter;
  std::uint64_t dedicated_video_memory = 0;
  platform::Luid luid = 0;
};

// A GPU the host may choose; the choice is stored by name.
struct GpuChoice {
  std::string name;
  bool integrated = false;
  bool operator==(const GpuChoice&) const = default;
};

using LuidList = std::vector<platform::Luid>;
using ProbeJob = std::function<LuidList(LuidList)>;

// Every hardware adapter, in enumeration order; software adapters are left out.
std::vector<GpuAdapter> list_adapters(platform::IGpuSystem& gpu);

// Runs the job on a new thread and waits for it; a job that ends abnormally gives an empty list.
LuidList run_on_fresh_thread(const ProbeJob& job, LuidList luids);

// The probe job: starts the media runtime on its thread and keeps the LUIDs with an encoder.
LuidList probe_h264_adapters(platform::IMediaSystem& media, const LuidList& luids);
LuidList filter_h264_capable_luids(platform::IMediaSystem& media, const LuidList& luids);

// The H.264 encoders that take NV12, of the adapter with that LUID when by_adapter is set.
core::Result<std::vector<std::unique_ptr<platform::IEncoderCandidate>>> enum_h264_encoders(
    platform::IMediaSystem& media, bool by_adapter, platform::Luid luid);

// The adapter with exactly that name, one with an H.264 encoder first; null when none.
platform::AdapterRef adapter_by_name(platform::IGpuSystem& gpu, platform::IMediaSystem& media,
                                     std::string_view name);

// The GPUs with an H.264 encoder, once per name.
std::vector<GpuChoice> list_gpu_choices(platform::IGpuSystem& gpu, platform::IMediaSystem& media);
std::vector<GpuChoice> list_gpu_choices();

}  // namespace cvx::media
