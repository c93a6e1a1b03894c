#pragma once

// An Xvfb of the test's own on a display number the server picks itself (-displayfd), so tests
// that change monitors or paint the screen never touch the shared display or each other.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace cvx::test {

class PrivateXvfb {
 public:
  // `screen` as Xvfb takes it ("1280x720x24"); `extra` goes on its command line (e.g. to switch
  // an extension off).
  explicit PrivateXvfb(std::string screen = "1280x720x24", std::vector<std::string> extra = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);  // never hold the test's output open
      dup2(null, 2);
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // and never outlive the test
      std::vector<std::string> args = {
          "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    std::size_t got = 0;
    while (got < sizeof buf - 1) {
      const auto n = read(fds[0], buf + got, sizeof buf - 1 - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (buf[got - 1] == '\n') break;
    }
    close(fds[0]);
    if (got > 0) name_ = ":" + std::string(buf, buf + got - (buf[got - 1] == '\n' ? 1 : 0));
  }
  ~PrivateXvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // Empty when the server did not start.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace cvx::test
