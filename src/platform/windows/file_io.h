#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace cvx::platform::windows {

// The whole content of a file, or nothing when it (or its folder) does not exist.
std::expected<std::optional<std::string>, PlatformError> read_whole_file(const std::filesystem::path& path);

// Reads from the handle's position to the end of the file.
std::expected<std::string, PlatformError> read_all(HANDLE file);

// Writes every byte; a short write counts as a failure.
std::expected<void, PlatformError> write_all(HANDLE file, std::string_view bytes);

// What failed while replacing a file, and on which path.
struct ReplaceFailure {
  std::string_view action;  // "não consegui criar", "não consegui escrever em", "não consegui substituir"
  std::filesystem::path subject;
  PlatformError error;
};

// Writes `bytes` to a new file beside `path` (with `security`, or the folder's inherited rights
// when null), flushes it, and moves it over `path` in one step (MoveFileExW, replacing, written
// through): a reader sees the old content or the new. On failure the new file is removed and
// the old one is as it was.
std::expected<void, ReplaceFailure> replace_file_contents(const std::filesystem::path& path,
                                                          std::string_view bytes,
                                                          SECURITY_ATTRIBUTES* security);

}  // namespace cvx::platform::windows
