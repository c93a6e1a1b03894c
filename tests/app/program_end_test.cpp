#include "app/program_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/hook_process.h"
#include "platform/paths.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"

namespace cvx::app {
namespace {

using namespace std::chrono_literals;

// The ending run by another process, this suite started again: which ending it runs, and the
// folder where what runs after the ending's end writes its marks.
constexpr const char* kEndingRole = "CVX_PROGRAM_END_ROLE";
constexpr const char* kMarksFolder = "CVX_PROGRAM_END_MARKS";

void write_mark(const char* name) {
  if (auto folder = platform::environment_variable(kMarksFolder))
    std::ofstream(platform::path_from_text(*folder) / name) << name;
}

struct MarkedOnDestruction {
  ~MarkedOnDestruction() { write_mark("static destructor"); }
};

// The other process runs its ending before any test runs, so the test list holds no entry that
// only another process may run.
const bool kEndedAsTheOtherProcess = [] {
  const auto role = platform::environment_variable(kEndingRole);
  if (!role) return false;
  static MarkedOnDestruction marked;
  std::atexit([] { write_mark("exit handler"); });
  if (*role == "a thread past the bound") {
    // Deaf to its stop, as a thread stuck in a system call is.
    (void)core::program_threads().start("teimosa", [](std::stop_token) {
      for (;;) std::this_thread::sleep_for(1h);
    });
    end_program(3);
  }
  // An exception out of the window's loop while an install, which no stop cuts, finishes.
  (void)core::program_threads().start("update", [](std::stop_token) {
    std::this_thread::sleep_for(300ms);
    write_mark("installed");
  });
  end_program(run_for_exit_code([]() -> int { throw std::runtime_error("quebrou"); }));
}();

TEST(ProgramEnd, AProgramEndsThroughTheEndingWithNothingRunAfterIt) {
  struct Case {
    const char* role;
    int code;
    std::string logged;
    std::vector<std::string> marks;
  };
  const std::vector<Case> cases = {
      {"a thread past the bound", 3, "fim: ainda rodavam depois de 5000 ms, sem espera: teimosa\n", {}},
      {"an exception out of the road", 1, "erro inesperado: quebrou\n", {"installed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "marks");
    test::ScopedEnv role(kEndingRole, c.role);
    test::ScopedEnv marks(kMarksFolder, platform::path_text(dir.path() / "marks"));
    test::ScopedEnv log("CORVALUMETRIX_LOG", platform::path_text(dir.path() / "log.txt"));
    auto run = platform::system_hook_processes().run_helper(*platform::executable_path(), {}, 120s);
    ASSERT_TRUE(run) << run.error().text;
    ASSERT_FALSE(run->timed_out) << run->output;
    EXPECT_EQ(run->exit_code, c.code) << run->output;
    EXPECT_EQ(test::read_text(dir.path() / "log.txt"), c.logged);
    // No static destructor, no exit handler: nothing runs after the ending.
    EXPECT_EQ(test::entries(dir.path() / "marks"), c.marks);
  }
}

TEST(ProgramEnd, TheEndingStopsEveryThreadWaitsOnceAndNamesWhatStillRuns) {
  struct Case {
    const char* name;
    bool audio_hangs;  // a thread stuck in a call that never looks at its stop
    std::vector<std::string> running;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"all end at the stop", false, {}, {}},
      {"the sound hangs", true, {"audio"}, {"fim: ainda rodavam depois de 300 ms, sem espera: audio"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::binary_semaphore released{0};
    core::ThreadRegistry threads;
    for (const char* name : {"update", "lives", "leftovers"}) {
      ASSERT_TRUE(
          threads.start(name, [](std::stop_token stop) { (void)core::sleep_unless_stopped(60s, stop); }));
    }
    ASSERT_TRUE(threads.start("audio", [&](std::stop_token stop) {
      if (c.audio_hangs)
        released.acquire();
      else
        (void)core::sleep_unless_stopped(60s, stop);
    }));
    std::vector<std::string> log;
    const auto started = std::chrono::steady_clock::now();
    const auto running =
        finish_threads(threads, 300ms, [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(running, c.running);
    EXPECT_EQ(log, c.logged);
    released.release();
  }
}

}  // namespace
}  // namespace cvx::app
