#include "platform/paths.h"

#include <system_error>

#include "core/utf8.h"
#include "platform/environment.h"
#include "platform/linux/xdg.h"

namespace cvx::platform {
namespace {

std::optional<std::filesystem::path> windows_folder(const std::string& name) {
  auto value = environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto dir = windows_folder("APPDATA")) return dir;
  return linux_::xdg_config_home();
}

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto dir = windows_folder("LOCALAPPDATA")) return dir;
  return linux_::xdg_data_home();
}

std::optional<std::filesystem::path> windows_dir() {
  return windows_folder("WINDIR");
}

core::Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return core::fail("não consegui saber o caminho do executável", {ec.message()});
  return path;
}

std::string path_text(const std::filesystem::path& path) {
  return core::decode_utf8_lossy(path.native());
}

}  // namespace cvx::platform
