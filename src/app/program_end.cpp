/*
 * Carries out the program's ending: finish_threads stops and waits for a thread registry,
 * end_program applies it to the program's threads before ending the process, and run_for_exit_code
 * turns an escaping exception into exit code 1.
 */
#include "app/program_end.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/exception_text.h"
#include "platform/log.h"
#include "platform/process.h"

namespace cvx::app {

std::vector<std::string> finish_threads(core::ThreadRegistry& threads, std::chrono::milliseconds limit,
                                        const std::function<void(std::string_view)>& log) {
  // Every thread is asked to stop before the wait begins, so all can wind down at the same time
  // within the one limit.
  threads.request_stop();
  std::vector<std::string> running = threads.wait_for_all(limit);
  if (!running.empty()) {
    log(fmt::format("fim: ainda rodavam depois de {} ms, sem espera: {}", limit.count(),
                    fmt::join(running, ", ")));
  }
  return running;
}

void end_program(int code) {
  try {
    (void)finish_threads(core::program_threads(), kProgramEndLimit,
                         [](std::string_view line) { platform::append_log_line(line); });
  } catch (...) {
    // The process ends all the same.
  }
  platform::end_process(code);
}

int run_for_exit_code(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    platform::append_log_line(
        fmt::format("erro inesperado: {}", core::exception_text(std::current_exception())));
    return 1;
  }
}

}  // namespace cvx::app
