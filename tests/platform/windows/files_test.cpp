// Files, folders and the environment on Windows.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/hook_process.h"
#include "platform/paths.h"
#include "platform/release_publisher.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"
#include "platform/windows/handle.h"
#include "platform/windows/owner_only.h"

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

// The allowing entries of the object's access list: each trustee's SID as text and its rights.
std::optional<std::vector<std::pair<std::wstring, ACCESS_MASK>>> allowed_entries(const fs::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<std::pair<std::wstring, ACCESS_MASK>> entries;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      entries.emplace_back(L"(not an allowing entry)", 0);
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &text);
    entries.emplace_back(text ? text : L"?", allowed->Mask);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return entries;
}

constexpr wchar_t kAppPackages[] = L"S-1-15-2-1";
constexpr wchar_t kSystem[] = L"S-1-5-18";
constexpr wchar_t kEveryone[] = L"S-1-1-0";

// Full access for the user; no entry for anyone else but the system itself and, where asked,
// reading and running for every app package. Wine keeps no access list as given: it lists SYSTEM
// and the user from the file's mode bits, and shows a grant to others (which is what it makes of
// the app packages' entry) as one to Everyone.
void expect_owner_only(const fs::path& path, bool app_packages_read = false) {
  const auto entries = allowed_entries(path);
  ASSERT_TRUE(entries);
  const std::wstring sid = current_user_sid();
  ASSERT_FALSE(sid.empty());
  const bool wine = environment_variable("CVX_UNDER_WINE").has_value();
  std::string shown;
  for (const auto& [who, mask] : *entries) shown += fs::path(who).string() + fmt::format("={:#x} ", mask);
  bool user_full = false;
  bool packages_read = false;
  for (const auto& [who, mask] : *entries) {
    if (who == sid) {
      user_full = user_full || (mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    } else if (app_packages_read && (who == kAppPackages || (wine && who == kEveryone))) {
      EXPECT_EQ(mask, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE) << shown;
      packages_read = true;
    } else {
      EXPECT_EQ(who, kSystem) << shown;
    }
  }
  EXPECT_TRUE(user_full) << shown;
  EXPECT_EQ(packages_read, app_packages_read) << shown;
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
  expect_owner_only(folder, true);
  ASSERT_TRUE(files.write(folder / "inject-helper64.exe", "MZ one"));
  ASSERT_TRUE(files.write(folder / "inject-helper64.exe", "MZ two"));
  EXPECT_EQ(files.read(folder / "inject-helper64.exe"), "MZ two");
  EXPECT_EQ(files.read(folder / "missing.exe"), std::nullopt);
  // Wine makes a new file's mode bits from the owner only and shows the app packages' entry only
  // where it was set on an existing file (below): Windows keeps it as given.
  expect_owner_only(folder / "inject-helper64.exe", !environment_variable("CVX_UNDER_WINE"));
  EXPECT_EQ(test::entries(folder), (std::vector<std::string>{"inject-helper64.exe"}));

  // A file where the folder should be is refused.
  test::write_text(dir.path() / "plain", "x");
  EXPECT_FALSE(files.create_private_folder(dir.path() / "plain"));
}

// A folder and a file made owner-only by an earlier version get the app packages' entry when the
// folder is next prepared, the file too though its bytes are left as they are.
TEST(WindowsFiles, AnEarlierHookFolderGetsTheAppPackagesEntry) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "obs-hook-32.2.2";
  {
    auto owner_only = windows::OwnerOnlySecurity::create(windows::OwnerOnlySecurity::Object::Folder);
    ASSERT_TRUE(owner_only);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), owner_only->attributes()));
    ASSERT_TRUE(replace_file(folder / "graphics-hook64.dll", "MZ hook", FileAccess::OwnerOnly));
  }
  ASSERT_TRUE(system_hook_files().create_private_folder(folder));
  expect_owner_only(folder, true);
  expect_owner_only(folder / "graphics-hook64.dll", true);
  EXPECT_EQ(test::read_text(folder / "graphics-hook64.dll"), "MZ hook");
}

// A held hook file cannot be written, renamed or deleted, by this process or another, until it is
// released; a file open for writing elsewhere is not held at all.
TEST(WindowsFiles, AHeldHookFileCannotBeSwappedUntilItIsReleased) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "obs-hook-32.2.2";
  auto& files = system_hook_files();
  ASSERT_TRUE(files.create_private_folder(folder));
  const fs::path hook = folder / "graphics-hook64.dll";
  const fs::path aside = folder / "graphics-hook64.dll.aside";
  ASSERT_TRUE(files.write(hook, "MZ hook"));

  auto held = files.hold(hook);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->bytes(), "MZ hook");
  auto reader = files.hold(hook);  // readers share it
  ASSERT_TRUE(reader);
  reader.reset();

  struct Swap {
    const char* name;
    std::function<bool()> attempt;  // true when it went through
  };
  const Swap swaps[] = {
      {"replaced", [&] { return files.write(hook, "MZ other").has_value(); }},
      {"opened for writing",
       [&] {
         windows::Handle writer(CreateFileW(hook.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
         return static_cast<bool>(writer);
       }},
      {"renamed", [&] { return MoveFileExW(hook.c_str(), aside.c_str(), 0) != FALSE; }},
      {"deleted", [&] { return DeleteFileW(hook.c_str()) != FALSE; }},
  };
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.name);
    EXPECT_FALSE(swap.attempt());
    EXPECT_EQ(test::read_text(hook), "MZ hook");
  }
  held.reset();
  EXPECT_TRUE(files.write(hook, "MZ other"));
  EXPECT_EQ(test::read_text(hook), "MZ other");

  {
    windows::Handle writer(CreateFileW(hook.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_FALSE(files.hold(hook)) << "a file open for writing";
  }
  EXPECT_FALSE(files.hold(folder / "missing.dll"));
  EXPECT_FALSE(files.hold(folder)) << "a folder";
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
