#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/failure.h"
#include "platform/hook_process.h"

namespace cvx::media {

struct HookFile {
  std::string_view name;
  std::uint64_t size;  // of the release this program was built for
};

// The six game-capture files, in the order they are written.
inline constexpr std::array<HookFile, 6> kHookFiles = {{
    {"graphics-hook64.dll", 311'144},
    {"graphics-hook32.dll", 258'920},
    {"inject-helper64.exe", 123'152},
    {"inject-helper32.exe", 103'696},
    {"get-graphics-offsets64.exe", 152'848},
    {"get-graphics-offsets32.exe", 129'296},
}};

inline constexpr std::string_view kHookVersion = "32.2.2";

// The bytes of the six files, in the order of kHookFiles.
struct HookFileSet {
  std::array<std::string_view, 6> bytes;
};

// The files this build carries; null when it was built without them.
const HookFileSet* embedded_hook_files();

// LOCALAPPDATA\Corvalumetrix\obs-hook-32.2.2
std::filesystem::path hook_folder(const std::filesystem::path& local_app_data);

// Writes the file unless it already holds exactly these bytes (then it is left untouched).
core::Result<void> write_hook_file(platform::IHookFiles& files, const std::filesystem::path& path,
                                   std::string_view bytes);

// The file held (see IHookFiles::hold) once it holds exactly these bytes, written first when it
// does not: what runs or loads while the hold lives is what was checked.
core::Result<std::unique_ptr<platform::IHeldFile>> hold_hook_file(platform::IHookFiles& files,
                                                                  const std::filesystem::path& path,
                                                                  std::string_view bytes);

// The six files into the folder, in table order; the first failure stops.
core::Result<void> write_hook_files(platform::IHookFiles& files, const std::filesystem::path& folder,
                                    const HookFileSet& set);

core::Failure add_write_failed_context(core::Failure cause, std::string_view file_name);
core::Failure add_run_failed_context(core::Failure cause, const std::filesystem::path& program);

}  // namespace cvx::media
