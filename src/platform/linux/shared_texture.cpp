#include "platform/shared_texture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/linux/cpu_texture.h"
#include "platform/linux/shared_texture_layout.h"

namespace cvx::platform {
namespace {

PlatformError errno_error(int error) {
  return PlatformError{error, std::generic_category().message(error)};
}

// The sharer's pixels in shared memory; each `current` copies them into a device texture.
class ShmSharedTexture final : public ISharedTexture {
 public:
  ShmSharedTexture(void* data, std::size_t length, linux_::SharedTextureHeader header)
      : data_(data),
        length_(length),
        header_(header),
        copy_({header.width, header.height}, static_cast<PixelFormat>(header.format)) {}
  ~ShmSharedTexture() override { munmap(data_, length_); }

  Size size() const override { return {header_.width, header_.height}; }
  std::uint32_t format() const override { return header_.format; }

  const ITexture& current() override {
    const auto* pixels = static_cast<const std::uint8_t*>(data_) + sizeof(linux_::SharedTextureHeader);
    const std::size_t row = std::min<std::size_t>(copy_.pitch(), header_.pitch);
    for (std::uint32_t y = 0; y < header_.height; ++y) {
      std::memcpy(copy_.data() + std::size_t{y} * copy_.pitch(), pixels + std::size_t{y} * header_.pitch,
                  row);
    }
    return copy_;
  }

 private:
  void* data_;
  std::size_t length_;
  linux_::SharedTextureHeader header_;
  linux_::CpuTexture copy_;
};

class ShmSharedTextures final : public ISharedTextures {
 public:
  std::expected<std::unique_ptr<ISharedTexture>, PlatformError> open_shared_texture(
      IDevice&, std::uint32_t handle) override {
    const auto name = "/" + linux_::shared_texture_name(handle);
    const int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_error(errno));
    struct stat st {};
    const bool sized = fstat(fd, &st) == 0;
    linux_::SharedTextureHeader header;
    if (!sized || static_cast<std::size_t>(st.st_size) < sizeof header ||
        ::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
      ::close(fd);
      return std::unexpected(errno_error(EINVAL));
    }
    const auto bpp = linux_::CpuTexture::bytes_per_pixel(static_cast<PixelFormat>(header.format));
    const std::uint64_t needed = sizeof header + std::uint64_t{header.pitch} * header.height;
    // Mapping past the object's end would raise SIGBUS on the first read of the missing pages.
    if (header.width == 0 || header.height == 0 || bpp == 0 ||
        std::uint64_t{header.pitch} < std::uint64_t{header.width} * bpp ||
        static_cast<std::uint64_t>(st.st_size) < needed) {
      ::close(fd);
      return std::unexpected(errno_error(EINVAL));
    }
    void* data = mmap(nullptr, needed, PROT_READ, MAP_SHARED, fd, 0);
    const int error = errno;
    ::close(fd);
    if (data == MAP_FAILED) return std::unexpected(errno_error(error));
    return std::make_unique<ShmSharedTexture>(data, needed, header);
  }
};

}  // namespace

ISharedTextures& system_shared_textures() {
  static ShmSharedTextures textures;
  return textures;
}

}  // namespace cvx::platform
