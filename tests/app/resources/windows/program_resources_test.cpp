// The icon, version and manifest resources that Corvalumetrix.exe carries, read back the way
// Windows (Explorer, the file's properties, the loader) reads them.
#include <windows.h>

#include <shlwapi.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/app_version.h"

namespace cvx::app {
namespace {

std::wstring own_path() {
  wchar_t path[MAX_PATH] = {};
  // The running test executable, which carries the same resources as the program.
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// Reads the executable's own version resource the way the file's properties read it.
TEST(ProgramResources, VersionInformationNamesTheProgramAndItsRelease) {
  const std::wstring path = own_path();
  DWORD ignored = 0;
  // The first call only sizes the buffer that GetFileVersionInfoW fills next.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource";
  std::vector<std::uint8_t> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query "\\" gives the fixed-size VS_FIXEDFILEINFO block; its file version's high word
  // is the major version, which is compared with APP_VERSION.
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), APP_VERSION);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  // Each string value must match exactly; FileVersion is APP_VERSION written in decimal, so a
  // version of 7 would be "7".
  const struct {
    const wchar_t* key;
    std::wstring value;
  } strings[] = {{L"ProductName", L"Corvalumetrix"},
                 {L"OriginalFilename", L"Corvalumetrix.exe"},
                 {L"FileVersion", std::to_wstring(APP_VERSION)}};
  for (const auto& s : strings) {
    wchar_t* value = nullptr;
    // The path names one language and code page block; a resource whose strings sit under another
    // block fails this query.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\041604B0\\") + s.key;
    ASSERT_TRUE(VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), s.value);
  }
}

TEST(ProgramResources, TheIconLoadsAtItsFullSize) {
  // Asks for icon resource 1 at 256 by 256.
  HICON icon =
      static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 256, 256, 0));
  ASSERT_NE(icon, nullptr) << "no icon resource 1";
  ICONINFO info{};
  // GetIconInfo hands back its own copies of the colour and mask bitmaps, which the caller must
  // delete, as the lines after the checks do.
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 256);
  EXPECT_EQ(bitmap.bmHeight, 256);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

std::string manifest_text() {
  // Resource 1 of type 24, the Windows manifest type; any step that fails gives an empty string,
  // which the test reports as no manifest.
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (!found) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const auto* bytes = static_cast<const char*>(loaded ? LockResource(loaded) : nullptr);
  // Resource bytes are not null-terminated, so the length comes from SizeofResource.
  return bytes ? std::string(bytes, SizeofResource(nullptr, found)) : std::string();
}

// The first element of that name whose start tag holds `attribute`: its start tag and its text.
struct Element {
  std::string tag;
  std::string text;
};
// The first match wins; an empty tag means no element matched.
Element element(std::string_view xml, std::string_view name, std::string_view attribute) {
  const std::string open = "<" + std::string(name);
  for (std::size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
    const std::size_t tag_end = xml.find('>', at);
    if (tag_end == std::string_view::npos) break;
    const std::string_view tag = xml.substr(at, tag_end + 1 - at);
    // The character after the name must be a space, '/' or '>': searching "dpiAware" inside
    // "<dpiAwareness xmlns=...>" finds 'n' there and skips it.
    if (std::string_view(" />").find(tag[open.size()]) == std::string_view::npos) continue;
    // A plain substring test, so the attribute can sit anywhere in the start tag.
    if (tag.find(attribute) == std::string_view::npos) continue;
    Element found{std::string(tag), {}};
    const std::size_t close = xml.find("</" + std::string(name) + ">", tag_end);
    // A self-closing tag or one with no closing tag keeps empty text; otherwise the text runs to
    // the first matching closing tag, nested markup included.
    if (xml[tag_end - 1] != '/' && close != std::string_view::npos)
      found.text = xml.substr(tag_end + 1, close - tag_end - 1);
    return found;
  }
  return {};
}

