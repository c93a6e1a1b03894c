#include "app/update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_version.h"
#include "app/child_process.h"
#include "app/community_server.h"
#include "app/tiny_http_server.h"
#include "core/json.h"
#include "platform/process.h"
#include "platform/temp_dir.h"

namespace cvx::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

class RecordingGui : public GuiContext {
 public:
  void request_repaint() override {
    std::lock_guard lock(mutex_);
    ++repaints_;
  }
  void request_close() override {
    std::lock_guard lock(mutex_);
    closed_at_ = steady_clock::now();
  }
  int repaints() const {
    std::lock_guard lock(mutex_);
    return repaints_;
  }
  std::optional<steady_clock::time_point> closed_at() const {
    std::lock_guard lock(mutex_);
    return closed_at_;
  }

 private:
  mutable std::mutex mutex_;
  int repaints_ = 0;
  std::optional<steady_clock::time_point> closed_at_;
};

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

// ---------- the install against the community server stand-in ----------

constexpr std::string_view kOldProgram = "#!/bin/sh\nexit 3\n";
// The release writes the arguments it was started with beside itself, one per line.
constexpr std::string_view kNewProgram =
    "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started.txt\"\n";

class UpdateInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::CommunityServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    exe_ = dir_.path() / "Corvalumetrix.exe";
    test::write_text(exe_, kOldProgram);
    std::filesystem::permissions(exe_, std::filesystem::perms(0755));
    system_ = platform_update_system();
    system_.executable_path = [this]() -> core::Result<std::filesystem::path> { return exe_; };
    system_.publisher_supported = []() -> core::Result<void> { return {}; };
    system_.check_publisher = [this](std::span<const std::uint8_t> bytes) -> core::Result<void> {
      checked_.assign(bytes.begin(), bytes.end());
      return {};
    };
    system_.restart = [](const std::filesystem::path&) -> core::Result<void> {
      ADD_FAILURE() << "nothing may be restarted";
      return {};
    };
  }

  // Publishes `content` as release `version` with this manifest text (a default one when empty).
  void publish(std::uint32_t version, std::string_view content, const std::string& manifest = "") {
    std::string config = R"({"release": {"version": )" + std::to_string(version) + R"(, "content": )" +
                         core::json::quote(content);
    if (!manifest.empty()) config += R"(, "manifest": )" + core::json::quote(manifest);
    config += "}}";
    ASSERT_TRUE(server_->configure(config)) << config;
  }

  std::string manifest(std::uint32_t version, const std::string& sha256) {
    return R"({"version": )" + std::to_string(version) + R"(, "sha256": )" + core::json::quote(sha256) + "}";
  }

  void expect_untouched() {
    EXPECT_EQ(test::entries(dir_.path()), std::vector<std::string>{"Corvalumetrix.exe"});
    EXPECT_EQ(test::read_text(exe_), kOldProgram);
  }

  static test::CommunityServer* server_;
  test::TempDir dir_;
  std::filesystem::path exe_;
  UpdateSystem system_;
  std::vector<std::uint8_t> checked_;
};

test::CommunityServer* UpdateInstall::server_ = nullptr;

