// The other process of the tests that need two: started by run_peer with its role in the
// environment. Run on its own, it has nothing to do.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "platform/environment.h"
#include "platform/message_box.h"
#include "platform/named_objects.h"
#include "platform/paths.h"
#include "platform/process.h"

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

TEST(WindowsPeer, ActsAsTheOtherProcess) {
  const auto role = environment_variable("CVX_PEER_ROLE");
  if (!role) GTEST_SKIP() << "runs only as the other process of a test";
  if (role->starts_with("exit:")) {
    std::fflush(stdout);
    ExitProcess(static_cast<UINT>(std::stoul(role->substr(5))));
  }
  if (*role == "sleep") Sleep(INFINITE);
  if (*role == "echo") echo_arguments();
  if (*role == "swap-self") swap_own_file();
  if (*role == "message") show_warning_message("Corvalumetrix", "Não deu para abrir a live: teste");
  if (role->starts_with("objects:")) answer_through_named_objects(role->substr(8));
  if (*role == "chatter") {
    const std::string line(1000, 'x');
    for (int i = 0; i < 3000; ++i) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}

}  // namespace
}  // namespace cvx::platform
