// The program's first argument as main reads it, across a real process start: a link with
// characters outside every ANSI code page (accents, CJK, an emoji beyond the basic plane) reaches
// the program unchanged.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/road.h"
#include "platform/environment.h"
#include "platform/hook_process.h"
#include "platform/paths.h"
#include "platform/scoped_env.h"

namespace cvx::app {
namespace {

constexpr const char* kRole = "CVX_PROGRAM_ARGUMENT_ECHO";

std::string hex(const std::string& bytes) {
  std::string out;
  for (const unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// The other process: started with the role set and the link as its only argument, it prints what
// main would take and ends before any test runs (so the test list holds no entry that only
// another process may run).
const bool kEchoedAsTheOtherProcess = [] {
  if (!platform::environment_variable(kRole)) return false;
  const std::optional<std::string> argument = program_argument(__argc, __argv);
  std::printf("ARGUMENT[%s]\n", argument ? hex(*argument).c_str() : "none");
  std::fflush(stdout);
  ExitProcess(0);
}();

TEST(ProgramArgument, ALinkWithCharactersOutsideTheCodePageArrivesIntact) {
  const std::string link = "https://transmissão.example/host#t=çãõ-日本語-🎮-Ω";
  const auto echo = [&](const std::vector<std::string>& arguments) {
    test::ScopedEnv role(kRole, "1");
    return platform::system_hook_processes().run_helper(*platform::executable_path(), arguments,
                                                        std::chrono::seconds(120));
  };

  const struct {
    std::vector<std::string> arguments;
    std::string expected;
  } cases[] = {{{link}, "ARGUMENT[" + hex(link) + "]"},
               {{link, "segundo"}, "ARGUMENT[" + hex(link) + "]"},
               {{}, "ARGUMENT[none]"}};
  for (const auto& c : cases) {
    auto run = echo(c.arguments);
    ASSERT_TRUE(run) << run.error().text;
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, 0) << run->output;
    EXPECT_NE(run->output.find(c.expected), std::string::npos)
        << "expected " << c.expected << " for " << c.arguments.size() << " argument(s), got:\n"
        << run->output;
  }
}

}  // namespace
}  // namespace cvx::app
