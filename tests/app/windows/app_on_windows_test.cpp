// The application core against the real Windows services: the registry for the URL scheme, and
// the self-update up to its publisher check.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "app/app_version.h"
#include "app/link.h"
#include "app/tiny_http_server.h"
#include "app/update.h"
#include "app/update_test_support.h"
#include "platform/paths.h"
#include "platform/temp_dir.h"
#include "platform/windows/peer.h"
#include "platform/windows/spawn.h"

namespace cvx::app {
namespace {

std::optional<std::wstring> default_value(const std::wstring& key, const wchar_t* name = nullptr) {
  wchar_t buffer[2048];
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

TEST(UrlProtocolOnWindows, RegistersThisExecutableForTheSchemeUnderTheCurrentUser) {
  ASSERT_TRUE(register_url_protocol());
  const std::wstring exe = platform::executable_path()->native();
  const std::wstring key = L"Software\\Classes\\corvalumetrix";
  EXPECT_EQ(default_value(key), L"URL:Corvalumetrix");
  EXPECT_EQ(default_value(key, L"URL Protocol"), L"");
  EXPECT_EQ(default_value(key + L"\\DefaultIcon"), L"\"" + exe + L"\",0");
  EXPECT_EQ(default_value(key + L"\\shell\\open\\command"), L"\"" + exe + L"\" \"%1\"");
}

// This test program carries no signature, like any unsigned build: a newer release is seen but
// never downloaded, and nothing on disk changes.
TEST(UpdateOnWindows, AnUnsignedProgramStopsAtThePublisherCheck) {
  std::atomic<int> downloads = 0;
  test::TinyHttpServer site([&](const std::string&, const std::string& target) {
    if (target == "/app/version.json")
      return test::TinyResponse{200, "application/json", R"({"version": 9999, "sha256": "00"})"};
    ++downloads;
    return test::TinyResponse{200, "application/octet-stream", "MZ"};
  });
  const auto executable = *platform::executable_path();
  auto installed = check_and_install_update(site.site(), platform_update_system());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message,
            "este programa não tem assinatura válida: ele não se atualiza sozinho");
  EXPECT_EQ(downloads, 0);
  EXPECT_TRUE(std::filesystem::exists(executable));
  EXPECT_FALSE(std::filesystem::exists(old_exe_path(executable)));
}

// Windows keeps a running program's image open: it may not be overwritten or deleted, but it may
// be renamed. The install moves it aside and puts the new release under its name while it runs;
// the old file goes once the process has ended.
TEST(UpdateOnWindows, TheRunningExecutableMovesAsideForTheNewRelease) {
  test::TempDir dir;
  const auto running = dir.path() / "Corvalumetrix.exe";
  std::filesystem::copy_file(*platform::executable_path(), running);
  // A copy of this test program that keeps running until it is ended.
  auto process = platform::windows::spawn_process(
      running, {"--gtest_filter=DeleteOldExe.RetriesEvery500MsUpTo20Times", "--gtest_repeat=-1"},
      test::null_handles());
  ASSERT_TRUE(process) << process.error().text;
  EXPECT_EQ(WaitForSingleObject(process->get(), 500), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(DeleteFileW(running.c_str())) << "a running image cannot be deleted";

  const std::string release = "MZ the new release";
  test::TinyHttpServer site([&](const std::string&, const std::string& target) {
    if (target == "/app/version.json")
      return test::TinyResponse{200, "application/json",
                                "{\"version\": " + std::to_string(APP_VERSION + 1) + ", \"sha256\": \"" +
                                    sha256_hex(test::as_bytes(release)) + "\"}"};
    return test::TinyResponse{200, "application/octet-stream", release};
  });
  UpdateSystem system = platform_update_system();
  system.executable_path = [&]() -> core::Result<std::filesystem::path> { return running; };
  system.publisher_supported = []() -> core::Result<void> { return {}; };
  system.check_publisher = [](std::span<const std::uint8_t>) -> core::Result<void> { return {}; };
  auto installed = check_and_install_update(site.site(), system);
  const bool still_running = WaitForSingleObject(process->get(), 0) == WAIT_TIMEOUT;
  TerminateProcess(process->get(), 0);
  WaitForSingleObject(process->get(), INFINITE);
  process->reset();

  ASSERT_TRUE(installed) << installed.error().with_causes();
  EXPECT_EQ(*installed, std::optional<std::uint32_t>(APP_VERSION + 1));
  EXPECT_TRUE(still_running);
  EXPECT_EQ(test::read_text(running), release);
  const auto old = old_exe_path(running);
  EXPECT_EQ(std::filesystem::file_size(old), std::filesystem::file_size(*platform::executable_path()));
  EXPECT_EQ(test::entries(dir.path()),
            (std::vector<std::string>{"Corvalumetrix.exe", "Corvalumetrix.old.exe"}));
  delete_old_exe(old, real_delete_steps());
  EXPECT_FALSE(std::filesystem::exists(old));
}

}  // namespace
}  // namespace cvx::app
