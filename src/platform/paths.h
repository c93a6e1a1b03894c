#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace cvx::platform {

// The per-user folder for roaming settings: APPDATA when set; on Linux otherwise
// $XDG_CONFIG_HOME or ~/.config. Nothing when no such folder can be named.
std::optional<std::filesystem::path> roaming_app_data_dir();

// The per-user folder for local data: LOCALAPPDATA when set; on Linux otherwise
// $XDG_DATA_HOME or ~/.local/share. Nothing when no such folder can be named.
std::optional<std::filesystem::path> local_app_data_dir();

// The Windows folder: WINDIR when set; on Windows otherwise the system's own. Nothing on Linux
// without WINDIR.
std::optional<std::filesystem::path> windows_dir();

// The full path of the running executable.
core::Result<std::filesystem::path> executable_path();

// A path as UTF-8 text, whatever cannot be represented replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The path that UTF-8 text names (a narrow string would be read in the system's code page on
// Windows).
std::filesystem::path path_from_text(std::string_view utf8);

}  // namespace cvx::platform