TEST_F(UpdateInstall, InstallsNewerReleaseRestartsWithSameArgumentsAndClosesTheWindow) {
  // Upper-case digest with a trailing line feed, as some publishers write it.
  publish(APP_VERSION + 1, kNewProgram,
          manifest(APP_VERSION + 1, upper(sha256_hex(as_bytes(kNewProgram))) + "\n"));
  std::optional<steady_clock::time_point> restarted_at;
  system_.restart = [&](const std::filesystem::path& executable) {
    restarted_at = steady_clock::now();
    return restart_app(executable);
  };
  auto status = std::make_shared<SharedUpdateStatus>();
  status->value = UpdateStatus{UpdateState::Checking, 0};
  auto gui = std::make_shared<RecordingGui>();

  run_update_thread(server_->site(), status, gui, system_);

  EXPECT_EQ(status->get(), (UpdateStatus{UpdateState::Updating, APP_VERSION + 1}));
  EXPECT_GE(gui->repaints(), 1);
  EXPECT_EQ(std::string(checked_.begin(), checked_.end()), kNewProgram);
  EXPECT_EQ(test::read_text(exe_), kNewProgram);
  EXPECT_EQ(test::read_text(dir_.path() / "Corvalumetrix.old.exe"), kOldProgram);
  ASSERT_TRUE(restarted_at);
  ASSERT_TRUE(gui->closed_at());
  EXPECT_GE(*gui->closed_at() - *restarted_at, milliseconds(600));

  // The new copy ran with this process's arguments.
  const auto started = dir_.path() / "started.txt";
  ASSERT_TRUE(test::eventually(
      [&] { return std::filesystem::exists(started) && !test::read_text(started).empty(); }));
  auto arguments = platform::own_arguments();
  ASSERT_TRUE(arguments);
  std::string expected;
  for (const auto& a : *arguments) expected += a + "\n";
  if (arguments->empty()) expected = "\n";  // printf prints one empty line without arguments
  EXPECT_TRUE(test::eventually([&] { return test::read_text(started) == expected; }))
      << test::read_text(started) << " vs " << expected;
  EXPECT_EQ(test::entries(dir_.path()),
            (std::vector<std::string>{"Corvalumetrix.exe", "Corvalumetrix.old.exe", "started.txt"}));
}

TEST_F(UpdateInstall, NothingChangesWhenAStepFails) {
  const std::string good_digest = sha256_hex(as_bytes(kNewProgram));
  const auto fail_rename_of = [this](bool running) {
    return [this, running](const std::filesystem::path& from,
                           const std::filesystem::path& to) -> core::Result<void> {
      const bool refused = running ? from == exe_ : from.extension() == ".new";
      if (refused) return core::fail("Permission denied");
      return real_update_files().rename(from, to);
    };
  };
  struct Case {
    const char* name;
    std::uint32_t version;
    std::string manifest;  // empty: the stand-in's own
    std::function<void(UpdateSystem&)> change;
    std::optional<std::string> site;
    std::optional<std::string> failure;  // nothing: no update and no failure
  };
  const std::vector<Case> cases = {
      {"same version", APP_VERSION, "", {}, {}, std::nullopt},
      {"older version", APP_VERSION - 1, "", {}, {}, std::nullopt},
      {"no digest", APP_VERSION + 1, R"({"version": 28})", {}, {}, ""},
      {"version as text",
       APP_VERSION + 1,
       R"({"version": "28", "sha256": ")" + good_digest + "\"}",
       {},
       {},
       ""},
      {"not JSON", APP_VERSION + 1, "versão 28", {}, {}, ""},
      {"wrong digest",
       APP_VERSION + 1,
       manifest(APP_VERSION + 1, sha256_hex(as_bytes("outro"))),
       {},
       {},
       "o download veio corrompido (hash diferente)"},
      {"publisher refused",
       APP_VERSION + 1,
       "",
       [](UpdateSystem& s) { s.check_publisher = [](auto) { return core::fail("assinado por outro"); }; },
       {},
       "a versão nova não é do mesmo editor: assinado por outro"},
      {"this platform's publisher check",
       APP_VERSION + 1,
       "",
       [](UpdateSystem& s) { s.check_publisher = platform_update_system().check_publisher; },
       {},
       "a versão nova não é do mesmo editor: no Linux o programa não se atualiza sozinho"},
      {"plain http from a remote host",
       APP_VERSION + 1,
       "",
       {},
       "http://example.com",
       "o site da atualização não usa https"},
      {"protected folder",
       APP_VERSION + 1,
       "",
       [&](UpdateSystem& s) { s.files.rename = fail_rename_of(true); },
       {},
       "não consegui trocar o app (a pasta é protegida?): Permission denied"},
      {"new file not writable",
       APP_VERSION + 1,
       "",
       [](UpdateSystem& s) {
         s.files.write_new = [](auto&&...) { return core::fail("No space left on device"); };
       },
       {},
       "não consegui gravar a versão nova: No space left on device"},
      {"new file not placed",
       APP_VERSION + 1,
       "",
       [&](UpdateSystem& s) { s.files.rename = fail_rename_of(false); },
       {},
       "não consegui gravar a versão nova: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.version, kNewProgram, c.manifest);
    UpdateSystem system = system_;
    if (c.change) c.change(system);
    auto result = check_and_install_update(c.site.value_or(server_->site()), system);
    if (!c.failure) {
      ASSERT_TRUE(result) << result.error().with_causes();
      EXPECT_FALSE(*result);
      EXPECT_TRUE(checked_.empty()) << "nothing is downloaded";
    } else {
      ASSERT_FALSE(result);
      if (!c.failure->empty()) {
        EXPECT_EQ(result.error().with_causes(), *c.failure);
      }
    }
    expect_untouched();
    checked_.clear();
  }
}

