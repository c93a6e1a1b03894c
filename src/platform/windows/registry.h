#pragma once

#include <windows.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "platform/platform_error.h"

namespace cvx::platform::windows {

// A REG_SZ value read into a zeroed buffer of `capacity` code units (RegGetValueW with
// RRF_RT_REG_SZ): the units up to the first NUL, or nothing when the value is missing, of
// another type, or too long for the buffer.
std::optional<std::u16string> read_registry_text(HKEY root, const wchar_t* subkey, const wchar_t* value,
                                                 std::size_t capacity);

// Creates the key (and any missing keys above it) or opens it for writing, and stores `data` as
// REG_SZ under `name` (nothing: the key's default value), its terminating NUL included.
std::expected<void, PlatformError> write_registry_text(HKEY root, const std::wstring& key,
                                                       const std::optional<std::wstring>& name,
                                                       const std::wstring& data);

}  // namespace cvx::platform::windows
