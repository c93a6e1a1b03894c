// Child processes, the command line and the process list.

#include <windows.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/ascii.h"
#include "platform/child_process.h"
#include "platform/hook_process.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_snapshot.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"
#include "platform/windows/command_line.h"
#include "platform/windows/peer.h"
#include "platform/windows/spawn.h"
#include "support/child_output.h"

namespace cvx::platform {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> echoed(const std::string& output) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  while ((at = output.find("ARG[", at)) != std::string::npos) {
    const std::size_t end = output.find(']', at);
    std::string text;
    for (std::size_t i = at + 4; i + 1 < end; i += 2)
      text += static_cast<char>(std::stoi(output.substr(i, 2), nullptr, 16));
    arguments.push_back(text);
    at = end;
  }
  return arguments;
}

const std::vector<std::string> kAwkwardArguments{
    "plain",
    "",
    "two words",
    "tab\there",
    "say \"hi\"",
    "\"",
    "trailing\\",
    "trailing space\\",
    "C:\\Program Files\\app\\",
    "back\\\\\"slashes",
    "\\\\server\\share",
    "%1",
    "corvalumetrix://watch?s=https%3A%2F%2Fx&r=1&v=2",
    "Não 😀 ação",
};

TEST(CommandLine, QuotedArgumentsReadBackUnchanged) {
  const std::wstring line =
      windows::build_command_line("C:\\Program Files\\Corvalumetrix\\Corvalumetrix.exe", kAwkwardArguments);
  const auto parsed = windows::split_command_line(line.c_str());
  ASSERT_EQ(parsed.size(), kAwkwardArguments.size() + 1);
  EXPECT_EQ(parsed[0], "C:\\Program Files\\Corvalumetrix\\Corvalumetrix.exe");
  for (std::size_t i = 0; i < kAwkwardArguments.size(); ++i)
    EXPECT_EQ(parsed[i + 1], kAwkwardArguments[i]) << i;
  EXPECT_EQ(windows::quote_argument(L"plain"), L"plain");
  EXPECT_EQ(windows::quote_argument(L""), L"\"\"");
  EXPECT_EQ(windows::quote_argument(L"a\\\"b"), L"\"a\\\\\\\"b\"");
}

TEST(ChildProcess, ArgumentsReachTheChildAndItsOutputComesBack) {
  auto run = test::run_peer("echo", kAwkwardArguments);
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_code, 0);
  std::vector<std::string> expected = test::kPeerArguments;
  expected.insert(expected.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  EXPECT_EQ(echoed(run->output), expected) << test::child_test_output(run->output);
}

TEST(ChildProcess, ExitCodesTimeOutsAndOutputCap) {
  for (const std::uint32_t code : {0u, 5u, 259u, 0xC0000005u}) {
    auto run = test::run_peer(fmt::format("exit:{}", code));
    ASSERT_TRUE(run) << run.error().text;
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(static_cast<std::uint32_t>(run->exit_code), code);
  }

  const auto started = std::chrono::steady_clock::now();
  auto slept = test::run_peer("sleep", {}, 2s);
  ASSERT_TRUE(slept) << slept.error().text;
  EXPECT_TRUE(slept->timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);

  // 3 MB of output: the helper is never blocked on a full pipe, and 1 MiB of it is kept.
  auto chatty = test::run_peer("chatter");
  ASSERT_TRUE(chatty) << chatty.error().text;
  EXPECT_FALSE(chatty->timed_out);
  EXPECT_EQ(chatty->exit_code, 0);
  EXPECT_EQ(chatty->output.size(), 1u << 20);

  auto missing = system_hook_processes().run_helper("C:\\no\\such\\program.exe", {}, 10s);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().code == ERROR_PATH_NOT_FOUND || missing.error().code == ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.error().text.empty());
}