TEST_F(UpdateInstall, MissingOversizedOrLateManifestEndsInDone) {
  ASSERT_TRUE(server_->configure(R"({"release": null})"));
  auto missing = check_and_install_update(server_->site(), system_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().with_causes(), "versão do app: status HTTP 404");

  // A manifest that comes after 5 s misses the 4 s limit.
  test::TinyHttpServer slow([](const std::string&, const std::string&) {
    return test::TinyResponse{200, "application/json", R"({"version": 99, "sha256": "00"})",
                              milliseconds(5000)};
  });
  // A manifest longer than 10 MiB is not read.
  test::TinyHttpServer huge([](const std::string&, const std::string&) {
    std::string body = R"({"version": 99, "sha256": "00", "pad": ")";
    body.append(kMaxManifestSize, 'x');
    return test::TinyResponse{200, "application/json", body + "\"}"};
  });
  // Only the size may end this one: a busy machine can be slow to send 10 MiB, and the time limit
  // is not what is checked here.
  UpdateSystem patient = system_;
  patient.manifest_timeout = std::chrono::minutes(2);
  auto too_long = check_and_install_update(huge.site(), patient);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().with_causes(), "a resposta passou de 10485760 bytes");

  auto status = std::make_shared<SharedUpdateStatus>();
  status->value = UpdateStatus{UpdateState::Checking, 0};
  auto gui = std::make_shared<RecordingGui>();
  auto late = check_and_install_update(slow.site(), system_);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "versão do app");
  EXPECT_EQ(late.error().causes.size(), 1u);

  run_update_thread(server_->site(), status, gui, system_);
  EXPECT_EQ(status->get().state, UpdateState::Done);
  EXPECT_EQ(gui->repaints(), 1);
  EXPECT_FALSE(gui->closed_at());
  expect_untouched();
}

// ---------- deleting the old executable ----------

TEST(DeleteOldExe, RetriesEvery500MsUpTo20Times) {
  struct Case {
    const char* name;
    int failures;      // deletions that fail before one succeeds
    bool still_there;  // the file exists after a failed deletion
    int removes;
    int sleeps;
  };
  const Case cases[] = {
      {"deleted at once", 0, true, 1, 0},
      {"held for a while", 3, true, 4, 3},
      {"held for good", 1000, true, 20, 19},
      {"already gone", 1000, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int removes = 0;
    std::vector<milliseconds> sleeps;
    DeleteSteps steps;
    steps.remove = [&](const std::filesystem::path&) { return ++removes > c.failures; };
    steps.exists = [&](const std::filesystem::path&) { return c.still_there; };
    steps.sleep = [&](milliseconds delay) { sleeps.push_back(delay); };
    delete_old_exe("/x/Corvalumetrix.old.exe", steps);
    EXPECT_EQ(removes, c.removes);
    EXPECT_EQ(sleeps, std::vector<milliseconds>(c.sleeps, milliseconds(500)));
  }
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
