#pragma once

#include <string>
#include <string_view>

#include "core/failure.h"

namespace cvx::platform::linux_ {

// One argument of an Exec line, quoted so that any path reaches the program unchanged
// (before the key file's own string escaping, which `desktop_entry_text` applies).
std::string exec_argument(std::string_view argument);

// The desktop entry that makes `executable` the handler of "x-scheme-handler/<scheme>".
// Fails for a path that a desktop entry cannot carry (control characters).
core::Result<std::string> desktop_entry_text(std::string_view display_name, std::string_view executable,
                                             std::string_view scheme);

// `mimeapps` (the text of a mimeapps.list) with `mime_type` defaulting to `desktop_id` in the
// group [Default Applications]; every other line is kept as it was.
std::string with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id);

}  // namespace cvx::platform::linux_