// A helper runs from its file held by the hook files: while it runs, it cannot be renamed,
// deleted or opened for writing, not even by the helper itself (Windows lets a running program's
// file be renamed; the hold is what refuses it).
TEST(ChildProcess, AHelperRunsFromItsHeldFileWhichNoOneCanSwapDuringTheRun) {
  test::TempDir dir;
  const auto folder = dir.path() / "obs-hook-32.2.2";
  auto& files = system_hook_files();
  ASSERT_TRUE(files.create_private_folder(folder));
  const auto helper = folder / "inject-helper64.exe";
  const std::string program = test::read_text(*executable_path());
  ASSERT_TRUE(files.write(helper, program));
  {
    auto held = files.hold(helper);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->bytes().size(), program.size());
    test::ScopedEnv role("CVX_PEER_ROLE", "swap-self");
    auto run = system_hook_processes().run_helper(helper, test::kPeerArguments, 120s);
    ASSERT_TRUE(run) << run.error().text;
    EXPECT_EQ(run->exit_code, 0) << test::child_test_output(run->output);
    const auto at = run->output.find("renamed:");
    ASSERT_NE(at, std::string::npos) << test::child_test_output(run->output);
    const std::string line = run->output.substr(at, run->output.find_first_of("\r\n", at) - at);
    EXPECT_EQ(line, fmt::format("renamed:{0} deleted:{0} written:{0}", ERROR_SHARING_VIOLATION));
  }
  EXPECT_EQ(test::entries(folder), (std::vector<std::string>{"inject-helper64.exe"}));
  EXPECT_EQ(test::read_text(helper).size(), program.size());
  // Released with the helper's end: now it can be moved.
  EXPECT_TRUE(MoveFileExW(helper.c_str(), (folder / "moved.exe").c_str(), 0));
}

TEST(ChildProcess, ADetachedChildRunsOnItsOwnAndItsEndIsSeen) {
  EXPECT_FALSE(start_detached_child("C:\\no\\such\\program.exe", {}));

  test::ScopedEnv role("CVX_PEER_ROLE", "exit:7");
  auto process = windows::spawn_process(*executable_path(), test::kPeerArguments, test::null_handles());
  ASSERT_TRUE(process) << process.error().text;
  auto watched = system_hook_processes().open_process(GetProcessId(process->get()));
  ASSERT_TRUE(watched) << watched.error().text;
  auto bits = (*watched)->is_32bit();
  ASSERT_TRUE(bits) << bits.error().text;
  EXPECT_FALSE(*bits);
  ASSERT_EQ(WaitForSingleObject(process->get(), 120000), WAIT_OBJECT_0);
  EXPECT_TRUE((*watched)->exited());

  auto self = system_hook_processes().open_process(GetCurrentProcessId());
  ASSERT_TRUE(self);
  EXPECT_FALSE((*self)->exited());
  EXPECT_FALSE(system_hook_processes().open_process(0));
}

TEST(ChildProcess, AWarningWithoutADesktopDoesNotWaitForAClick) {
  auto run = test::run_peer("message", {}, 60s);
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_code, 0);
}

TEST(ProcessSnapshot, ListsThisProcessAndItsChildByExecutableName) {
  test::ScopedEnv role("CVX_PEER_ROLE", "sleep");
  auto child = windows::spawn_process(*executable_path(), test::kPeerArguments, test::null_handles());
  ASSERT_TRUE(child) << child.error().text;
  const DWORD child_pid = GetProcessId(child->get());
  const auto processes = snapshot_processes();
  TerminateProcess(child->get(), 1);
  WaitForSingleObject(child->get(), INFINITE);

  auto find = [&](DWORD pid) {
    return std::find_if(processes.begin(), processes.end(),
                        [&](const ProcessEntry& entry) { return entry.pid == pid; });
  };
  const auto self = find(GetCurrentProcessId());
  ASSERT_NE(self, processes.end());
  EXPECT_EQ(core::ascii_lower(self->exe_name), "platform_tests.exe");
  const auto peer = find(child_pid);
  ASSERT_NE(peer, processes.end());
  EXPECT_EQ(peer->parent_pid, GetCurrentProcessId());
  EXPECT_EQ(core::ascii_lower(peer->exe_name), "platform_tests.exe");

  EXPECT_EQ(own_process_id(), GetCurrentProcessId());
  EXPECT_EQ(window_process_id(0), 0u);
}

}  // namespace
}  // namespace cvx::platform
