#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace cvx::platform {

enum class FileAccess {
  Shared,     // the user's usual default (umask on Linux)
  OwnerOnly,  // readable and writable by the owner alone (0600 on Linux)
};

// The whole content of a file, or nothing when it does not exist; fails when it exists but
// cannot be read (a folder, no permission, a read error).
core::Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Appends `bytes` to the file with one write on a handle opened for appending (the file is
// created when missing, its folder is not), so concurrent writers never interleave a record.
// The handle is closed before returning.
core::Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to a new file in the same folder and renames it over `path`: a reader sees
// the old content or the new one, never a mix, and a failed write leaves the old file as it was.
core::Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, FileAccess access);

// Creates `path`, which must not exist yet, holding `bytes`, with the access rights of `like` (a
// new copy of an executable stays executable). A failed write leaves no file behind.
core::Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                  const std::filesystem::path& like);

}  // namespace cvx::platform
