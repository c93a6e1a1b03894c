#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace cvx::app {

// The host's choices and the access granted by the server, kept between runs in config.json.
// The default value is the defaults of every key.
struct Settings {
  std::uint32_t fps = 60;
  std::uint32_t max_height = 1080;  // 0: "Original"
  bool sfu = true;
  std::optional<std::string> last_site;
  std::optional<std::string> app_token;
  std::optional<std::string> wake_url;
  std::optional<std::string> app_name;
  bool audio = true;
  bool auto_admit = false;
  std::optional<std::string> source;
  std::optional<std::string> gpu;
  bool game_hook = false;
  bool game_hook_accepted = false;

  bool operator==(const Settings&) const = default;
};

// <settings folder>/Corvalumetrix/config.json, or nothing when the system names no settings folder.
std::optional<std::filesystem::path> settings_path();

// The saved settings; the defaults when there is no file or anything about it is wrong.
// Never changes the file.
Settings load_settings();

// Saves the whole record, replacing the file in one step (readable by the owner only, since it
// holds the access token). Failures are ignored: the caller keeps its values in memory.
void save_settings(const Settings& settings);

// The file's text: pretty JSON, two-space indent, keys in fixed order, no final line feed.
std::string render_settings(const Settings& settings);

// Reads the file's text (byte-order marks at the start skipped); any fault fails the whole record.
core::Result<Settings> parse_settings(std::string_view text);

}  // namespace cvx::app
