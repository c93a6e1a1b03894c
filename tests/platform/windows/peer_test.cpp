// The other process of the tests that need two: started by run_peer with its role in the
// environment.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "platform/environment.h"
#include "platform/message_box.h"
#include "platform/named_objects.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/windows/peer.h"
#include "support/child_output.h"

namespace cvx::platform {
namespace {

void echo_arguments() {
  auto arguments = own_arguments();
  ASSERT_TRUE(arguments);
  for (const std::string& argument : *arguments) {
    std::string hex;
    for (const unsigned char c : argument) hex += fmt::format("{:02x}", c);
    std::printf("ARG[%s]\n", hex.c_str());
  }
  std::fflush(stdout);
}

// The parent made the objects named with this suffix: read its bytes, answer in the mapping,
// hold a mutex of our own, and signal.
void answer_through_named_objects(const std::string& suffix) {
  auto& objects = system_named_objects();
  ASSERT_TRUE(objects.open_mutex("CvxTest_Mutex" + suffix));
  auto mapping = objects.open_mapping("CvxTest_Map" + suffix);
  ASSERT_TRUE(mapping);
  EXPECT_GE(mapping->size(), 648u);
  EXPECT_FALSE(mapping->map(mapping->size() + 1));
  auto view = mapping->map(648);
  ASSERT_TRUE(view);
  auto bytes = (*view)->bytes();
  for (std::size_t i = 0; i < 8; ++i) ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i + 1));
  bytes[640] = 0xAB;
  auto go = objects.open_event("CvxTest_Go" + suffix);
  ASSERT_TRUE(go);
  auto mine = objects.create_mutex("CvxTest_PeerMutex" + suffix);
  ASSERT_TRUE(mine);
  ASSERT_TRUE(go->set());
  // Hold the mutex until the parent has seen it.
  auto done = objects.open_event("CvxTest_Done" + suffix);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->wait(std::chrono::seconds(60)));
}

// Tries to swap this program's own file while it runs, and prints how each attempt ended (0, or
// the system's error code).
void swap_own_file() {
  const auto self = executable_path();
  ASSERT_TRUE(self);
  auto aside = *self;
  aside += L".aside";
  const auto code = [](BOOL done) { return done ? 0ul : GetLastError(); };
  const unsigned long renamed = code(MoveFileExW(self->c_str(), aside.c_str(), 0));
  const unsigned long deleted = code(DeleteFileW(self->c_str()));
  HANDLE writer =
      CreateFileW(self->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  const unsigned long written = code(writer != INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  std::printf("renamed:%lu deleted:%lu written:%lu\n", renamed, deleted, written);
  std::fflush(stdout);
}

bool started_by_a_test() {
  auto arguments = own_arguments();
  return arguments &&
         std::find(arguments->begin(), arguments->end(), test::kPeerArguments.back()) != arguments->end();
}

// A role the parent's test waits on: the test it serves is what checks the outcome.
void act(const std::string& role) {
  if (role.starts_with("exit:")) {
    std::fflush(stdout);
    ExitProcess(static_cast<UINT>(std::stoul(role.substr(5))));
  }
  if (role == "sleep") Sleep(INFINITE);
  if (role == "echo") return echo_arguments();
  if (role == "swap-self") return swap_own_file();
  if (role == "message") return show_warning_message("Corvalumetrix", "Não deu para abrir a live: teste");
  if (role.starts_with("objects:")) return answer_through_named_objects(role.substr(8));
  if (role == "chatter") {
    const std::string line(1000, 'x');
    for (int i = 0; i < 3000; ++i) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return;
  }
  FAIL() << "no such role: " << role;
}

// Started by a test, the peer acts its role; a lost role fails it, since a peer that did nothing
// would pass for one that did its part. Run on its own (as CTest lists it), it checks just that.
TEST(WindowsPeer, ActsAsTheOtherProcess) {
  const auto role = environment_variable("CVX_PEER_ROLE");
  if (started_by_a_test()) {
    ASSERT_TRUE(role) << "started by a test without its role (CVX_PEER_ROLE)";
    act(*role);
    return;
  }
  for (const std::optional<std::string>& lost :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto run = test::run_peer(lost, {}, std::chrono::seconds(120));
    ASSERT_TRUE(run) << run.error().text;
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, 1) << test::child_test_output(run->output);
  }
}

}  // namespace
}  // namespace cvx::platform
