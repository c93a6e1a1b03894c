#include "app/update.h"

#include <fmt/core.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "app/app_version.h"
#include "app/http_client.h"
#include "app/publisher.h"
#include "core/ascii.h"
#include "core/json.h"
#include "core/thread_registry.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/release_publisher.h"

namespace cvx::app {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal parts.
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view part = host.substr(start, end - start);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    start = end + 1;
  }
  return parts == 4;
}

core::Failure status_failure(long status) {
  return core::Failure{fmt::format("status HTTP {}", status), {}};
}

// GET with the given limits: the answer's body, or the failure of the exchange.
core::Result<std::string> get(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_body,
                              const std::string& context, std::stop_token stop) {
  HttpRequest request;
  request.url = url;
  request.stop = std::move(stop);
  request.timeout = timeout;
  request.max_body_size = max_body;
  auto response = http_request(request);
  if (!response) return std::unexpected(std::move(response.error()).wrapped(context));
  if (response->status >= 400) return std::unexpected(status_failure(response->status).wrapped(context));
  if (response->body_error) return std::unexpected(*response->body_error);
  return std::move(response->body);
}

constexpr std::string_view kInstallStopped = "a instalação não começou: o programa está fechando";

core::Failure system_failure(const std::error_code& ec) {
  return core::Failure{ec.message(), {}};
}

// Moves the old executable back to the running path after a failed install. A refusal may pass
// (a scanner that holds the file for a moment), so it is tried again a few times.
core::Result<void> put_back(const UpdateFiles& files, const std::filesystem::path& old,
                            const std::filesystem::path& executable) {
  core::Result<void> back;
  for (int attempt = 1; attempt <= kPutBackAttempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(kPutBackPause);
    back = files.rename(old, executable);
    if (back) break;
  }
  return back;
}

}  // namespace

core::Result<Remote> read_remote(std::string_view body) {
  auto value = core::json::parse(body);
  if (!value) return std::unexpected(value.error());
  Remote remote;
  auto read = core::json::read_fields(*value, {
                                                  core::json::required("version", remote.version),
                                                  core::json::required("sha256", remote.sha256),
                                              });
  if (!read) return std::unexpected(read.error());
  return remote;
}

std::string to_hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0f]);
  }
  return text;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return to_hex_lower(digest);
}

bool digest_matches(std::string_view computed, std::string_view published) {
  return core::ascii_iequals(trim(computed), trim(published));
}

std::filesystem::path old_exe_path(const std::filesystem::path& executable) {
  std::filesystem::path old = executable;
  old.replace_extension(".old.exe");
  return old;
}

core::Result<void> check_update_site(std::string_view site) {
  const std::size_t separator = site.find("://");
  if (separator == std::string_view::npos) return core::fail("o site da atualização não usa https");
  const std::string scheme = core::ascii_lower(site.substr(0, separator));
  if (scheme == "https") return {};
  std::string_view authority = site.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (scheme == "http" && authority.find('@') == std::string_view::npos &&
      is_loopback_host(core::ascii_lower(host)))
    return {};
  return core::fail("o site da atualização não usa https");
}

UpdateFiles real_update_files() {
  UpdateFiles files;
  files.write_new = [](const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                       const std::filesystem::path& like) {
    return platform::write_new_file(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), like);
  };
  files.rename = [](const std::filesystem::path& from,
                    const std::filesystem::path& to) -> core::Result<void> {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) return std::unexpected(system_failure(ec));
    return {};
  };
  files.remove = [](const std::filesystem::path& path) -> core::Result<void> {
    std::error_code ec;
    if (!std::filesystem::remove(path, ec)) return std::unexpected(system_failure(ec));
    return {};
  };
  return files;
}

UpdateSystem platform_update_system() {
  UpdateSystem system;
  system.executable_path = [] { return platform::executable_path(); };
  system.publisher_supported = [] { return platform::release_publisher_supported(); };
  system.check_publisher = [](std::span<const std::uint8_t> bytes) -> core::Result<void> {
    auto ours = platform::running_signer_certificate();
    if (!ours) return std::unexpected(std::move(ours.error()));
    auto theirs = platform::release_signer_certificate(bytes);
    if (!theirs) return std::unexpected(std::move(theirs.error()));
    return check_same_publisher(*ours, *theirs);
  };
  system.files = real_update_files();
  system.restart = [](const std::filesystem::path& executable) { return restart_app(executable); };
  return system;
}

