#pragma once

#include <filesystem>
#include <optional>

namespace cvx::platform::linux_ {

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative.
std::optional<std::filesystem::path> xdg_config_home();

// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or relative.
std::optional<std::filesystem::path> xdg_data_home();

}  // namespace cvx::platform::linux_
