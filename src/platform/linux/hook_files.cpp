#include "platform/hook_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace cvx::platform {
namespace {

PlatformError errno_error(int error) {
  return PlatformError{error, std::generic_category().message(error)};
}

class LinuxHeldFile final : public IHeldFile {
 public:
  LinuxHeldFile(int fd, std::string bytes) : fd_(fd), bytes_(std::move(bytes)) {}
  ~LinuxHeldFile() override { ::close(fd_); }
  const std::string& bytes() const override { return bytes_; }

 private:
  int fd_;
  std::string bytes_;
};

// The whole file from the descriptor's position; nothing on a read error.
std::optional<std::string> read_all(int fd) {
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

class LinuxHookFiles final : public IHookFiles {
 public:
  std::expected<void, PlatformError> create_private_folder(const std::filesystem::path& folder) override {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(PlatformError{ec.value(), ec.message()});
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_error(errno));
    // A folder someone else made, or a link to one, could have its programs swapped.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return std::unexpected(errno_error(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return std::unexpected(errno_error(EPERM));
    if ((st.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) {
      return std::unexpected(errno_error(errno));
    }
    return {};
  }

  std::optional<std::string> read(const std::filesystem::path& file) override {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    auto bytes = read_all(fd);
    ::close(fd);
    return bytes;
  }

  // Linux has no sharing modes: the descriptor keeps the checked file itself alive, and the
  // folder being the user's alone is what keeps others from changing it.
  std::unique_ptr<IHeldFile> hold(const std::filesystem::path& file) override {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    struct stat st {};
    auto bytes = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read_all(fd) : std::nullopt;
    if (!bytes) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<LinuxHeldFile>(fd, std::move(*bytes));
  }

  std::expected<void, PlatformError> write(const std::filesystem::path& file,
                                           std::string_view bytes) override {
    std::random_device random;
    auto temp = file;
    temp += ".tmp" + std::to_string(random());
    // The helpers are run from here: only the user may read, change or run them.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return std::unexpected(errno_error(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(errno_error(error));
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      return std::unexpected(errno_error(error));
    }
    return {};
  }
};

}  // namespace

IHookFiles& system_hook_files() {
  static LinuxHookFiles files;
  return files;
}

}  // namespace cvx::platform
