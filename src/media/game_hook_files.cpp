#include "media/game_hook_files.h"

#include <fmt/format.h>

#include "platform/paths.h"

#ifdef CVX_HOOK_FILES_EMBEDDED
namespace cvx::media {
const HookFileSet& embedded_hook_files_data();
}
#endif

namespace cvx::media {

const HookFileSet* embedded_hook_files() {
#ifdef CVX_HOOK_FILES_EMBEDDED
  return &embedded_hook_files_data();
#else
  return nullptr;
#endif
}

std::filesystem::path hook_folder(const std::filesystem::path& local_app_data) {
  return local_app_data / "Corvalumetrix" / fmt::format("obs-hook-{}", kHookVersion);
}

core::Failure add_write_failed_context(core::Failure cause, std::string_view file_name) {
  return std::move(cause).wrapped(fmt::format("não consegui gravar {}", file_name));
}

core::Failure add_run_failed_context(core::Failure cause, const std::filesystem::path& program) {
  return std::move(cause).wrapped(fmt::format("não consegui rodar {}", platform::path_text(program)));
}

namespace {

// Writes the carried bytes; a failure names the file.
core::Result<void> write_carried_bytes(platform::IHookFiles& files, const std::filesystem::path& path,
                                       std::string_view bytes) {
  if (auto written = files.write(path, bytes); !written) {
    return std::unexpected(add_write_failed_context(platform::to_failure(written.error()),
                                                    platform::path_text(path.filename())));
  }
  return {};
}

}  // namespace

core::Result<void> write_hook_file(platform::IHookFiles& files, const std::filesystem::path& path,
                                   std::string_view bytes) {
  const auto current = files.read(path);
  if (current && *current == bytes) return {};
  return write_carried_bytes(files, path, bytes);
}

core::Result<std::unique_ptr<platform::IHeldFile>> hold_hook_file(platform::IHookFiles& files,
                                                                  const std::filesystem::path& path,
                                                                  std::string_view bytes) {
  auto held = files.hold(path);
  if (held && held->bytes() == bytes) return held;
  held.reset();  // a held file cannot be replaced
  if (auto written = write_carried_bytes(files, path, bytes); !written)
    return std::unexpected(written.error());
  held = files.hold(path);
  if (held && held->bytes() == bytes) return held;
  // Changed again between the write and the hold: someone else writes there too.
  return std::unexpected(add_write_failed_context(core::Failure{"o arquivo mudou logo depois de gravado", {}},
                                                  platform::path_text(path.filename())));
}

core::Result<void> write_hook_files(platform::IHookFiles& files, const std::filesystem::path& folder,
                                    const HookFileSet& set) {
  for (std::size_t i = 0; i < kHookFiles.size(); ++i) {
    if (auto written = write_hook_file(files, folder / kHookFiles[i].name, set.bytes[i]); !written)
      return written;
  }
  return {};
}

}  // namespace cvx::media
