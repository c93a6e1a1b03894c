#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace cvx::platform {
namespace {

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

core::Failure failure(std::string message, int error) {
  return core::Failure{std::move(message), {errno_text(error)}};
}

// Closes the descriptor on every path out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so a failing close (a delayed write error) can be reported.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Call right after the failing call: errno is read before the partial file goes.
core::Result<void> remove_and_fail(const std::filesystem::path& partial, std::string_view what,
                                   const std::filesystem::path& subject) {
  const int error = errno;
  ::unlink(partial.c_str());
  return std::unexpected(failure(fmt::format("{} {}", what, subject.native()), error));
}

std::string random_suffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return fmt::format("{:016x}", generator());
}

}  // namespace

core::Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT) return std::nullopt;
    return std::unexpected(failure(fmt::format("não consegui abrir {}", path.native()), error));
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return std::unexpected(failure(fmt::format("não consegui ler {}", path.native()), error));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

core::Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    const int error = errno;
    return std::unexpected(failure(fmt::format("não consegui abrir {}", path.native()), error));
  }
  // One write: with O_APPEND the kernel places it at the end as a whole. A partial write is
  // not continued, since the rest could land after another writer's line.
  ssize_t n;
  do {
    n = ::write(fd.get(), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int error = errno;
    return std::unexpected(failure(fmt::format("não consegui escrever em {}", path.native()), error));
  }
  if (static_cast<std::size_t>(n) != bytes.size()) {
    return core::fail(fmt::format("escrita incompleta em {}", path.native()));
  }
  if (fd.close() != 0) {
    const int error = errno;
    return std::unexpected(failure(fmt::format("não consegui escrever em {}", path.native()), error));
  }
  return {};
}

core::Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                FileAccess access) {
  // Through a symbolic link the target is replaced, so the link the user made stays.
  std::filesystem::path target = path;
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;

  std::filesystem::path temporary;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 16 && raw_fd < 0; ++attempt) {
    temporary = folder / (target.filename().native() + ".tmp-" + random_suffix());
    raw_fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (raw_fd < 0 && errno != EEXIST) break;
  }
  if (raw_fd < 0) {
    const int error = errno;
    return std::unexpected(failure(fmt::format("não consegui criar {}", temporary.native()), error));
  }
  Descriptor fd(raw_fd);

  auto give_up = [&](std::string_view what, const std::filesystem::path& subject) {
    return remove_and_fail(temporary, what, subject);
  };
  // The umask cannot widen 0600, but it could narrow it: the owner must keep read and write.
  if (access == FileAccess::OwnerOnly && ::fchmod(fd.get(), 0600) != 0) {
    return give_up("não consegui restringir", temporary);
  }
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
    return give_up("não consegui escrever em", temporary);
  }
  if (fd.close() != 0) return give_up("não consegui escrever em", temporary);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return give_up("não consegui substituir", target);
  }
  // Makes the rename itself durable; the new content is in place either way.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

core::Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                  const std::filesystem::path& like) {
  struct stat like_status {};
  if (::stat(like.c_str(), &like_status) != 0) {
    const int error = errno;
    return std::unexpected(
        failure(fmt::format("não consegui ler as permissões de {}", like.native()), error));
  }
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    const int error = errno;
    return std::unexpected(failure(fmt::format("não consegui criar {}", path.native()), error));
  }
  // Read, write and execute bits only: set-id bits never pass to a downloaded file.
  if (::fchmod(fd.get(), like_status.st_mode & 0777) != 0) {
    return remove_and_fail(path, "não consegui dar as permissões a", path);
  }
  if (!write_all(fd.get(), bytes) || fd.close() != 0) {
    return remove_and_fail(path, "não consegui escrever em", path);
  }
  return {};
}

}  // namespace cvx::platform
