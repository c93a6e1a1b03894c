// The registry: the URL scheme's values under the current user, and the build number.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "platform/build_number.h"
#include "platform/url_scheme.h"
#include "platform/windows/registry.h"
#include "platform/windows/wide_text.h"

namespace cvx::platform {
namespace {

using windows::wide_from_utf8;

// A key of this test's own below HKCU, removed with everything in it at the end.
class ScratchKey {
 public:
  // The key's name carries the process id, so two test processes running at once never share a
  // key; for example, process 4242 gets Software\Classes\cvx-test-4242 below HKCU.
  ScratchKey() : path_(fmt::format("Software\\Classes\\cvx-test-{}", GetCurrentProcessId())) {}
  // RegDeleteTreeW removes the key together with all its subkeys. Its result is ignored, so a key
  // that was never created does not fail the teardown.
  ~ScratchKey() { RegDeleteTreeW(HKEY_CURRENT_USER, wide_from_utf8(path_).c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A raw copy of one registry value, its type and its exact bytes, so that tests can compare values
// byte for byte, terminating NUL included.
struct StoredValue {
  DWORD type = 0;
  std::vector<std::uint8_t> bytes;
};

// Reads a value below HKCU in two queries: the first passes no buffer and gets the type and byte
// size, the second fills a buffer of that size. A key that cannot be opened and a value that
// cannot be read both give nullopt.
std::optional<StoredValue> stored(const std::string& key, const std::optional<std::string>& name) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, wide_from_utf8(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
    return std::nullopt;
  // A name of nullopt becomes an empty wide string, which addresses the key's default, unnamed
  // value.
  const std::wstring value_name = name ? wide_from_utf8(*name) : std::wstring();
  StoredValue value;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(opened, value_name.c_str(), nullptr, &value.type, nullptr, &size);
  value.bytes.resize(size);
  if (status == ERROR_SUCCESS)
    status = RegQueryValueExW(opened, value_name.c_str(), nullptr, &value.type, value.bytes.data(), &size);
  RegCloseKey(opened);
  // The key is closed before this check, so both failure paths release the handle.
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// The bytes a REG_SZ value should hold: the UTF-16 code units plus one NUL, in memory order. For
// example, "ab" with a 2-byte wchar_t gives 6 bytes: 'a',0,'b',0,0,0.
std::vector<std::uint8_t> utf16_with_nul(std::string_view text) {
  const std::wstring wide = wide_from_utf8(text);
  // c_str() guarantees a terminator after size() units, so copying one unit past the text stays in
  // bounds.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(wide.c_str());
  return std::vector<std::uint8_t>(bytes, bytes + (wide.size() + 1) * sizeof(wchar_t));
}

// Registers twice into the same scratch key with different executables and checks every value
// after each pass. The second pass shows that values are overwritten rather than kept from the
// first.
TEST(UrlScheme, EveryValueIsStoredAsTextWithItsNulAndRewrittenOnEachStart) {
  ScratchKey scratch;
  const std::string key = scratch.path();
  // Every registry value points into the scratch key, so the test never touches a real scheme.
  auto registration = [&](const std::string& executable) {
    const std::string quoted = "\"" + executable + "\"";
    return UrlSchemeRegistration{"cvx-test",
                                 "Corvalumetrix",
                                 executable,
                                 {{key, std::nullopt, "URL:Corvalumetrix"},
                                  {key, "URL Protocol", ""},
                                  {key + "\\DefaultIcon", std::nullopt, quoted + ",0"},
                                  {key + "\\shell\\open\\command", std::nullopt, quoted + " \"%1\""}}};
  };
  // The second path holds accented letters and an emoji outside the BMP. These must survive the
  // UTF-8 to UTF-16 conversion, the emoji as a surrogate pair.
  for (const std::string executable :
       {"C:\\Program Files\\Corvalumetrix\\Corvalumetrix.exe", "D:\\Não é 😀\\c.exe"}) {
    const auto wanted = registration(executable);
    ASSERT_TRUE(register_url_scheme(wanted));
    for (const RegistryValue& value : wanted.registry_values) {
      const auto found = stored(value.key, value.name);
      ASSERT_TRUE(found) << value.key;
      EXPECT_EQ(found->type, static_cast<DWORD>(REG_SZ));
      // Byte equality checks both the text and that exactly one NUL terminator was written.
      EXPECT_EQ(found->bytes, utf16_with_nul(value.data)) << value.key;
    }
    EXPECT_EQ(stored(key, "URL Protocol")->bytes.size(), 2u);  // the empty text: its NUL alone
  }
}

// Covers text that fits, text one unit too long, text that is not only digits, a value of the
// wrong type and a missing value, all read with a capacity of 16.
TEST(Registry, TextValuesAreReadOnlyWhenTheyAreTextAndFit) {
  ScratchKey scratch;
  const std::wstring key = wide_from_utf8(scratch.path());
  // 15 units plus the NUL fill the capacity of 16 exactly; 16 units would need 17.
  ASSERT_TRUE(windows::write_registry_text(HKEY_CURRENT_USER, key, L"fifteen", L"123456789012345"));
  ASSERT_TRUE(windows::write_registry_text(HKEY_CURRENT_USER, key, L"sixteen", L"1234567890123456"));
  ASSERT_TRUE(windows::write_registry_text(HKEY_CURRENT_USER, key, L"plus", L"+19045"));
  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_WRITE, &opened), ERROR_SUCCESS);
  const DWORD number = 19045;
  // Written with the raw API because the helper under test writes only text. The text reader must
  // refuse this DWORD value.
  RegSetValueExW(opened, L"dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(opened);

  auto read = [&](const wchar_t* name) {
    // The last argument is the capacity in UTF-16 units with room for the NUL, as the fifteen and
    // sixteen values show.
    return windows::read_registry_text(HKEY_CURRENT_USER, key.c_str(), name, 16);
  };
  EXPECT_EQ(read(L"fifteen"), u"123456789012345");
  EXPECT_EQ(read(L"sixteen"), std::nullopt);  // no room for its NUL
  // A leading plus sign comes back as stored: the reader checks type and length, not the
  // characters.
  EXPECT_EQ(read(L"plus"), u"+19045");
  EXPECT_EQ(read(L"dword"), std::nullopt);
  EXPECT_EQ(read(L"missing"), std::nullopt);
}

// Checks only the shape of the result: not empty and made of ASCII digits alone.
TEST(BuildNumber, TheRunningSystemNamesItsBuild) {
  const auto value = read_build_number_value();
  ASSERT_TRUE(value);
  EXPECT_FALSE(value->empty());
  for (const char16_t c : *value) EXPECT_TRUE(c >= u'0' && c <= u'9');
}

// Reads the build value independently with RegGetValueW, restricted to string type, into 16 wide
// characters, then compares it with the parsed number.
TEST(BuildNumberOnWindows, ReadsTheRunningSystemsBuild) {
  wchar_t raw[16] = {};
  DWORD size = sizeof raw;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                         L"CurrentBuildNumber", RRF_RT_REG_SZ, nullptr, raw, &size),
            ERROR_SUCCESS);
  const std::uint32_t build = read_windows_build_number();
  EXPECT_GT(build, 0u);
  // The number written back in decimal must equal the stored text exactly.
  EXPECT_EQ(std::to_wstring(build), std::wstring(raw));
}

}  // namespace
}  // namespace cvx::platform
