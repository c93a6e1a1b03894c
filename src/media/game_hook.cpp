#include "media/game_hook.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "media/game_hook_info.h"
#include "media/game_hook_state.h"
#include "platform/paths.h"

namespace cvx::media {
namespace {

using platform::to_failure;

std::unexpected<core::Failure> fail_with(const platform::PlatformError& error) {
  return std::unexpected(to_failure(error));
}

// The helper's file is compared with the carried bytes right before each run and held until the
// helper has ended, so what runs is what this program wrote.
core::Result<platform::HelperExit> run_verified_helper(GameHookPorts& ports,
                                                       const std::filesystem::path& program,
                                                       std::string_view bytes,
                                                       const std::vector<std::string>& arguments) {
  auto held = hold_hook_file(ports.files, program, bytes);
  if (!held) return std::unexpected(std::move(held.error()));
  auto run = ports.processes.run_helper(program, arguments, kHookHelperTimeout);
  if (!run) return std::unexpected(add_run_failed_context(to_failure(run.error()), program));
  if (run->timed_out) {
    return std::unexpected(add_run_failed_context(
        core::Failure{fmt::format("não terminou em {} s", kHookHelperTimeout.count()), {}}, program));
  }
  return std::move(*run);
}

core::Result<GraphicsOffsets> graphics_offsets(GameHookPorts& ports, const std::filesystem::path& folder,
                                               bool is_32bit) {
  if (auto cached = ports.offsets_cache.get(is_32bit)) return *cached;
  const std::size_t index = is_32bit ? 5 : 4;
  auto run = run_verified_helper(ports, folder / kHookFiles[index].name, ports.hook_files->bytes[index], {});
  if (!run) return std::unexpected(std::move(run.error()));
  const auto offsets = parse_graphics_offsets(run->output);
  if (!offsets_found_directx(offsets)) return core::fail("o get-graphics-offsets não achou o DirectX");
  return ports.offsets_cache.store(is_32bit, offsets);
}

// Injects the hook; returns the hook's file, held until the hook has loaded in the game.
core::Result<std::unique_ptr<platform::IHeldFile>> inject(GameHookPorts& ports,
                                                          const std::filesystem::path& folder, bool is_32bit,
                                                          std::uint32_t tid) {
  const std::size_t hook = is_32bit ? 1 : 0;
  const std::size_t helper = is_32bit ? 3 : 2;
  const auto hook_path = folder / kHookFiles[hook].name;
  auto held_hook = hold_hook_file(ports.files, hook_path, ports.hook_files->bytes[hook]);
  if (!held_hook) return held_hook;
  auto run = run_verified_helper(ports, folder / kHookFiles[helper].name, ports.hook_files->bytes[helper],
                                 {platform::path_text(hook_path), "1", std::to_string(tid)});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->exit_code != 0) return core::fail(fmt::format("a injeção falhou (código {})", run->exit_code));
  return held_hook;
}

// The hook has loaded once its two texture mutexes and its block exist.
std::unique_ptr<platform::INamedMapping> hook_loaded(platform::INamedObjects& objects, std::uint32_t pid) {
  if (!objects.open_mutex(hook_object_name(kHookTextureMutex1, pid))) return nullptr;
  if (!objects.open_mutex(hook_object_name(kHookTextureMutex2, pid))) return nullptr;
  return objects.open_mapping(hook_object_name(kHookInfoMapping, pid));
}

core::Result<std::unique_ptr<platform::ISharedView>> map_view(platform::INamedMapping& mapping,
                                                              std::size_t length) {
  // A mapping shorter than what is read from it is refused before it is mapped.
  if (mapping.size() < length) {
    return core::fail("MapViewOfFile falhou",
                      {fmt::format("o mapeamento tem {} bytes, menos que {}", mapping.size(), length)});
  }
  auto view = mapping.map(length);
  if (!view) return std::unexpected(to_failure(view.error()).wrapped("MapViewOfFile falhou"));
  if (!*view) return core::fail("MapViewOfFile falhou");
  return std::move(*view);
}

}  // namespace

GameHookCapture::GameHookCapture(std::unique_ptr<GameHookState> state) : state_(std::move(state)) {}
GameHookCapture::GameHookCapture(GameHookCapture&&) noexcept = default;
GameHookCapture& GameHookCapture::operator=(GameHookCapture&& other) noexcept {
  if (this != &other) {
    if (state_) stop_game_hook(*this);
    state_ = std::move(other.state_);
  }
  return *this;
}
GameHookCapture::~GameHookCapture() {
  if (state_) stop_game_hook(*this);
}