TEST(ProgramResources, TheManifestAsksForEachMonitorsScaleUtf8AndCommonControls6) {
  const std::string xml = manifest_text();
  ASSERT_FALSE(xml.empty()) << "no manifest resource 1";
  // A null text checks only that the element is present, for elements whose text would be nested
  // elements; "" requires it to have no text.
  const struct {
    const char* element;
    const char* in_tag;  // the namespace or attribute that makes the element count
    const char* text;
  } expected[] = {
      {"dpiAwareness", "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\"",
       "PerMonitorV2, PerMonitor"},
      {"dpiAware", "xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\"", "true/pm"},
      {"activeCodePage", "xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\"", "UTF-8"},
      {"supportedOS", "Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"", ""},
      {"application", "xmlns=\"urn:schemas-microsoft-com:asm.v3\"", nullptr},
      {"compatibility", "xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"", nullptr},
      {"requestedExecutionLevel", "level=\"asInvoker\"", ""},
  };
  for (const auto& e : expected) {
    const Element found = element(xml, e.element, e.in_tag);
    EXPECT_FALSE(found.tag.empty()) << "no " << e.element << " with " << e.in_tag;
    if (e.text) {
      EXPECT_EQ(found.text, e.text) << e.element;
    }
  }
  // If no such element exists, its tag is empty and each of the four attribute checks below fails.
  const Element controls = element(xml, "assemblyIdentity", "name=\"Microsoft.Windows.Common-Controls\"");
  for (const char* attribute : {"type=\"win32\"", "version=\"6.0.0.0\"",
                                "publicKeyToken=\"6595b64144ccf1df\"", "processorArchitecture=\"*\""})
    EXPECT_NE(controls.tag.find(attribute), std::string::npos) << attribute << " in " << controls.tag;
  EXPECT_NE(xml.find("<dependentAssembly>"), std::string::npos);
  EXPECT_FALSE(
      element(xml, "assemblyIdentity", "version=\"" + std::to_string(APP_VERSION) + ".0.0.0\"").tag.empty());
}

bool under_wine() {
  // True when the variable exists; its value is never read.
  return GetEnvironmentVariableW(L"CVX_UNDER_WINE", nullptr, 0) > 0;
}

// What the loader made of it in this process, which carries the same resources.
TEST(ProgramResources, TheLoaderAppliesTheManifest) {
  // Only a manifest with activeCodePage UTF-8 that the loader applied makes the process's ANSI
  // code page UTF-8.
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8)) << "the active code page";
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
            DPI_AWARENESS_PER_MONITOR_AWARE);
  // The dependency: the process's activation context sends comctl32.dll to the side-by-side
  // assembly of version 6.
  ACTCTX_SECTION_KEYED_DATA redirection{};
  // The API rejects the structure unless cbSize is set.
  redirection.cbSize = sizeof redirection;
  EXPECT_TRUE(FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION,
                                       L"comctl32.dll", &redirection))
      << GetLastError();

  // The checks above hold under Wine too; only the two below are skipped there.
  if (under_wine())
    GTEST_SKIP() << "Wine 8 gives per-monitor awareness of the first version and reports its common controls "
                    "as version 5 whatever the activation context";
  // Stricter than the awareness check above: it also needs the second version of per-monitor
  // awareness.
  EXPECT_TRUE(AreDpiAwarenessContextsEqual(GetThreadDpiAwarenessContext(),
                                           DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
  HMODULE controls = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(controls, nullptr);
  // FARPROC goes through void* before becoming the DllGetVersion type.
  auto get_version =
      reinterpret_cast<DLLGETVERSIONPROC>(reinterpret_cast<void*>(GetProcAddress(controls, "DllGetVersion")));
  ASSERT_NE(get_version, nullptr);
  DLLVERSIONINFO version{};
  // DllGetVersion fills the structure only when cbSize is set.
  version.cbSize = sizeof version;
  ASSERT_EQ(get_version(&version), S_OK);
  // Major version 6 shows that the side-by-side common controls were loaded, not the system's
  // older ones.
  EXPECT_EQ(version.dwMajorVersion, 6u);
}

}  // namespace
}  // namespace cvx::app
