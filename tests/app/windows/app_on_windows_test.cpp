// The application core against the real Windows services: the registry for the URL scheme and
// the build number, and the self-update up to its publisher check.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "app/build_number.h"
#include "app/link.h"
#include "app/tiny_http_server.h"
#include "app/update.h"
#include "platform/paths.h"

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

TEST(BuildNumberOnWindows, ReadsTheRunningSystemsBuild) {
  wchar_t raw[16] = {};
  DWORD size = sizeof raw;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                         L"CurrentBuildNumber", RRF_RT_REG_SZ, nullptr, raw, &size),
            ERROR_SUCCESS);
  const std::uint32_t build = read_windows_build_number();
  EXPECT_GT(build, 0u);
  EXPECT_EQ(std::to_wstring(build), std::wstring(raw));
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

}  // namespace
}  // namespace cvx::app