core::Result<std::unique_ptr<platform::INamedEvent>> open_hook_event(platform::INamedObjects& objects,
                                                                     std::uint32_t pid,
                                                                     std::string_view base) {
  auto event = objects.open_event(hook_object_name(base, pid));
  if (!event) return core::fail(fmt::format("o hook não criou {}", base));
  return event;
}

core::Result<GameHookCapture> start_game_hook(GameHookPorts& ports, const D3dDevice& device,
                                              platform::WindowId window, std::uint32_t fps) {
  const auto owner = ports.processes.window_thread_process(ports.desktop, window);
  if (owner.tid == 0 || owner.pid == 0) return core::fail("a janela do jogo fechou");
  const auto pid = owner.pid;

  auto process = ports.processes.open_process(pid);
  if (!process) return fail_with(process.error());
  const auto is_32bit = (*process)->is_32bit();
  if (!is_32bit) return fail_with(is_32bit.error());

  if (!ports.local_app_data) return core::fail("sem LOCALAPPDATA");
  const auto folder = hook_folder(*ports.local_app_data);
  if (auto created = ports.files.create_private_folder(folder); !created) return fail_with(created.error());
  if (!ports.hook_files) return core::fail("este build não traz os arquivos do hook");
  if (auto written = write_hook_files(ports.files, folder, *ports.hook_files); !written) {
    return std::unexpected(std::move(written.error()));
  }

  auto offsets = graphics_offsets(ports, folder, *is_32bit);
  if (!offsets) return std::unexpected(std::move(offsets.error()));

  auto keep_alive = ports.objects.create_mutex(hook_object_name(kHookKeepAlive, pid));
  if (!keep_alive) return fail_with(keep_alive.error());

  // The injected hook's file stays held until the game has loaded it.
  std::unique_ptr<platform::IHeldFile> held_hook;
  if (auto restart = ports.objects.open_event(hook_object_name(kHookRestart, pid))) {
    // The hook is still loaded from an earlier capture: wake it instead of injecting again.
    if (auto set = restart->set(); !set) return fail_with(set.error());
  } else {
    auto injected = inject(ports, folder, *is_32bit, owner.tid);
    if (!injected) return std::unexpected(std::move(injected.error()));
    held_hook = std::move(*injected);
  }

  const auto deadline = ports.clock.now() + std::chrono::seconds(5);
  std::unique_ptr<platform::INamedMapping> info_mapping;
  while (!(info_mapping = hook_loaded(ports.objects, pid))) {
    if (ports.clock.now() > deadline) return core::fail("o hook não carregou no jogo em 5 s");
    ports.clock.sleep_for(std::chrono::milliseconds(100));
  }
  held_hook.reset();

  auto info_view = map_view(*info_mapping, kHookInfoSize);
  if (!info_view) return std::unexpected(std::move(info_view.error()));
  write_hook_parameters((*info_view)->bytes(), *offsets, fps);

  std::array<std::unique_ptr<platform::INamedEvent>, 5> events;
  constexpr std::array<std::string_view, 5> kEvents = {kHookRestart, kHookStop, kHookInitialize, kHookReady,
                                                       kHookExit};
  for (std::size_t i = 0; i < kEvents.size(); ++i) {
    auto event = open_hook_event(ports.objects, pid, kEvents[i]);
    if (!event) return std::unexpected(std::move(event.error()));
    events[i] = std::move(*event);
  }
  auto& restart = events[0];
  auto& initialize = events[2];
  if (auto set = initialize->set(); !set) return fail_with(set.error());

  auto state = std::make_unique<GameHookState>();
  state->objects = &ports.objects;
  state->textures = &ports.textures;
  state->device = device;
  state->window = window;
  state->process = std::move(*process);
  state->keep_alive = std::move(*keep_alive);
  state->info_view = std::move(*info_view);
  state->info_mapping = std::move(info_mapping);
  state->stop_event = std::move(events[1]);
  state->ready_event = std::move(events[3]);
  state->exit_event = std::move(events[4]);
  GameHookCapture capture(std::move(state));

  // On a failure from here on, dropping the capture tells the hook to stop.
  if (!capture.state().ready_event->wait(std::chrono::milliseconds(5000))) {
    return core::fail("o jogo não entregou quadro em 5 s (está minimizado?)");
  }
  if (auto opened = open_hook_texture(capture); !opened) return std::unexpected(std::move(opened.error()));
  initialize.reset();
  restart.reset();
  return capture;
}

