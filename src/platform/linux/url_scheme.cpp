#include "platform/url_scheme.h"

#include <system_error>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/xdg.h"

namespace cvx::platform {
namespace {

// The file's content, empty when it does not exist; fails when it exists but cannot be read,
// so an unreadable file is never replaced by one that lost its lines.
core::Result<std::string> read_existing(const std::filesystem::path& path) {
  auto content = read_file_if_exists(path);
  if (!content) return std::unexpected(content.error());
  return content->value_or(std::string());
}

// Writes `text` unless the file already holds exactly that.
core::Result<void> write_if_changed(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    return core::fail(fmt::format("não consegui criar a pasta {}", path.parent_path().native()),
                      {ec.message()});
  auto old = read_existing(path);
  if (old && *old == text) return {};
  return replace_file(path, text, FileAccess::Shared);
}

}  // namespace

core::Result<void> register_url_scheme(const UrlSchemeRegistration& registration) {
  const auto data_home = linux_::xdg_data_home();
  const auto config_home = linux_::xdg_config_home();
  if (!data_home || !config_home) return core::fail("não achei a pasta do usuário (HOME não definido)");

  auto entry =
      linux_::desktop_entry_text(registration.display_name, registration.executable, registration.scheme);
  if (!entry) return std::unexpected(entry.error());
  const std::string desktop_id = registration.scheme + ".desktop";
  if (auto r = write_if_changed(*data_home / "applications" / desktop_id, *entry); !r) return r;

  const auto mimeapps_path = *config_home / "mimeapps.list";
  auto mimeapps = read_existing(mimeapps_path);
  if (!mimeapps) return std::unexpected(mimeapps.error());
  const std::string updated =
      linux_::with_default_application(*mimeapps, "x-scheme-handler/" + registration.scheme, desktop_id);
  if (updated == *mimeapps) return {};
  return write_if_changed(mimeapps_path, updated);
}

}  // namespace cvx::platform
