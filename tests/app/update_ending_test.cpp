// The update thread and the program's ending: a stalled transfer ends at once, and an install
// under way is waited for, so the executable is never missing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <semaphore>
#include <string>
#include <vector>

#include "app/app_version.h"
#include "app/program_end.h"
#include "app/update.h"
#include "app/update_test_support.h"
#include "platform/paths.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"
#include "support/http_test_server.h"

namespace cvx::app {
namespace {

using namespace std::chrono_literals;
using test::as_bytes;
using test::http_reply;
using test::HttpTestReply;
using test::HttpTestRequest;
using test::HttpTestServer;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kRunning = "the running program";
constexpr std::string_view kRelease = "the new release";

std::string manifest_of(std::string_view release) {
  return R"({"version": )" + std::to_string(APP_VERSION + 1) + R"(, "sha256": ")" +
         sha256_hex(as_bytes(release)) + R"("})";
}

// An update against a loopback site, with the program's executable in a folder of its own and the
// program's log beside it.
class UpdateEnding : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = dir_.path() / "bin" / "Corvalumetrix.exe";
    test::write_text(exe_, kRunning);
    system_ = platform_update_system();
    system_.executable_path = [this]() -> core::Result<std::filesystem::path> { return exe_; };
    system_.publisher_supported = []() -> core::Result<void> { return {}; };
    system_.check_publisher = [](std::span<const std::uint8_t>) -> core::Result<void> { return {}; };
    system_.restart = [](const std::filesystem::path&) -> core::Result<void> {
      ADD_FAILURE() << "nothing may be restarted while the program ends";
      return {};
    };
  }

  void start_update(const std::string& site) {
    auto started = threads_->start("update", [this, site](std::stop_token stop) {
      UpdateSystem system = system_;
      system.stop = std::move(stop);
      run_update_thread(site, status_, gui_, std::move(system));
    });
    ASSERT_TRUE(started);
  }

  // The program's ending, as closing the window runs it; how long it took.
  Clock::duration end_program_threads() {
    const auto started = Clock::now();
    running_ = finish_threads(*threads_, kProgramEndLimit,
                              [this](std::string_view line) { ending_log_.emplace_back(line); });
    return Clock::now() - started;
  }

  std::string log() const {
    return std::filesystem::exists(log_path_) ? test::read_text(log_path_) : std::string();
  }

  test::TempDir dir_;
  std::filesystem::path log_path_ = dir_.path() / "log.txt";
  test::ScopedEnv log_env_{"CORVALUMETRIX_LOG", platform::path_text(log_path_)};
  std::filesystem::path exe_;
  UpdateSystem system_;
  std::shared_ptr<SharedUpdateStatus> status_ = std::make_shared<SharedUpdateStatus>();
  std::shared_ptr<test::RecordingGui> gui_ = std::make_shared<test::RecordingGui>();
  // A registry's stop cannot be taken back: one per ending.
  std::unique_ptr<core::ThreadRegistry> threads_ = std::make_unique<core::ThreadRegistry>();
  std::vector<std::string> running_;
  std::vector<std::string> ending_log_;
};

TEST_F(UpdateEnding, ClosingDuringAStalledTransferEndsItAndLeavesTheProgramWhole) {
  struct Case {
    const char* name;
    bool manifest_stalls;  // else the download stalls in the middle of its body
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"version request stalls", true, "atualização: versão do app: transferência interrompida\n"},
      {"download stalls mid-body", false, "atualização: transferência interrompida\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer site([&c](const HttpTestRequest& r) {
      if (r.target == "/app/version.json") {
        if (c.manifest_stalls) return HttpTestReply{"", true};
        return http_reply(200, manifest_of(kRelease));
      }
      return HttpTestReply{"HTTP/1.1 200 OK\r\nContent-Length: 50000000\r\n\r\n" + std::string(4096, 'M'),
                           true};
    });
    std::filesystem::remove(log_path_);
    threads_ = std::make_unique<core::ThreadRegistry>();
    ending_log_.clear();
    start_update(site.url(""));
    const std::size_t stalled_at = c.manifest_stalls ? 1 : 2;
    while (site.requests().size() < stalled_at) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);

    const auto took = end_program_threads();
    EXPECT_LT(took, kProgramEndLimit);
    EXPECT_TRUE(running_.empty());
    EXPECT_TRUE(ending_log_.empty());
    EXPECT_EQ(log(), c.logged);
    EXPECT_EQ(test::read_text(exe_), kRunning);
    EXPECT_EQ(test::entries(exe_.parent_path()), std::vector<std::string>{"Corvalumetrix.exe"});
    EXPECT_EQ(status_->get().state, UpdateState::Done);
  }
}

