#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/platform_error.h"

namespace cvx::platform {

// Another process, held open so its end can be noticed.
struct IGameProcess {
  virtual ~IGameProcess() = default;
  // The process has ended (tested without waiting).
  virtual bool exited() = 0;
  // Runs 32-bit code (a WOW64 process on Windows, an ELF32 executable here).
  virtual std::expected<bool, PlatformError> is_32bit() = 0;
};

// How a helper program ended: its exit code and everything it wrote to standard output, or
// that it did not end in time (it is then killed).
struct HelperExit {
  bool timed_out = false;
  std::int32_t exit_code = 0;
  std::string output;
};

struct IHookProcesses {
  virtual ~IHookProcesses() = default;
  // OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION).
  virtual std::expected<std::unique_ptr<IGameProcess>, PlatformError> open_process(std::uint32_t pid) = 0;
  // Runs the program by its absolute path with this argument vector (no shell, no window),
  // collects its standard output and waits for its end, at most `timeout`.
  virtual std::expected<HelperExit, PlatformError> run_helper(const std::filesystem::path& program,
                                                              const std::vector<std::string>& arguments,
                                                              std::chrono::milliseconds timeout) = 0;
  // The thread that owns the window, and its process; {0, 0} when the window is gone.
  virtual ThreadProcess window_thread_process(IDesktop& desktop, WindowId window) = 0;
};

IHookProcesses& system_hook_processes();

// A file of the hook folder held open so that, while this lives, no one can write, rename or
// delete it: what was checked is what runs or loads.
struct IHeldFile {
  virtual ~IHeldFile() = default;
  // The file's bytes, read through the hold.
  virtual const std::string& bytes() const = 0;
};

// The hook's folder and its files: the folder is the user's alone, and the programs in it are
// written so that only the user can change them; sandboxed games (app packages) may read and run
// them, since the hook is loaded into the game.
struct IHookFiles {
  virtual ~IHookFiles() = default;
  // Creates the folder and its parents; the folder itself is made private to the user.
  virtual std::expected<void, PlatformError> create_private_folder(const std::filesystem::path& folder) = 0;
  // The file's bytes, or nothing when it cannot be read (missing or unreadable).
  virtual std::optional<std::string> read(const std::filesystem::path& file) = 0;
  // Replaces the file with these bytes (written aside and renamed over it).
  virtual std::expected<void, PlatformError> write(const std::filesystem::path& file,
                                                   std::string_view bytes) = 0;
  // Opens the file for reading, sharing it only with readers, and reads it through that hold;
  // nothing when it cannot be opened or read (missing, a link, or open for writing elsewhere).
  virtual std::unique_ptr<IHeldFile> hold(const std::filesystem::path& file) = 0;
};

IHookFiles& system_hook_files();

}  // namespace cvx::platform
