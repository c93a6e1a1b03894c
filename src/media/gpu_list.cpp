#include "media/gpu_list.h"

#include <algorithm>
#include <future>

#include "core/thread_registry.h"
#include "core/utf8.h"
#include "platform/video_platform.h"

namespace cvx::media {

std::vector<GpuAdapter> list_adapters(platform::IGpuSystem& gpu) {
  std::vector<GpuAdapter> out;
  for (auto& adapter : gpu.all_adapters()) {
    if (!adapter) continue;
    const auto& desc = adapter->desc();
    if (desc.flags & platform::kAdapterFlagSoftware) continue;
    const auto name = std::u16string_view(desc.name).substr(0, desc.name.find(u'\0'));
    out.push_back({core::utf16_to_utf8(name), adapter, desc.dedicated_video_memory, desc.luid});
  }
  return out;
}

LuidList run_on_fresh_thread(const ProbeJob& job, LuidList luids) {
  LuidList result;
  auto end = core::program_threads().start("probe", [&](std::stop_token) {
    try {
      result = job(std::move(luids));
    } catch (...) {
      result.clear();
    }
  });
  // Waited for whole, as a join would: the thread works on this call's locals.
  if (end) end->wait();
  return result;
}

core::Result<std::vector<std::unique_ptr<platform::IEncoderCandidate>>> enum_h264_encoders(
    platform::IMediaSystem& media, bool by_adapter, platform::Luid luid) {
  auto found = media.enum_h264_encoders(by_adapter ? std::optional<platform::Luid>(luid) : std::nullopt);
  if (!found) return std::unexpected(platform::to_failure(found.error()));
  std::erase(*found, nullptr);
  return std::move(*found);
}

LuidList filter_h264_capable_luids(platform::IMediaSystem& media, const LuidList& luids) {
  LuidList kept;
  for (const auto luid : luids) {
    auto found = enum_h264_encoders(media, true, luid);
    if (found && !found->empty()) kept.push_back(luid);
  }
  return kept;
}

LuidList probe_h264_adapters(platform::IMediaSystem& media, const LuidList& luids) {
  auto runtime = media.start_for_this_thread();
  if (!runtime) return {};
  return filter_h264_capable_luids(media, luids);
}

namespace {

LuidList probe_on_fresh_thread(platform::IMediaSystem& media, LuidList luids) {
  return run_on_fresh_thread([&media](LuidList l) { return probe_h264_adapters(media, l); },
                             std::move(luids));
}

bool contains(const LuidList& luids, platform::Luid luid) {
  return std::find(luids.begin(), luids.end(), luid) != luids.end();
}

}  // namespace

platform::AdapterRef adapter_by_name(platform::IGpuSystem& gpu, platform::IMediaSystem& media,
                                     std::string_view name) {
  auto adapters = list_adapters(gpu);
  std::erase_if(adapters, [&](const GpuAdapter& a) { return a.name != name; });
  if (adapters.empty()) return nullptr;
  LuidList luids;
  for (const auto& a : adapters) luids.push_back(a.luid);
  const auto capable = probe_on_fresh_thread(media, std::move(luids));
  std::stable_sort(adapters.begin(), adapters.end(), [&](const GpuAdapter& a, const GpuAdapter& b) {
    return contains(capable, a.luid) && !contains(capable, b.luid);
  });
  return adapters.front().adapter;
}

std::vector<GpuChoice> list_gpu_choices(platform::IGpuSystem& gpu, platform::IMediaSystem& media) {
  const auto adapters = list_adapters(gpu);
  LuidList luids;
  for (const auto& a : adapters) luids.push_back(a.luid);
  const auto capable = probe_on_fresh_thread(media, std::move(luids));
  std::vector<GpuChoice> choices;
  for (const auto& a : adapters) {
    if (!contains(capable, a.luid)) continue;
    if (std::any_of(choices.begin(), choices.end(), [&](const GpuChoice& c) { return c.name == a.name; }))
      continue;
    choices.push_back({a.name, a.dedicated_video_memory < kIntegratedMemoryLimit});
  }
  return choices;
}

std::vector<GpuChoice> list_gpu_choices() {
  auto& platform = platform::system_video_platform();
  return list_gpu_choices(platform.gpu(), platform.media());
}

}  // namespace cvx::media