TEST_F(UpdateEnding, ClosingDuringTheInstallWaitsForItsTwoRenames) {
  HttpTestServer site([](const HttpTestRequest& r) {
    if (r.target == "/app/version.json") return http_reply(200, manifest_of(kRelease));
    return http_reply(200, kRelease);
  });
  // The install stops between its two renames until the test lets it go on.
  std::binary_semaphore between{0}, go_on{0};
  const UpdateFiles real = real_update_files();
  int renames = 0;
  system_.files.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    auto renamed = real.rename(from, to);
    if (++renames == 1) {
      between.release();
      go_on.acquire();
    }
    return renamed;
  };
  start_update(site.url(""));
  ASSERT_TRUE(between.try_acquire_for(20s));
  EXPECT_FALSE(std::filesystem::exists(exe_)) << "held where the executable is missing";

  auto ending = std::async(std::launch::async, [this] { return end_program_threads(); });
  EXPECT_EQ(ending.wait_for(300ms), std::future_status::timeout) << "the ending waits for the install";
  go_on.release();
  const auto took = ending.get();
  EXPECT_LT(took, kProgramEndLimit);
  EXPECT_TRUE(running_.empty());
  EXPECT_EQ(test::read_text(exe_), kRelease);
  EXPECT_EQ(test::read_text(dir_.path() / "bin" / "Corvalumetrix.old.exe"), kRunning);
  EXPECT_EQ(renames, 2);
  // Installed, but the window is closing: no restart (the fixture fails one), no close request.
  EXPECT_FALSE(gui_->closed_at());
}

TEST_F(UpdateEnding, AnInstallDoesNotStartOnceTheProgramIsEnding) {
  HttpTestServer site([](const HttpTestRequest& r) {
    if (r.target == "/app/version.json") return http_reply(200, manifest_of(kRelease));
    return http_reply(200, kRelease);
  });
  struct Case {
    const char* name;
    bool during_write;  // else while the publisher is checked, before anything is written
  };
  for (const Case& c :
       {Case{"ending during the publisher check", false}, Case{"ending during the write", true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_path_);
    core::ThreadRegistry threads;
    UpdateSystem system = system_;
    const UpdateFiles real = real_update_files();
    system.check_publisher = [&](std::span<const std::uint8_t>) -> core::Result<void> {
      if (!c.during_write) threads.request_stop();
      return {};
    };
    system.files.write_new = [&](const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                 const std::filesystem::path& like) {
      if (c.during_write) threads.request_stop();
      return real.write_new(path, bytes, like);
    };
    system.files.rename = [](const std::filesystem::path&,
                             const std::filesystem::path&) -> core::Result<void> {
      ADD_FAILURE() << "renamed after the stop";
      return {};
    };
    ASSERT_TRUE(threads.start("update", [&](std::stop_token stop) {
      system.stop = std::move(stop);
      run_update_thread(site.url(""), status_, gui_, system);
    }));
    EXPECT_TRUE(threads.wait_for_all(20s).empty());
    EXPECT_EQ(log(), "atualização: a instalação não começou: o programa está fechando\n");
    EXPECT_EQ(test::read_text(exe_), kRunning);
    EXPECT_EQ(test::entries(exe_.parent_path()), std::vector<std::string>{"Corvalumetrix.exe"});
  }
}

// The new release cannot take the executable's place, and the old one does not go back at once
// either: it is tried again, and when it never goes back, the log and the status say that the
// program must be installed again (it cannot start without its executable).
TEST_F(UpdateEnding, AnExecutableThatCannotBePutBackIsTriedAgainThenToldToBeReinstalled) {
  HttpTestServer site([](const HttpTestRequest& r) {
    if (r.target == "/app/version.json") return http_reply(200, manifest_of(kRelease));
    return http_reply(200, kRelease);
  });
  const std::string placing_failed = "não consegui gravar a versão nova: Permission denied";
  struct Case {
    const char* name;
    int refusals;  // of putting the old executable back, before one succeeds
    int tries;
    UpdateState state;
    std::string logged;
    bool executable_back;
  };
  const std::vector<Case> cases = {
      {"put back at the third try", 2, 3, UpdateState::Done, "atualização: " + placing_failed + "\n", true},
      {"never put back", 100, kPutBackAttempts, UpdateState::MustReinstall,
       std::string("atualização: ") + std::string(kExecutableLost) + ": " + placing_failed +
           ": a versão antiga não voltou ao lugar: Permission denied\n",
       false},
  };
  const std::filesystem::path old = old_exe_path(exe_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_path_);
    const UpdateFiles real = real_update_files();
    int tries = 0;
    // The executable moves aside; the new release never takes its place.
    system_.files.rename = [&](const std::filesystem::path& from,
                               const std::filesystem::path& to) -> core::Result<void> {
      if (from == exe_) return real.rename(from, to);
      if (from == old && to == exe_ && ++tries > c.refusals) return real.rename(from, to);
      return core::fail("Permission denied");
    };
    run_update_thread(site.url(""), status_, gui_, system_);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(status_->get().state, c.state);
    EXPECT_EQ(log(), c.logged);
    EXPECT_EQ(std::filesystem::exists(exe_), c.executable_back);
    if (c.executable_back) {
      EXPECT_EQ(test::read_text(exe_), kRunning);
    } else {
      std::filesystem::rename(old, exe_);
    }
  }
}

}  // namespace
}  // namespace cvx::app