core::Result<void> open_hook_texture(GameHookCapture& capture) {
  auto& state = capture.state();
  std::array<std::uint8_t, kHookInfoSize> block{};
  const auto view = state.info_view->bytes();
  std::copy_n(view.begin(), kHookInfoSize, block.begin());
  const auto info = read_hook_info(block);

  if (info.version_major > 1) {
    return core::fail(
        fmt::format("versão do hook {}.{} mais nova que a do app", info.version_major, info.version_minor));
  }
  if (info.capture_type != kHookCaptureSharedTexture) {
    return core::fail("o jogo está em outra placa de vídeo (o hook caiu para memória comum)");
  }
  if (info.width == 0 || info.height == 0 || info.width > kMaxHookTextureSide ||
      info.height > kMaxHookTextureSide) {
    return core::fail(fmt::format("tamanho inválido da textura do jogo ({}x{})", info.width, info.height));
  }

  // The hook names the texture after the window it captures, which may be another window of the
  // game (a launcher frame, a render child, a window re-created by a fullscreen switch).
  auto mapping = state.objects->open_mapping(hook_texture_mapping_name(state.window, info.map_id));
  if (!mapping && info.window != state.window)
    mapping = state.objects->open_mapping(hook_texture_mapping_name(info.window, info.map_id));
  if (!mapping) return core::fail("o hook não publicou a textura");
  auto handle_view = map_view(*mapping, 4);
  if (!handle_view) return std::unexpected(std::move(handle_view.error()));
  const auto handle_bytes = (*handle_view)->bytes();
  const std::uint32_t handle = std::uint32_t{handle_bytes[0]} | std::uint32_t{handle_bytes[1]} << 8 |
                               std::uint32_t{handle_bytes[2]} << 16 | std::uint32_t{handle_bytes[3]} << 24;

  auto texture = state.textures->open_shared_texture(*state.device.device, handle);
  if (!texture) {
    return std::unexpected(
        to_failure(texture.error()).wrapped("não consegui abrir a textura do jogo (outra placa de vídeo?)"));
  }
  if (!*texture) return core::fail("textura do jogo vazia");
  const auto size = (*texture)->size();
  if (size.w != info.width || size.h != info.height) {
    return core::fail(
        fmt::format("a textura do jogo tem {}x{}, não {}x{}", size.w, size.h, info.width, info.height));
  }
  const auto format = (*texture)->format();
  if (!is_hook_texture_format(format))
    return core::fail(fmt::format("formato da textura do jogo desconhecido ({})", format));

  // The first texture is no change; a later one of another size or format is.
  const bool had_texture = state.width != 0 && state.height != 0;
  state.texture_changed =
      had_texture && (size.w != state.width || size.h != state.height || format != state.format);
  state.width = size.w;
  state.height = size.h;
  state.format = format;
  state.texture = std::move(*texture);
  state.texture_lost.reset();
  return {};
}

void stop_game_hook(GameHookCapture& capture) {
  auto& state = capture.state();
  if (state.stopped) return;
  state.stopped = true;
  if (state.stop_event) (void)state.stop_event->set();
  state.device = {};
  state.process.reset();
  state.keep_alive.reset();
  state.info_view.reset();
  state.info_mapping.reset();
  state.stop_event.reset();
  state.ready_event.reset();
  state.exit_event.reset();
  state.texture.reset();
}

bool game_hook_left(GameHookCapture& capture) {
  auto& state = capture.state();
  return state.process->exited() || state.exit_event->test() || state.stop_event->test();
}

bool game_hook_frame_ready(GameHookCapture& capture) {
  return capture.state().ready_event->test();
}

bool& game_hook_texture_changed(GameHookCapture& capture) {
  return capture.state().texture_changed;
}

void release_hook_texture(GameHookCapture& capture, core::Failure why) {
  capture.state().texture.reset();
  capture.state().texture_lost = std::move(why);
}

const std::optional<core::Failure>& game_hook_texture_lost(const GameHookCapture& capture) {
  return capture.state().texture_lost;
}

const platform::ITexture* game_hook_image(GameHookCapture& capture) {
  auto& texture = capture.state().texture;
  return texture ? &texture->current() : nullptr;
}

platform::Size game_hook_size(const GameHookCapture& capture) {
  return {capture.state().width, capture.state().height};
}

std::uint32_t game_hook_format(const GameHookCapture& capture) {
  const auto& state = capture.state();
  return state.texture ? state.format : 87;
}

}  // namespace cvx::media
