/*
 * Starts test processes with posix_spawnp and reaps them. The constructor builds the child's
 * environment from the parent's plus the given changes, wait_for polls waitpid without blocking,
 * and kill, which the destructor also calls, ends a child with SIGTERM and then SIGKILL. wait_for
 * and kill share reaped_ and code_, so a child is reaped only once and later calls return at once.
 */
#include "app/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace cvx::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                           const std::optional<std::filesystem::path>& output) {
  // The parent's variables go into a map first so that each change overrides, or each unset
  // removes, exactly one name; entries with no = are dropped.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value)
      merged[name] = *value;
    else
      merged.erase(name);
  }
  std::vector<std::string> env_storage;
  for (const auto& [name, value] : merged) env_storage.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The char* arrays point into env_storage and arg_storage, which must stay alive and unchanged
  // until the spawn call returns.
  for (std::string& s : env_storage) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_storage = argv;
  std::vector<char*> args;
  for (std::string& s : arg_storage) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    // Descriptor 1 is opened on the file and then duplicated onto 2, so both streams share one
    // offset. Standard input comes from /dev/null whether or not an output file is given.
    posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int error = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(error));
}

ChildProcess::~ChildProcess() {
  kill();
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (reaped_) return code_;
  const bool ended = eventually(
      [&] {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child is still running; only a return equal to
        // pid_ means it ended, and its status is then recorded.
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        reaped_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      },
      limit);
  if (!ended) return std::nullopt;
  return code_;
}

void ChildProcess::kill() {
  if (reaped_ || pid_ <= 0) return;
  // A polite end first, so servers remove their sockets and lock files.
  ::kill(pid_, SIGTERM);
  // wait_for yields the code once the child is reaped, so a child that ends within 3 s never gets
  // SIGKILL.
  if (wait_for(std::chrono::seconds(3))) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
}

std::string run_capture(const std::string& command) {
  std::string out;
  // If popen fails, the result is empty; the command's exit status is not examined.
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace cvx::test
