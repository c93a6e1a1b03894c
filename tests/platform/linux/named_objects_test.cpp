// The Linux named-object, process and hook-file ports: POSIX semaphores and shared memory, pidfd,
// posix_spawn with a time-out, and the private hook folder.
#include "platform/named_objects.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/hook_process.h"
#include "platform/linux/cpu_device.h"
#include "platform/linux/shared_texture_layout.h"
#include "platform/shared_texture.h"
#include "platform/temp_dir.h"

namespace cvx::platform {
namespace {

// Appending the process id keeps concurrent test runs from sharing system-wide names.
std::string unique_name(const std::string& base) {
  return base + "Test" + std::to_string(getpid());
}

// On Linux, POSIX shared memory and named semaphores appear as files under /dev/shm, semaphores
// with a "sem." prefix, so the file shows whether the name still exists.
bool in_dev_shm(const std::string& file) {
  return std::filesystem::exists("/dev/shm/" + file);
}

TEST(NamedObjects, EventsAreAutoResetAndSeenByEveryHolder) {
  auto& objects = system_named_objects();
  const auto name = unique_name("CvxEvent");
  // Opening before creating must fail, so a leftover object under this name shows up here.
  EXPECT_EQ(objects.open_event(name), nullptr);
  auto created = objects.create_event(name);
  ASSERT_TRUE(created);
  auto opened = objects.open_event(name);
  ASSERT_NE(opened, nullptr);

  // test() consumes the signal: after two sets it returns true once, then false.
  EXPECT_FALSE(opened->test());
  ASSERT_TRUE((*created)->set());
  ASSERT_TRUE((*created)->set());  // setting a set event keeps one signal
  EXPECT_TRUE(opened->test());
  EXPECT_FALSE(opened->test());
  // With no signal pending, wait returns false after about 20 ms.
  EXPECT_FALSE(opened->wait(std::chrono::milliseconds(20)));
  ASSERT_TRUE(opened->set());
  // A signal set through the opened handle wakes the creator's wait, so both handles share one
  // event.
  EXPECT_TRUE((*created)->wait(std::chrono::milliseconds(1000)));
}

TEST(NamedObjects, NamesGoWithTheLastHolderOfTheProcessThatCreatedThem) {
  auto& objects = system_named_objects();
  const auto mutex_name = unique_name("CvxMutex");
  const auto map_name = unique_name("CvxMap");
  {
    auto mutex = objects.create_mutex(mutex_name);
    ASSERT_TRUE(mutex);
    // An existing name is opened rather than refused, giving the process a second holder.
    auto again = objects.create_mutex(mutex_name);  // opens the existing one
    ASSERT_TRUE(again);
    auto mapping = objects.create_mapping(map_name, 100);
    ASSERT_TRUE(mapping);
    {
      auto seen = objects.open_mutex(mutex_name);
      EXPECT_NE(seen, nullptr);
    }
    EXPECT_TRUE(in_dev_shm("sem." + mutex_name)) << "one holder closing must not remove the name";
    EXPECT_TRUE(in_dev_shm(map_name));
  }
  // Once the creating process's last holder is gone, both names are unlinked and neither can be
  // opened again.
  EXPECT_FALSE(in_dev_shm("sem." + mutex_name));
  EXPECT_FALSE(in_dev_shm(map_name));
  EXPECT_EQ(objects.open_mutex(mutex_name), nullptr);
  EXPECT_EQ(objects.open_mapping(map_name), nullptr);
}

TEST(NamedObjects, MappingsShareBytesAndRefuseViewsLargerThanTheObject) {
  auto& objects = system_named_objects();
  const auto name = unique_name("CvxBlock");
  auto created = objects.create_mapping(name, 648);
  ASSERT_TRUE(created);
  auto opened = objects.open_mapping(name);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->size(), 648u);

