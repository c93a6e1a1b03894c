// Files, folders and the environment on Windows.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/hook_process.h"
#include "platform/paths.h"
#include "platform/release_publisher.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"
#include "platform/windows/handle.h"

namespace cvx::platform {
namespace {

namespace fs = std::filesystem;

std::wstring current_user_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  windows::Handle owned(token);
  std::vector<std::byte> buffer(512);
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size))
    return {};
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
  std::wstring sid = text ? text : L"";
  LocalFree(text);
  return sid;
}

// The object's access list as SDDL text ("D:P(A;…;;;S-1-5-…)"), or nothing where the file
// system keeps none.
std::optional<std::wstring> access_list(const fs::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return std::nullopt;
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                       &text, nullptr);
  std::optional<std::wstring> result;
  if (text) result = std::wstring(text);
  LocalFree(text);
  LocalFree(descriptor);
  return result;
}

// Full access for the user; no entry for anyone else but the system itself (Wine lists
// SYSTEM beside the user for every file it keeps).
void expect_owner_only(const fs::path& path) {
  const auto acl = access_list(path);
  ASSERT_TRUE(acl);
  const std::wstring sid = current_user_sid();
  ASSERT_FALSE(sid.empty());
  const std::string shown = fs::path(*acl).string();
  std::size_t entries = 0;
  for (std::size_t at = acl->find(L'('); at != std::wstring::npos; at = acl->find(L'(', at + 1)) {
    const std::wstring entry = acl->substr(at, acl->find(L')', at) - at + 1);
    EXPECT_TRUE(entry.ends_with(L";" + sid + L")") || entry.ends_with(L";SY)")) << shown;
    ++entries;
  }
  EXPECT_GE(entries, 1u) << shown;
  EXPECT_NE(acl->find(L"FA;;;" + sid + L")"), std::wstring::npos) << shown;
}

TEST(WindowsFiles, OwnerOnlyFilesAndTheHookFolderAreTheUsersAlone) {
  test::TempDir dir;
  const fs::path settings = dir.path() / "config.json";
  ASSERT_TRUE(replace_file(settings, "{}", FileAccess::OwnerOnly));
  expect_owner_only(settings);

  const fs::path folder = dir.path() / "Corvalumetrix" / "obs-hook-32.2.2";
  auto& files = system_hook_files();
  ASSERT_TRUE(files.create_private_folder(folder));
  ASSERT_TRUE(files.create_private_folder(folder));  // already there
  expect_owner_only(folder);
  ASSERT_TRUE(files.write(folder / "inject-helper64.exe", "MZ one"));
  ASSERT_TRUE(files.write(folder / "inject-helper64.exe", "MZ two"));
  EXPECT_EQ(files.read(folder / "inject-helper64.exe"), "MZ two");
  EXPECT_EQ(files.read(folder / "missing.exe"), std::nullopt);
  expect_owner_only(folder / "inject-helper64.exe");
  EXPECT_EQ(test::entries(folder), (std::vector<std::string>{"inject-helper64.exe"}));

  // A file where the folder should be is refused.
  test::write_text(dir.path() / "plain", "x");
  EXPECT_FALSE(files.create_private_folder(dir.path() / "plain"));
}

TEST(WindowsFiles, AFailedReplaceKeepsTheOldFileAndLeavesNoTemporary) {
  test::TempDir dir;
  const fs::path file = dir.path() / "config.json";
  ASSERT_TRUE(replace_file(file, "old", FileAccess::Shared));
  {
    // A reader that does not allow deletion keeps the name in place.
    windows::Handle reader(
        CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);
    auto replaced = replace_file(file, "new", FileAccess::OwnerOnly);
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(replaced.error().message.starts_with("não consegui substituir ")) << replaced.error().message;
    EXPECT_FALSE(replaced.error().causes.empty());
  }
  EXPECT_EQ(test::read_text(file), "old");
  EXPECT_EQ(test::entries(dir.path()), (std::vector<std::string>{"config.json"}));
}

TEST(WindowsFiles, AppendedLinesComeWholeFromManyWriters) {
  // Windows places each write on an append-only handle at the end as a whole; Wine 8 looks the
  // end up and writes there in two steps, so writers on several handles can overwrite a line.
  if (environment_variable("CVX_UNDER_WINE"))
    GTEST_SKIP() << "Wine does not append atomically across handles";
  test::TempDir dir;
  const fs::path log = dir.path() / "log.txt";
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      const std::string line = std::string(200, static_cast<char>('a' + w)) + "\n";
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(append_to_file(log, line));
    });
  }
  for (auto& writer : writers) writer.join();
  const std::string text = test::read_text(log);
  ASSERT_EQ(text.size(), 4u * 50u * 201u);
  for (std::size_t at = 0; at < text.size(); at += 201) {
    EXPECT_EQ(text.substr(at, 200), std::string(200, text[at])) << at;
    EXPECT_EQ(text[at + 200], '\n');
  }
}

TEST(WindowsPaths, FoldersExecutableAndEnvironment) {
  {
    test::ScopedEnv windir("WINDIR", std::nullopt);
    const auto system = windows_dir();
    ASSERT_TRUE(system);
    EXPECT_TRUE(fs::is_directory(*system));
  }
  {
    test::ScopedEnv appdata("APPDATA", std::nullopt);
    test::ScopedEnv local("LOCALAPPDATA", "");
    EXPECT_EQ(roaming_app_data_dir(), std::nullopt);
    EXPECT_EQ(local_app_data_dir(), std::nullopt);
  }
  auto executable = executable_path();
  ASSERT_TRUE(executable);
  EXPECT_EQ(executable->filename(), fs::path("platform_tests.exe"));
  EXPECT_TRUE(fs::is_regular_file(*executable));

  test::ScopedEnv text("CVX_TEST_TEXT", "Não é 😀");
  EXPECT_EQ(environment_variable("CVX_TEST_TEXT"), "Não é 😀");
  test::ScopedEnv empty("CVX_TEST_TEXT", "");
  EXPECT_EQ(environment_variable("CVX_TEST_TEXT"), "");
  test::ScopedEnv unset("CVX_TEST_TEXT", std::nullopt);
  EXPECT_EQ(environment_variable("CVX_TEST_TEXT"), std::nullopt);
  EXPECT_EQ(environment_variable(std::string(40000, 'x')), std::nullopt);
}

TEST(ReleasePublisher, AnUnsignedProgramRefusesEveryRelease) {
  const std::string reason = "este programa não tem assinatura válida: ele não se atualiza sozinho";
  auto supported = release_publisher_supported();
  ASSERT_FALSE(supported);
  EXPECT_EQ(supported.error().message, reason);
  EXPECT_FALSE(supported.error().causes.empty());

  auto running = running_signer_certificate();
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().message, reason);

  const std::string self = test::read_text(*executable_path());
  auto release =
      release_signer_certificate(std::span(reinterpret_cast<const std::uint8_t*>(self.data()), self.size()));
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().message, "a versão nova não tem assinatura válida");
  EXPECT_FALSE(release.error().causes.empty());
}

}  // namespace
}  // namespace cvx::platform
