#include "platform/hook_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

extern char** environ;

namespace cvx::platform {
namespace {

PlatformError errno_error(int error) {
  return PlatformError{error, std::generic_category().message(error)};
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class PidfdProcess final : public IGameProcess {
 public:
  PidfdProcess(int pidfd, std::uint32_t pid) : pidfd_(pidfd), pid_(pid) {}

  bool exited() override {
    pollfd p{pidfd_.get(), POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

  std::expected<bool, PlatformError> is_32bit() override {
    // The executable's ELF class: 1 for 32-bit code, 2 for 64-bit.
    const auto path = "/proc/" + std::to_string(pid_) + "/exe";
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno_error(errno));
    unsigned char ident[5] = {};
    if (::read(fd.get(), ident, sizeof ident) != static_cast<ssize_t>(sizeof ident) || std::memcmp(ident,
                                                                                                   "\x7f"
                                                                                                   "ELF",
                                                                                                   4) != 0) {
      return std::unexpected(errno_error(ENOEXEC));
    }
    return ident[4] == 1;
  }

 private:
  Fd pidfd_;
  std::uint32_t pid_;
};

class LinuxHookProcesses final : public IHookProcesses {
 public:
  std::expected<std::unique_ptr<IGameProcess>, PlatformError> open_process(std::uint32_t pid) override {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return std::unexpected(errno_error(errno));
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return std::make_unique<PidfdProcess>(fd, pid);
  }

  std::expected<HelperExit, PlatformError> run_helper(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds timeout) override {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(errno_error(errno));
    Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    const std::string path = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(errno_error(rc));
    write_end.reset();

    HelperExit result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool open = true;
    while (open) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      pollfd p{read_end.get(), POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
      if (n > 0) {
        // A helper that talks without end is not one of ours.
        if (result.output.size() < (1u << 20)) result.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        open = false;
      }
    }
    if (result.timed_out) kill(pid, SIGKILL);

    // The output is closed; the helper itself may still be ending.
    int status = 0;
    while (true) {
      if (!result.timed_out && std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        kill(pid, SIGKILL);
      }
      const pid_t done = waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) return std::unexpected(errno_error(errno));
      if (done == 0) usleep(1000);
    }
    if (!result.timed_out) {
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return result;
  }

  ThreadProcess window_thread_process(IDesktop& desktop, WindowId window) override {
    auto owner = desktop.window_thread_process(window);
    // The window system names only the process; its first thread carries the process's id.
    if (owner.tid == 0) owner.tid = owner.pid;
    return owner;
  }
};

}  // namespace

IHookProcesses& system_hook_processes() {
  static LinuxHookProcesses processes;
  return processes;
}

}  // namespace cvx::platform
