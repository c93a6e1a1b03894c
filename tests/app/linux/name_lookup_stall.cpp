// The C library's resolver first opens the file of host aliases that HOSTALIASES names, for a
// name without dots, before it asks any server: when that file is a pipe with no writer, the
// opening waits for one.
#include "app/name_lookup_stall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "platform/scoped_env.h"
#include "platform/temp_dir.h"

namespace cvx::test {
namespace {

class AliasPipeStall final : public NameLookupStall {
 public:
  AliasPipeStall() {
    if (::mkfifo(pipe_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  }
  ~AliasPipeStall() override { release(); }

  const std::string& host() const override { return host_; }

  void release() override {
    if (released_) return;
    released_ = true;
    // An empty file takes the pipe's name for the look-ups to come; one opening of the pipe for
    // reading and writing, which never waits, lets a waiting reader through to its end.
    const std::filesystem::path empty = dir_.path() / "empty";
    write_text(empty, "");
    const int held = ::open(pipe_.c_str(), O_RDWR | O_CLOEXEC);
    std::filesystem::rename(empty, pipe_);
    if (held >= 0) ::close(held);
  }

 private:
  TempDir dir_;
  std::filesystem::path pipe_ = dir_.path() / "aliases";
  ScopedEnv aliases_{"HOSTALIASES", pipe_.string()};
  std::string host_ = "stalled-lookup";
  bool released_ = false;
};

}  // namespace

std::unique_ptr<NameLookupStall> stall_name_lookups() {
  return std::make_unique<AliasPipeStall>();
}

}  // namespace cvx::test
