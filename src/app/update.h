#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/update_status.h"
#include "core/failure.h"

namespace cvx::app {

// The manifest a site publishes at "<site>/app/version.json".
struct Remote {
  std::uint32_t version = 0;
  std::string sha256;  // 64 hex digits, either case, maybe surrounded by white space

  bool operator==(const Remote&) const = default;
};

core::Result<Remote> read_remote(std::string_view body);

// Lower-case hexadecimal, two digits per byte.
std::string to_hex_lower(std::span<const std::uint8_t> bytes);

// The SHA-256 digest of the bytes in lower-case hexadecimal.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// True when the published digest, trimmed of white space, equals the computed one ignoring case.
bool digest_matches(std::string_view computed, std::string_view published);

// The running executable's path with its extension replaced by "old.exe".
std::filesystem::path old_exe_path(const std::filesystem::path& executable);

// Releases are fetched only over https; plain http only from a loopback host (local tests).
core::Result<void> check_update_site(std::string_view site);

// Accepts downloaded executable bytes only when they come from the running program's publisher.
using PublisherCheck = std::function<core::Result<void>(std::span<const std::uint8_t>)>;

// The file steps of an install.
struct UpdateFiles {
  // Creates a new file (never an existing one) holding the bytes, executable like `like`.
  std::function<core::Result<void>(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                   const std::filesystem::path& like)>
      write_new;
  std::function<core::Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename;
  std::function<core::Result<void>(const std::filesystem::path& path)> remove;
};
UpdateFiles real_update_files();

// Everything the update takes from the system; tests replace single parts.
struct UpdateSystem {
  std::function<core::Result<std::filesystem::path>()> executable_path;
  // Fails where no release could ever pass the publisher check; asked before downloading.
  std::function<core::Result<void>()> publisher_supported;
  PublisherCheck check_publisher;
  UpdateFiles files;
  // Starts the executable at the path with this process's arguments.
  std::function<core::Result<void>(const std::filesystem::path&)> restart;
  std::chrono::milliseconds manifest_timeout{4000};
  std::chrono::milliseconds download_timeout{300'000};
  std::chrono::milliseconds close_delay{600};
  // The program is ending: a transfer ends at once, and no install starts. An install that has
  // started (its two renames) is one step and runs to its end.
  std::stop_token stop;
};
UpdateSystem platform_update_system();

inline constexpr std::size_t kMaxManifestSize = 10 * 1024 * 1024;
inline constexpr std::size_t kMaxDownloadSize = 209'715'200;

// How often an install that failed tries to put the old executable back, and the pause between.
inline constexpr int kPutBackAttempts = 5;
inline constexpr std::chrono::milliseconds kPutBackPause{200};

// The failure of an install that left no executable at the running path.
inline constexpr std::string_view kExecutableLost = "o app ficou sem executável e precisa ser reinstalado";

// Installs the site's release when it is newer than this build: returns its number, or nothing
// when there is no newer release. A failure at any step leaves a working executable at the
// running path, or, when the system refuses to put it back, fails with kExecutableLost.
core::Result<std::optional<std::uint32_t>> check_and_install_update(std::string_view site,
                                                                    const UpdateSystem& system);

// The update thread's body: checks, installs, restarts and closes the window; every failure
// ends in Done (MustReinstall for kExecutableLost) and a line of the program's log. Once the
// program is ending it restarts nothing.
void run_update_thread(std::string site, std::shared_ptr<SharedUpdateStatus> status,
                       std::shared_ptr<GuiContext> gui, UpdateSystem system = platform_update_system());

// Starts the executable at `executable` with this process's arguments after the program path.
// The path is taken before an install moves the running image aside, since some systems then
// report the moved name as the running one.
core::Result<void> restart_app(const std::filesystem::path& executable);

// The steps delete_old_exe takes; tests count and fake them.
struct DeleteSteps {
  std::function<bool(const std::filesystem::path&)> remove;  // true when deleted
  std::function<bool(const std::filesystem::path&)> exists;  // false also when it cannot be told
  std::function<void(std::chrono::milliseconds)> sleep;
};
// The sleep ends early when `stop` is requested.
DeleteSteps real_delete_steps(std::stop_token stop = {});

// What earlier updates left beside the executable, to delete at start: the old executable, and
// the new release written by an install that was cut off before it took the executable's place
// (named "<executable>.<8 hexadecimal digits>.new").
std::vector<std::filesystem::path> update_leftovers(const std::filesystem::path& executable);

// The name under which an install writes the new release before it takes the executable's place.
std::filesystem::path fresh_exe_path(const std::filesystem::path& executable, std::uint32_t tag);

// Deletes the executable left by the last update, trying up to 20 times, 500 ms apart, while
// the previous process may still hold it. Gives up silently, and at once when `stop` is requested.
void delete_old_exe(const std::filesystem::path& path, const DeleteSteps& steps = real_delete_steps(),
                    std::stop_token stop = {});

}  // namespace cvx::app
