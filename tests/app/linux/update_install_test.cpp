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
#include "app/update_test_support.h"
#include "core/json.h"
#include "platform/process.h"
#include "platform/temp_dir.h"

namespace cvx::app {
namespace {

using test::as_bytes;
using test::RecordingGui;
using test::upper;

using std::chrono::milliseconds;
using std::chrono::steady_clock;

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
      {"no digest", APP_VERSION + 1, R"({"version": 28})", {}, {}, R"(falta o membro "sha256")"},
      {"version as text",
       APP_VERSION + 1,
       R"({"version": "28", "sha256": ")" + good_digest + "\"}",
       {},
       {},
       R"(membro "version" inválido: esperava um número inteiro)"},
      {"not JSON", APP_VERSION + 1, "versão 28", {}, {}, "JSON inválido na posição 1"},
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
      EXPECT_EQ(result.error().with_causes(), *c.failure);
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

}  // namespace
}  // namespace cvx::app
