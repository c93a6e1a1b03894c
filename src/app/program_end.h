#pragma once

// The program's ending: every thread is told to stop and waited for, all together within one bound;
// then the process ends without running static destructors or exit handlers, so a thread that is
// still running cannot meet objects being destroyed under it.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/thread_registry.h"

namespace cvx::app {

// How long the ending waits for the program's threads, all of them together.
inline constexpr std::chrono::seconds kProgramEndLimit{5};

// Asks every thread of `threads` to stop and waits for them, at most `limit`; writes one line to
// `log` naming those still running, if any. Returns the names still running.
std::vector<std::string> finish_threads(core::ThreadRegistry& threads, std::chrono::milliseconds limit,
                                        const std::function<void(std::string_view)>& log);

// finish_threads on the program's threads and the program's log, then the end of the process with
// `code`. Whatever the program keeps (settings, log) is already on disk: each was written through
// when it changed.
[[noreturn]] void end_program(int code);

// Runs `body` for its exit code. An exception that escapes it is written to the program's log and
// gives 1, so the program still ends through end_program instead of std::terminate.
int run_for_exit_code(const std::function<int()>& body);

}  // namespace cvx::app
