#include "platform/named_objects.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/windows/peer.h"
#include "support/child_output.h"

namespace cvx::platform {
namespace {

using namespace std::chrono_literals;

TEST(NamedObjects, AnotherProcessFindsTheMutexEventAndMappingByName) {
  auto& objects = system_named_objects();
  const std::string suffix = std::to_string(GetCurrentProcessId());
  auto mutex = objects.create_mutex("CvxTest_Mutex" + suffix);
  ASSERT_TRUE(mutex);
  auto go = objects.create_event("CvxTest_Go" + suffix);
  ASSERT_TRUE(go);
  auto done = objects.create_event("CvxTest_Done" + suffix);
  ASSERT_TRUE(done);
  auto mapping = objects.create_mapping("CvxTest_Map" + suffix, 648);
  ASSERT_TRUE(mapping);
  EXPECT_GE((*mapping)->size(), 648u);
  auto view = (*mapping)->map(648);
  ASSERT_TRUE(view);
  for (std::size_t i = 0; i < 8; ++i) (*view)->bytes()[i] = static_cast<std::uint8_t>(i + 1);

  // The peer waits for `done` after it signalled `go`, so both sides run at once.
  std::expected<HelperExit, PlatformError> run;
  std::thread peer([&] { run = test::run_peer("objects:" + suffix); });
  const bool signalled = (*go)->wait(120s);
  bool peer_mutex_seen = false;
  if (signalled) peer_mutex_seen = objects.open_mutex("CvxTest_PeerMutex" + suffix) != nullptr;
  ASSERT_TRUE((*done)->set());
  peer.join();

  EXPECT_TRUE(signalled);
  EXPECT_TRUE(peer_mutex_seen);
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->exit_code, 0) << test::child_test_output(run->output);
  EXPECT_EQ((*view)->bytes()[640], 0xAB);
  // The peer's own mutex went with the peer; ours stay while we hold them.
  EXPECT_FALSE(objects.open_mutex("CvxTest_PeerMutex" + suffix));
  EXPECT_TRUE(objects.open_mutex("CvxTest_Mutex" + suffix));
}

TEST(NamedObjects, EventsResetThemselvesAndMissingNamesOpenNothing) {
  auto& objects = system_named_objects();
  const std::string name = fmt::format("CvxTest_Event{}", GetCurrentProcessId());
  auto event = objects.create_event(name);
  ASSERT_TRUE(event);
  auto other = objects.open_event(name);
  ASSERT_TRUE(other);
  EXPECT_FALSE((*event)->test());
  ASSERT_TRUE(other->set());
  EXPECT_TRUE((*event)->test());
  EXPECT_FALSE((*event)->test());
  EXPECT_FALSE(other->wait(10ms));

  EXPECT_FALSE(objects.open_event("CvxTest_NoSuchEvent"));
  EXPECT_FALSE(objects.open_mutex("CvxTest_NoSuchMutex"));
  EXPECT_FALSE(objects.open_mapping("CvxTest_NoSuchMapping"));

  // Creating an existing mapping opens it; a view never reaches past its end.
  auto first = objects.create_mapping(name + "Map", 100);
  auto second = objects.create_mapping(name + "Map", 100);
  ASSERT_TRUE(first && second);
  EXPECT_GE((*second)->size(), 100u);
  EXPECT_EQ((*second)->size(), (*first)->size());
  EXPECT_FALSE((*second)->map((*second)->size() + 1));
  (*(*first)->map(100))->bytes()[99] = 7;
  EXPECT_EQ((*(*second)->map(100))->bytes()[99], 7);
}

}  // namespace
}  // namespace cvx::platform