  auto writer = (*created)->map(648);
  auto reader = opened->map(648);
  ASSERT_TRUE(writer && reader);
  (*writer)->bytes()[647] = 0x5a;
  EXPECT_EQ((*reader)->bytes()[647], 0x5a);
  // Views larger than the object, or of zero bytes, are refused.
  EXPECT_FALSE(opened->map(649)) << "a view past the end would raise SIGBUS on access";
  EXPECT_FALSE(opened->map(0));
}

TEST(NamedObjects, AMappingIsNeverSeenBeforeItHasItsSize) {
  // The game creates its block while the program polls for it; the poller must never find the
  // name with fewer bytes than the creator asked for.
  auto& objects = system_named_objects();
  // Each round uses a fresh name. The creator makes round r's mapping only after the opener has
  // finished round r - 1.
  constexpr int kRounds = 300;
  const auto name_of = [](int r) { return unique_name("CvxRace" + std::to_string(r)); };
  std::atomic<int> round{-1};
  std::atomic<int> short_seen{0};
  std::atomic<bool> failed{false};
  std::thread opener([&] {
    // The opener polls until the name appears, counts any sighting with a size other than 648,
    // then publishes the round it finished.
    for (int r = 0; r < kRounds && !failed; ++r) {
      while (!failed) {
        auto opened = objects.open_mapping(name_of(r));
        if (!opened) continue;
        if (opened->size() != 648u) ++short_seen;
        break;
      }
      round.store(r);
    }
  });
  for (int r = 0; r < kRounds && !failed; ++r) {
    auto created = objects.create_mapping(name_of(r), 648);
    if (!created) {
      ADD_FAILURE() << created.error().text;
      failed = true;
    }
    while (!failed && round.load() < r) std::this_thread::yield();  // held until the opener has looked
  }
  opener.join();
  EXPECT_EQ(short_seen.load(), 0);
  // After the rounds, no name may be left behind.
  for (int r = 0; r < kRounds; ++r) EXPECT_FALSE(in_dev_shm(name_of(r)));
}

TEST(SharedTextures, OpenTheSharersPixelsAndRefuseObjectsShorterThanTheirHeaderSays) {
  auto& objects = system_named_objects();
  linux_::CpuDevice device;
  // The low 16 bits of the pid keep the handle distinct between concurrent test processes.
  const std::uint32_t handle = 0x7f000000u | static_cast<std::uint32_t>(getpid() & 0xffff);
  const auto name = linux_::shared_texture_name(handle);
  // The header describes a 4 by 2 texture with rows 16 bytes apart, so the pixels need 32 bytes
  // after the header.
  const linux_::SharedTextureHeader header{4, 2, 87, 16};
  // Creates the object at the given size, writes the header at its start, and returns the mapping;
  // the name lives while it is held.
  auto publish = [&](std::uint64_t size) {
    auto mapping = objects.create_mapping(name, size);
    EXPECT_TRUE(mapping);
    auto view = (*mapping)->map(sizeof header);
    std::memcpy((*view)->bytes().data(), &header, sizeof header);
    return std::move(*mapping);
  };
  {
    // One byte short of the last row: mapping it would fault on the first read of that page.
    auto short_object = publish(sizeof header + 16 * 2 - 1);
    // The object is 31 bytes past the header, one short of two 16-byte rows.
    EXPECT_FALSE(system_shared_textures().open_shared_texture(device, handle));
  }
  {
    auto whole = publish(sizeof header + 16 * 2);
    auto view = whole->map(sizeof header + 32);
    (*view)->bytes()[sizeof header + 16 + 4] = 0x42;  // second row, second pixel, blue
    auto texture = system_shared_textures().open_shared_texture(device, handle);
    ASSERT_TRUE(texture) << texture.error().text;
    EXPECT_EQ((*texture)->size(), (Size{4, 2}));
    EXPECT_EQ((*texture)->format(), 87u);
    auto image = device.map_for_read((*texture)->current());
    ASSERT_TRUE(image);
    // The same byte is read through the device's image at row_pitch + 4, so the texture shows the
    // sharer's own bytes.
    EXPECT_EQ(image->data[image->row_pitch + 4], 0x42);
  }
  // Both objects are destroyed by now, so the name no longer opens.
  EXPECT_FALSE(system_shared_textures().open_shared_texture(device, handle)) << "gone with its sharer";
}

TEST(HookProcesses, HelpersRunWithAnArgumentVectorAndTheirOutputIsCollected) {
  auto& processes = system_hook_processes();
  test::TempDir dir;
  const auto marker = dir.path() / "marker";
  // No shell: the text stays one argument and nothing runs it.
  auto echoed =
      processes.run_helper("/bin/echo", {"a b", "; touch " + marker.string()}, std::chrono::seconds(10));
  ASSERT_TRUE(echoed);
  EXPECT_FALSE(echoed->timed_out);
  EXPECT_EQ(echoed->exit_code, 0);
  EXPECT_EQ(echoed->output, "a b ; touch " + marker.string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(marker));

  // The helper's exit code is passed through as it is.
  auto failed = processes.run_helper("/bin/sh", {"-c", "exit 5"}, std::chrono::seconds(10));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code, 5);

  // A helper past its deadline is still a successful run, with timed_out set rather than an error.
  auto hung = processes.run_helper("/bin/sleep", {"30"}, std::chrono::milliseconds(200));
  ASSERT_TRUE(hung);
  EXPECT_TRUE(hung->timed_out);

  // A program that does not exist fails the call itself.
  EXPECT_FALSE(processes.run_helper(dir.path() / "missing", {}, std::chrono::seconds(1)));
}

TEST(HookProcesses, AProcessIsWatchedUntilItEnds) {
  auto& processes = system_hook_processes();
  // The child waits in pause() until killed; _exit skips atexit handlers and stdio flushing, so
  // the child never runs the test framework's cleanup.
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  auto process = processes.open_process(static_cast<std::uint32_t>(child));
  ASSERT_TRUE(process);
  EXPECT_FALSE((*process)->exited());
  auto bits = (*process)->is_32bit();
  ASSERT_TRUE(bits);
  // The child is a fork of this process, so it has the test's own pointer width.
  EXPECT_EQ(*bits, sizeof(void*) == 4);
  kill(child, SIGKILL);
  // waitpid reaps the child, so exited() is asked after the process has fully ended.
  waitpid(child, nullptr, 0);
  EXPECT_TRUE((*process)->exited());
}

TEST(HookFiles, TheFolderIsPrivateAndFilesAreReplacedWhole) {
  auto& files = system_hook_files();
  test::TempDir dir;
  const auto folder = dir.path() / "a" / "obs-hook";
  ASSERT_TRUE(files.create_private_folder(folder));
  // Loosened to 0755, the folder must be tightened back to 0700 by the second call, not just
  // accepted.
  chmod(folder.c_str(), 0755);
  ASSERT_TRUE(files.create_private_folder(folder));
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto file = folder / "inject-helper64.exe";
  EXPECT_FALSE(files.read(file));
  // Four bytes including an embedded NUL, so write and read must keep binary content whole.
  ASSERT_TRUE(files.write(file, std::string("MZ\0x", 4)));
  EXPECT_EQ(files.read(file), std::string("MZ\0x", 4));
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "no temporary file left";

  const auto link = dir.path() / "link";
  std::filesystem::create_directory_symlink(folder, link);
  // A symbolic link is refused even when it leads to a private folder this process made.
  EXPECT_FALSE(files.create_private_folder(link)) << "a link could lead to someone else's folder";
}

}  // namespace
}  // namespace cvx::platform