core::Result<std::optional<std::uint32_t>> check_and_install_update(std::string_view site,
                                                                    const UpdateSystem& system) {
  // A site comes from any link the program was opened with: never fetch code in the clear.
  if (auto allowed = check_update_site(site); !allowed) return std::unexpected(allowed.error());

  auto manifest = get(fmt::format("{}/app/version.json", site), system.manifest_timeout, kMaxManifestSize,
                      "versão do app", system.stop);
  if (!manifest) return std::unexpected(manifest.error());
  auto remote = read_remote(*manifest);
  if (!remote) return std::unexpected(remote.error());
  if (remote->version <= APP_VERSION) return std::optional<std::uint32_t>{};
  if (auto supported = system.publisher_supported(); !supported) return std::unexpected(supported.error());

  auto download = get(fmt::format("{}/app/Corvalumetrix.exe", site), system.download_timeout,
                      kMaxDownloadSize, "download do app", system.stop);
  if (!download) return std::unexpected(download.error());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(download->data()),
                                            download->size());
  if (!digest_matches(sha256_hex(bytes), remote->sha256))
    return core::fail("o download veio corrompido (hash diferente)");
  if (auto trusted = system.check_publisher(bytes); !trusted)
    return std::unexpected(std::move(trusted.error()).wrapped("a versão nova não é do mesmo editor"));

  auto executable = system.executable_path();
  if (!executable) return std::unexpected(executable.error());
  const std::filesystem::path old = old_exe_path(*executable);

  // The new bytes are complete on disk before the running executable is moved aside.
  const std::filesystem::path fresh = fresh_exe_path(*executable, std::random_device{}());
  if (system.stop.stop_requested()) return core::fail(std::string(kInstallStopped));
  if (auto written = system.files.write_new(fresh, bytes, *executable); !written)
    return std::unexpected(std::move(written.error()).wrapped("não consegui gravar a versão nova"));
  if (system.stop.stop_requested()) {
    (void)system.files.remove(fresh);
    return core::fail(std::string(kInstallStopped));
  }

  // From here on one step, never cut by the stop: the executable is moved aside and the new one
  // put in its place (or the old one back).

  (void)system.files.remove(old);
  if (auto moved = system.files.rename(*executable, old); !moved) {
    (void)system.files.remove(fresh);
    return std::unexpected(
        std::move(moved.error()).wrapped("não consegui trocar o app (a pasta é protegida?)"));
  }
  if (auto placed = system.files.rename(fresh, *executable); !placed) {
    core::Failure failure = std::move(placed.error()).wrapped("não consegui gravar a versão nova");
    auto back = put_back(system.files, old, *executable);
    (void)system.files.remove(fresh);
    if (!back) {
      return core::fail(
          std::string(kExecutableLost),
          {failure.with_causes(),
           std::move(back.error()).wrapped("a versão antiga não voltou ao lugar").with_causes()});
    }
    return std::unexpected(std::move(failure));
  }
  return std::optional<std::uint32_t>{remote->version};
}

void run_update_thread(std::string site, std::shared_ptr<SharedUpdateStatus> status,
                       std::shared_ptr<GuiContext> gui, UpdateSystem system) {
  try {
    // Taken before the install renames the running image.
    auto executable = system.executable_path();
    auto installed = check_and_install_update(site, system);
    if (!installed) {
      platform::append_log_line(fmt::format("atualização: {}", installed.error().with_causes()));
      if (installed.error().message == kExecutableLost) {
        set_update_status(*status, *gui, UpdateState::MustReinstall, 0);
        return;
      }
    }
    if (installed && *installed && executable && !system.stop.stop_requested()) {
      set_update_status(*status, *gui, UpdateState::Updating, **installed);
      if (system.restart(*executable)) {
        std::this_thread::sleep_for(system.close_delay);
        gui->request_close();
        return;
      }
    }
    set_update_status(*status, *gui, UpdateState::Done, 0);
  } catch (...) {
    try {
      set_update_status(*status, *gui, UpdateState::Done, 0);
    } catch (...) {
    }
  }
}

core::Result<void> restart_app(const std::filesystem::path& executable) {
  auto arguments = platform::own_arguments();
  if (!arguments) return std::unexpected(arguments.error());
  return platform::start_process(executable, *arguments);
}

DeleteSteps real_delete_steps(std::stop_token stop) {
  DeleteSteps steps;
  steps.remove = [](const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::remove(path, ec) && !ec;
  };
  steps.exists = [](const std::filesystem::path& path) {
    std::error_code ec;
    const bool present = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    return !ec && present;
  };
  steps.sleep = [stop = std::move(stop)](std::chrono::milliseconds delay) {
    (void)core::sleep_unless_stopped(delay, stop);
  };
  return steps;
}

std::filesystem::path fresh_exe_path(const std::filesystem::path& executable, std::uint32_t tag) {
  std::filesystem::path fresh = executable;
  fresh += fmt::format(".{:08x}.new", tag);
  return fresh;
}

std::vector<std::filesystem::path> update_leftovers(const std::filesystem::path& executable) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  const std::string prefix = platform::path_text(executable.filename()) + ".";
  constexpr std::string_view kSuffix = ".new";
  std::filesystem::directory_iterator entries(executable.parent_path(), ec);
  for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    const std::string name = platform::path_text(entries->path().filename());
    if (name.size() != prefix.size() + 8 + kSuffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(kSuffix))
      continue;
    const std::string_view tag = std::string_view(name).substr(prefix.size(), 8);
    if (std::ranges::all_of(tag, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      found.push_back(entries->path());
  }
  // Last: the previous process may still hold it, and its deletion is retried for a while.
  const std::filesystem::path old = old_exe_path(executable);
  if (std::filesystem::exists(std::filesystem::symlink_status(old, ec))) found.push_back(old);
  return found;
}

void delete_old_exe(const std::filesystem::path& path, const DeleteSteps& steps, std::stop_token stop) {
  constexpr int kAttempts = 20;
  for (int attempt = 1; attempt <= kAttempts && !stop.stop_requested(); ++attempt) {
    if (steps.remove(path)) return;
    if (!steps.exists(path)) return;
    if (attempt < kAttempts) steps.sleep(std::chrono::milliseconds(500));
  }
}

}  // namespace cvx::app
