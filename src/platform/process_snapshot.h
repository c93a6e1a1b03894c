#pragma once

// What the sound choice asks the system about processes: a snapshot of every running process,
// the process that owns a window, and this program's own process id.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvx::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::string exe_name;  // the executable's file name as the system reports it

  bool operator==(const ProcessEntry&) const = default;
};

// Every running process, in the system's order; empty when the snapshot cannot be taken.
std::vector<ProcessEntry> snapshot_processes();

// The process that owns the window (a 64-bit window handle); 0 when the window is gone or
// names no process.
std::uint32_t window_process_id(std::uint64_t window);

std::uint32_t own_process_id();

// The process of the app window that a frame window hosts (a Store app's window is drawn by a
// frame host process; the app's own core window is its child); 0 when the window hosts none.
std::uint32_t hosted_window_process_id(std::uint64_t window);

// The executable names of the Discord client's processes on this system, in lower case.
std::span<const std::string_view> discord_executable_names();

// Names the calling thread as debuggers and process lists show it.
void name_this_thread(const char* name);

}  // namespace cvx::platform
