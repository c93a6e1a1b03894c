/*
 * Resolves XDG base directories: an absolute environment value wins, otherwise a path below HOME
 * is used, and nullopt results when neither is usable.
 */
#include "platform/linux/xdg.h"

#include <string>

#include "platform/environment.h"

namespace cvx::platform::linux_ {
namespace {

// An empty value is treated like an unset one.
std::optional<std::filesystem::path> non_empty_variable(const std::string& name) {
  auto value = environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  return std::filesystem::path(*value);
}

// For example, with XDG_CONFIG_HOME unset or relative and HOME=/home/u, the config directory is
// /home/u/.config.
std::optional<std::filesystem::path> xdg_dir(const std::string& variable,
                                             const std::filesystem::path& below_home) {
  // Relative values are invalid by the base-directory rules and are ignored.
  if (auto dir = non_empty_variable(variable); dir && dir->is_absolute()) return dir;
  auto home = non_empty_variable("HOME");
  if (!home) return std::nullopt;
  return *home / below_home;
}

}  // namespace

std::optional<std::filesystem::path> xdg_config_home() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> xdg_data_home() {
  return xdg_dir("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

}  // namespace cvx::platform::linux_
