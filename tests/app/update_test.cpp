#include "app/update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/app_version.h"
#include "app/update_test_support.h"
#include "platform/temp_dir.h"

namespace cvx::app {
namespace {

using test::as_bytes;
using test::upper;

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// ---------- small pieces ----------

TEST(UpdatePieces, HexDigestsAndTheirComparison) {
  EXPECT_EQ(to_hex_lower(std::vector<std::uint8_t>{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
  EXPECT_EQ(to_hex_lower({}), "");
  EXPECT_EQ(sha256_hex(as_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const std::string digest = sha256_hex(as_bytes("abc"));
  struct Case {
    std::string published;
    bool matches;
  };
  const Case cases[] = {
      {digest, true},
      {upper(digest), true},
      {upper(digest) + "\n", true},
      {" \t" + digest + "\r\n", true},
      {digest.substr(1), false},
      {digest + "0", false},
      {"", false},
      {std::string(digest).replace(10, 1, digest[10] == '0' ? "1" : "0"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(digest_matches(digest, c.published), c.matches) << c.published;
}

TEST(UpdatePieces, OldExecutableSitsBesideTheRunningOne) {
  EXPECT_EQ(old_exe_path("/opt/c/Corvalumetrix.exe"), "/opt/c/Corvalumetrix.old.exe");
  EXPECT_EQ(old_exe_path("/opt/c/corvalumetrix"), "/opt/c/corvalumetrix.old.exe");
  EXPECT_EQ(old_exe_path("/opt/c.d/app.v2.bin"), "/opt/c.d/app.v2.old.exe");
}

TEST(UpdatePieces, OnlyHttpsSitesOrLoopbackHttp) {
  struct Case {
    const char* site;
    bool allowed;
  };
  const Case cases[] = {
      {"https://srv.example", true},
      {"HTTPS://srv.example:8443", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.9.9.9", true},
      {"http://localhost:1234", true},
      {"http://[::1]:99", true},
      {"http://example.com", false},
      {"http://10.0.0.1", false},
      {"http://127.0.0.1.evil.com", false},
      {"http://127.0.0.1@evil.com", false},
      {"http://user@127.0.0.1", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1", false},
      {"", false},
      {"http://[::2]", false},
      {"http://1270.0.0.1", false},
  };
  for (const Case& c : cases) {
    auto result = check_update_site(c.site);
    EXPECT_EQ(result.has_value(), c.allowed) << c.site;
    if (!result) {
      EXPECT_EQ(result.error().message, "o site da atualização não usa https");
    }
  }
}

TEST(UpdatePieces, ManifestIsReadStrictly) {
  auto good = read_remote(R"({"version": 28, "sha256": "AB\n", "notes": [1, 2]})");
  ASSERT_TRUE(good) << good.error().with_causes();
  EXPECT_EQ(*good, (Remote{28, "AB\n"}));
  for (const char* bad :
       {R"({"version": 28})", R"({"sha256": "ab"})", R"({"version": "28", "sha256": "ab"})",
        R"({"version": -1, "sha256": "ab"})", R"({"version": 4294967296, "sha256": "ab"})",
        R"({"version": 28, "version": 29, "sha256": "ab"})", R"([28, "ab"])", "versão 28", ""}) {
    EXPECT_FALSE(read_remote(bad)) << bad;
  }
}

// ---------- deleting the old executable ----------

// At start the program deletes what earlier updates left beside it: the old executable and the
// release an install wrote before it was cut off (its process ended before the rename).
TEST(DeleteOldExe, FindsTheOldExecutableAndTheReleasesOfInstallsThatWereCutOff) {
  test::TempDir dir;
  const auto exe = dir.path() / "Corvalumetrix.exe";
  const auto cut_off = fresh_exe_path(exe, 0x1a2b3c4du);
  const auto another_cut_off = fresh_exe_path(exe, 0);
  const std::vector<std::filesystem::path> kept = {
      exe,
      dir.path() / "Corvalumetrix.exe.new",
      dir.path() / "Corvalumetrix.exe.1a2b3c4g.new",
      dir.path() / "Corvalumetrix.exe.1a2b3c4.new",
      dir.path() / "Corvalumetrix.exe.1a2b3c4d.new.txt",
      dir.path() / "Outro.exe.1a2b3c4d.new",
      dir.path() / "settings.json",
  };
  for (const auto& path : kept) test::write_text(path, "x");
  EXPECT_TRUE(update_leftovers(exe).empty()) << "nothing left yet";

  test::write_text(cut_off, "nova");
  test::write_text(another_cut_off, "nova");
  test::write_text(old_exe_path(exe), "velha");
  auto leftovers = update_leftovers(exe);
  std::ranges::sort(leftovers);
  std::vector<std::filesystem::path> expected = {another_cut_off, cut_off, old_exe_path(exe)};
  std::ranges::sort(expected);
  EXPECT_EQ(leftovers, expected);
  EXPECT_EQ(cut_off.filename(), "Corvalumetrix.exe.1a2b3c4d.new");

  for (const auto& path : leftovers) delete_old_exe(path);
  EXPECT_TRUE(update_leftovers(exe).empty());
  for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

TEST(DeleteOldExe, RetriesEvery500MsUpTo20TimesUntilTheProgramEnds) {
  struct Case {
    const char* name;
    int failures;       // deletions that fail before one succeeds
    bool still_there;   // the file exists after a failed deletion
    int stop_in_sleep;  // the program starts ending during this pause (0: never)
    int removes;
    int sleeps;
  };
  const Case cases[] = {
      {"deleted at once", 0, true, 0, 1, 0},
      {"held for a while", 3, true, 0, 4, 3},
      {"held for good", 1000, true, 0, 20, 19},
      {"already gone", 1000, false, 0, 1, 0},
      {"held, and the program ends meanwhile", 1000, true, 3, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int removes = 0;
    std::vector<milliseconds> sleeps;
    std::stop_source ending;
    DeleteSteps steps;
    steps.remove = [&](const std::filesystem::path&) { return ++removes > c.failures; };
    steps.exists = [&](const std::filesystem::path&) { return c.still_there; };
    steps.sleep = [&](milliseconds delay) {
      sleeps.push_back(delay);
      if (static_cast<int>(sleeps.size()) == c.stop_in_sleep) ending.request_stop();
    };
    delete_old_exe("/x/Corvalumetrix.old.exe", steps, ending.get_token());
    EXPECT_EQ(removes, c.removes);
    EXPECT_EQ(sleeps, std::vector<milliseconds>(c.sleeps, milliseconds(500)));
  }
}

TEST(DeleteOldExe, ThePauseBetweenTriesEndsWithTheProgram) {
  std::stop_source ending;
  const DeleteSteps steps = real_delete_steps(ending.get_token());
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(50));
    ending.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  // Longer than any test may wait, unless the stop ends it.
  steps.sleep(std::chrono::minutes(10));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
  stopper.join();
}

TEST(DeleteOldExe, DeletesARealFileOnceItCanBe) {
  test::TempDir dir;
  // A folder with something in it cannot be deleted, like a file another process holds.
  const auto held = dir.path() / "Corvalumetrix.old.exe";
  test::write_text(held / "busy", "x");
  DeleteSteps steps = real_delete_steps();
  int sleeps = 0;
  steps.sleep = [&](milliseconds) {
    if (++sleeps == 2) std::filesystem::remove(held / "busy");
  };
  delete_old_exe(held, steps);
  EXPECT_EQ(sleeps, 2);
  EXPECT_FALSE(std::filesystem::exists(held));
}

}  // namespace
}  // namespace cvx::app
