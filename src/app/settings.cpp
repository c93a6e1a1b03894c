#include "app/settings.h"

#include <system_error>

#include <fmt/format.h>

#include "core/json.h"
#include "core/utf8.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace cvx::app {
namespace {

namespace json = core::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void append_entry(std::string& out, std::string_view key, std::string_view value, bool last = false) {
  out += "\n  ";
  json::append_string(out, key);
  out += ": ";
  out += value;
  if (!last) out += ',';
}

std::string_view flag(bool value) {
  return value ? "true" : "false";
}

// Text that is not UTF-8 (a window title from the system, say) would make the whole file
// unreadable at the next start, losing every value: it is written with U+FFFD instead.
std::string text(const std::optional<std::string>& value) {
  return value ? json::quote(core::decode_utf8_lossy(*value)) : "null";
}

}  // namespace

std::optional<std::filesystem::path> settings_path() {
  auto folder = platform::roaming_app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / "Corvalumetrix" / "config.json";
}

std::string render_settings(const Settings& s) {
  std::string out = "{";
  append_entry(out, "fps", fmt::format("{}", s.fps));
  append_entry(out, "max_height", fmt::format("{}", s.max_height));
  append_entry(out, "sfu", flag(s.sfu));
  append_entry(out, "last_site", text(s.last_site));
  append_entry(out, "app_token", text(s.app_token));
  append_entry(out, "wake_url", text(s.wake_url));
  append_entry(out, "app_name", text(s.app_name));
  append_entry(out, "audio", flag(s.audio));
  append_entry(out, "auto_admit", flag(s.auto_admit));
  append_entry(out, "source", text(s.source));
  append_entry(out, "gpu", text(s.gpu));
  append_entry(out, "game_hook", flag(s.game_hook));
  append_entry(out, "game_hook_accepted", flag(s.game_hook_accepted), true);
  out += "\n}";
  return out;
}

core::Result<Settings> parse_settings(std::string_view text) {
  if (!core::is_valid_utf8(text)) return core::fail("configurações não estão em UTF-8");
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  Settings s;
  auto read = json::read_fields(*value, {
                                            json::defaulted("fps", s.fps),
                                            json::defaulted("max_height", s.max_height),
                                            json::defaulted("sfu", s.sfu),
                                            json::optional("last_site", s.last_site),
                                            json::optional("app_token", s.app_token),
                                            json::optional("wake_url", s.wake_url),
                                            json::optional("app_name", s.app_name),
                                            json::defaulted("audio", s.audio),
                                            json::defaulted("auto_admit", s.auto_admit),
                                            json::optional("source", s.source),
                                            json::optional("gpu", s.gpu),
                                            json::defaulted("game_hook", s.game_hook),
                                            json::defaulted("game_hook_accepted", s.game_hook_accepted),
                                        });
  if (!read) return std::unexpected(read.error());
  return s;
}

Settings load_settings() {
  try {
    const auto path = settings_path();
    if (!path) return {};
    auto content = platform::read_file_if_exists(*path);
    if (!content || !*content) return {};
    auto settings = parse_settings(**content);
    if (!settings) return {};
    return *settings;
  } catch (...) {
    return {};
  }
}

void save_settings(const Settings& settings) {
  try {
    const auto path = settings_path();
    if (!path) return;
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);  // a failure shows in the write
    (void)platform::replace_file(*path, render_settings(settings), platform::FileAccess::OwnerOnly);
  } catch (...) {
    // Saving never reports: the window keeps its values in memory.
  }
}

}  // namespace cvx::app
