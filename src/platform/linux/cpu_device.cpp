/*
 * Provides a graphics backend that runs on the processor. CpuGpuSystem holds a single CpuAdapter
 * named from /proc/cpuinfo, creates CpuDevice objects for it, and maps each monitor reported by
 * the injected callback to that adapter. CpuDevice creates zero-filled CpuTexture objects in
 * process memory, copies between them row by row, and maps them for reading with no transfer,
 * because the pixels are already in memory. The texture operations shown here accept only
 * CpuTexture arguments.
 */
#include "platform/linux/cpu_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/utf8.h"
#include "platform/linux/cpu_texture.h"

namespace cvx::platform::linux_ {

namespace {

// Carries nothing but the monitor id it was made for.
struct CpuOutput final : IOutput {
  explicit CpuOutput(MonitorId m) : monitor(m) {}
  MonitorId monitor;
};

}  // namespace

CpuAdapter::CpuAdapter(std::u16string name) {
  // Only the name and kCpuLuid are set here; the other fields stay zero.
  desc_ = AdapterDesc{std::move(name), 0, kCpuLuid, 0};
}

// Scans lines up to the first one that starts with "model name", takes the text after its colon
// with leading spaces and tabs removed, and converts it to UTF-16.
std::u16string cpu_adapter_name() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("model name")) continue;
    const auto colon = line.find(':');
    // A "model name" line with no colon ends the scan, so the result falls back to "CPU".
    if (colon == std::string::npos) break;
    auto name = line.substr(colon + 1);
    // If the value is all blanks, find_first_not_of returns npos and the erase clears the string,
    // so the scan moves on to the next "model name" line.
    name.erase(0, name.find_first_not_of(" \t"));
    if (!name.empty()) return core::utf8_to_utf16(name);
  }
  // Also reached when the file cannot be opened, because the first getline fails.
  return u"CPU";
}

std::expected<TextureRef, PlatformError> CpuDevice::create_texture(Size size, PixelFormat format) {
  // A zero width or height is rejected with EINVAL before any storage is allocated.
  if (size.w == 0 || size.h == 0) return std::unexpected(PlatformError{EINVAL, "textura de tamanho 0"});
  return std::make_shared<CpuTexture>(size, format);
}

void CpuDevice::copy_to(const ITexture& src_base, ITexture& dst_base, std::uint32_t right,
                        std::uint32_t bottom) {
  const auto* src = dynamic_cast<const CpuTexture*>(&src_base);
  auto* dst = dynamic_cast<CpuTexture*>(&dst_base);
  // Textures of another type are skipped with no copy and no error reported.
  if (!src || !dst) return;
  const auto bpp = CpuTexture::bytes_per_pixel(src->format());
  // Only the byte sizes are compared, so two different 4-byte formats are copied raw, byte for
  // byte.
  if (bpp != CpuTexture::bytes_per_pixel(dst->format())) return;
  // Clipped to both textures: right 1920 with a 1280x720 source and a 1920x1080 target gives w =
  // 1280.
  const std::uint32_t w = std::min({right, src->size().w, dst->size().w});
  const std::uint32_t h = std::min({bottom, src->size().h, dst->size().h});
  for (std::uint32_t y = 0; y < h; ++y) {
    // Each row is addressed through its own texture's pitch, so textures whose pitches differ
    // still line up.
    std::memcpy(dst->data() + std::size_t{y} * dst->pitch(), src->data() + std::size_t{y} * src->pitch(),
                std::size_t{w} * bpp);
  }
  // The NV12 chroma plane has half the rows, rounded up, and each copied row is w rounded up to
  // even, because every U,V pair covers two pixels: w = 5, h = 5 copies 3 rows of 6 bytes.
  if (src->format() == PixelFormat::NV12 && dst->format() == PixelFormat::NV12) {
    for (std::uint32_t y = 0; y < (h + 1) / 2; ++y) {
      std::memcpy(dst->uv() + std::size_t{y} * dst->pitch(), src->uv() + std::size_t{y} * src->pitch(),
                  std::size_t{(w + 1) & ~1u});
    }
  }
}

std::expected<MappedImage, PlatformError> CpuDevice::map_for_read(const ITexture& texture) {
  const auto* cpu = dynamic_cast<const CpuTexture*>(&texture);
  if (!cpu) return std::unexpected(PlatformError{EINVAL, "textura de outro dispositivo"});
  // The mapping points straight at the texture's bytes, so it is valid only while the texture is
  // alive.
  return MappedImage{cpu->data(), cpu->pitch(), cpu->size(), cpu->format(), nullptr};
}

CpuGpuSystem::CpuGpuSystem(std::function<std::vector<MonitorId>()> monitors)
    : monitors_(std::move(monitors)), adapter_(std::make_shared<CpuAdapter>(cpu_adapter_name())) {}

std::vector<AdapterRef> CpuGpuSystem::all_adapters() {
  return {adapter_};
}

std::expected<std::unique_ptr<IDevice>, PlatformError> CpuGpuSystem::create_device(const IAdapter* adapter) {
  // A null adapter is accepted and yields a CpuDevice.
  if (adapter && adapter->desc().luid != kCpuLuid) {
    return std::unexpected(PlatformError{ENODEV, "placa de vídeo desconhecida"});
  }
  return std::make_unique<CpuDevice>();
}

std::expected<std::optional<AdapterOutput>, PlatformError> CpuGpuSystem::adapter_for_monitor(
    MonitorId monitor) {
  // With no callback, no monitor matches, and the result is an empty optional rather than an
  // error.
  const auto monitors = monitors_ ? monitors_() : std::vector<MonitorId>{};
  if (std::find(monitors.begin(), monitors.end(), monitor) == monitors.end()) return std::nullopt;
  // Each call creates a new CpuOutput, but every result shares the single adapter.
  return AdapterOutput{adapter_, std::make_shared<CpuOutput>(monitor)};
}

}  // namespace cvx::platform::linux_
