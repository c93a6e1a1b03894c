#include "platform/named_objects.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/linux/named_registry.h"

namespace cvx::platform {
namespace {

PlatformError errno_error(int error) {
  return PlatformError{error, std::generic_category().message(error)};
}

// Events and mutexes are named semaphores: an event is set while its count is 1; a mutex is a
// semaphore whose existence is what the other side looks for.
class SemaphoreObject {
 public:
  SemaphoreObject(sem_t* sem, linux_::NamedHold hold) : sem_(sem), hold_(std::move(hold)) {}
  SemaphoreObject(const SemaphoreObject&) = delete;
  SemaphoreObject& operator=(const SemaphoreObject&) = delete;
  ~SemaphoreObject() { sem_close(sem_); }
  sem_t* get() const { return sem_; }

 private:
  sem_t* sem_;
  linux_::NamedHold hold_;  // released after the close
};

class SemaphoreEvent final : public INamedEvent {
 public:
  explicit SemaphoreEvent(std::unique_ptr<SemaphoreObject> sem) : sem_(std::move(sem)) {}

  std::expected<void, PlatformError> set() override {
    int value = 0;
    if (sem_getvalue(sem_->get(), &value) != 0) return std::unexpected(errno_error(errno));
    if (value > 0) return {};
    if (sem_post(sem_->get()) != 0) return std::unexpected(errno_error(errno));
    return {};
  }

  bool test() override {
    while (sem_trywait(sem_->get()) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  bool wait(std::chrono::milliseconds timeout) override {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
    deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    deadline.tv_nsec += static_cast<long>(ns % 1'000'000'000);
    if (deadline.tv_nsec >= 1'000'000'000) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1'000'000'000;
    }
    while (sem_timedwait(sem_->get(), &deadline) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

 private:
  std::unique_ptr<SemaphoreObject> sem_;
};

class SemaphoreMutex final : public INamedMutex {
 public:
  explicit SemaphoreMutex(std::unique_ptr<SemaphoreObject> sem) : sem_(std::move(sem)) {}

 private:
  std::unique_ptr<SemaphoreObject> sem_;
};

class ShmView final : public ISharedView {
 public:
  ShmView(void* data, std::size_t length) : data_(data), length_(length) {}
  ~ShmView() override { munmap(data_, length_); }
  std::span<std::uint8_t> bytes() override { return {static_cast<std::uint8_t*>(data_), length_}; }

 private:
  void* data_;
  std::size_t length_;
};

class ShmMapping final : public INamedMapping {
 public:
  ShmMapping(int fd, linux_::NamedHold hold) : fd_(fd), hold_(std::move(hold)) {}
  ~ShmMapping() override { ::close(fd_); }

  std::uint64_t size() const override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
  }

  std::expected<std::unique_ptr<ISharedView>, PlatformError> map(std::size_t length) override {
    // Touching a page past the end of the object raises SIGBUS, so a short object is refused.
    if (length == 0 || size() < length) return std::unexpected(errno_error(EINVAL));
    void* data = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (data == MAP_FAILED) return std::unexpected(errno_error(errno));
    return std::make_unique<ShmView>(data, length);
  }

 private:
  int fd_;
  linux_::NamedHold hold_;
};

// Where glibc keeps shared memory objects and named semaphores.
constexpr std::string_view kShmFolder = "/dev/shm";

std::string posix_name(const std::string& name) {
  return "/" + name;
}

class PosixNamedObjects final : public INamedObjects {
 public:
  std::expected<std::unique_ptr<INamedMutex>, PlatformError> create_mutex(const std::string& name) override {
    auto sem = open_semaphore(name, true, 1);
    if (!sem) return std::unexpected(sem.error());
    return std::make_unique<SemaphoreMutex>(std::move(*sem));
  }

  std::unique_ptr<INamedMutex> open_mutex(const std::string& name) override {
    auto sem = open_semaphore(name, false, 0);
    if (!sem) return nullptr;
    return std::make_unique<SemaphoreMutex>(std::move(*sem));
  }

  std::expected<std::unique_ptr<INamedEvent>, PlatformError> create_event(const std::string& name) override {
    auto sem = open_semaphore(name, true, 0);
    if (!sem) return std::unexpected(sem.error());
    return std::make_unique<SemaphoreEvent>(std::move(*sem));
  }

  std::unique_ptr<INamedEvent> open_event(const std::string& name) override {
    auto sem = open_semaphore(name, false, 0);
    if (!sem) return nullptr;
    return std::make_unique<SemaphoreEvent>(std::move(*sem));
  }

  std::expected<std::unique_ptr<INamedMapping>, PlatformError> create_mapping(const std::string& name,
                                                                              std::uint64_t size) override {
    const auto path = posix_name(name);
    auto hold = linux_::NamedRegistry::instance().hold(linux_::NamedKind::Memory, path);
    for (;;) {
      const int fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
      if (fd >= 0) {
        if (auto grown = grow_to(fd, size); !grown) {
          ::close(fd);
          return std::unexpected(grown.error());
        }
        hold.own();
        return std::make_unique<ShmMapping>(fd, std::move(hold));
      }
      if (errno != ENOENT) return std::unexpected(errno_error(errno));
      auto created = create_sized(path, size);
      if (created) {
        hold.own();
        return std::make_unique<ShmMapping>(*created, std::move(hold));
      }
      if (created.error().code != EEXIST) return std::unexpected(created.error());
      // Another process named its object first: open that one.
    }
  }

  std::unique_ptr<INamedMapping> open_mapping(const std::string& name) override {
    const auto path = posix_name(name);
    auto hold = linux_::NamedRegistry::instance().hold(linux_::NamedKind::Memory, path);
    const int fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::make_unique<ShmMapping>(fd, std::move(hold));
  }

 private:
  static std::expected<void, PlatformError> grow_to(int fd, std::uint64_t size) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < size &&
        ftruncate(fd, static_cast<off_t>(size)) != 0) {
      return std::unexpected(errno_error(errno));
    }
    return {};
  }

  // A Windows mapping has its size from the moment it has its name; a shared memory object is
  // created empty. So the object is made and sized under a name of its own, then linked to its
  // real name, and an opener never sees it short. Fails with EEXIST when the name was taken
  // meanwhile.
  static std::expected<int, PlatformError> create_sized(const std::string& path, std::uint64_t size) {
    static std::atomic<unsigned> counter{0};
    const auto draft = fmt::format("{}.new.{}.{}", path, getpid(), counter++);
    const int fd = shm_open(draft.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno_error(errno));
    int error = 0;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        link(fmt::format("{}{}", kShmFolder, draft).c_str(), fmt::format("{}{}", kShmFolder, path).c_str()) !=
            0) {
      error = errno;
    }
    shm_unlink(draft.c_str());
    if (error == 0) return fd;
    ::close(fd);
    return std::unexpected(errno_error(error));
  }

  static std::expected<std::unique_ptr<SemaphoreObject>, PlatformError> open_semaphore(
      const std::string& name, bool create, unsigned initial) {
    const auto path = posix_name(name);
    auto hold = linux_::NamedRegistry::instance().hold(linux_::NamedKind::Semaphore, path);
    sem_t* sem = create ? sem_open(path.c_str(), O_CREAT, 0600, initial) : sem_open(path.c_str(), 0);
    if (sem == SEM_FAILED) return std::unexpected(errno_error(errno));
    if (create) hold.own();
    return std::make_unique<SemaphoreObject>(sem, std::move(hold));
  }
};

}  // namespace

INamedObjects& system_named_objects() {
  static PosixNamedObjects objects;
  return objects;
}

}  // namespace cvx::platform
