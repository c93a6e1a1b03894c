#include "gui/lives_logic.h"

#include <utility>

#include <fmt/format.h>

namespace cvx::gui {

std::string audience_text(std::uint32_t viewers) {
  if (viewers == 0) return "ninguém assistindo ainda";
  if (viewers == 1) return "1 assistindo";
  return fmt::format("{} assistindo", viewers);
}

bool lives_on_air(const std::optional<live::LivesResult>& answer) {
  if (!answer) return false;
  const auto* lives = std::get_if<live::LivesResult::Lives>(&answer->value);
  return lives && !lives->lives.empty();
}

bool lives_poll_due(const std::optional<std::chrono::steady_clock::time_point>& last,
                    std::chrono::steady_clock::time_point now) {
  if (!last) return true;
  if (now < *last) return false;
  return now - *last >= kLivesPollPeriod;
}

void run_lives_poll(std::string site, std::string token, std::shared_ptr<SharedLives> lives,
                    std::shared_ptr<WindowContext> window,
                    const std::function<live::LivesResult(std::string, std::string, std::stop_token)>& fetch,
                    std::stop_token stop) {
  live::LivesResult result = fetch(std::move(site), std::move(token), stop);
  // The program is ending: nobody looks at the answer any more.
  if (stop.stop_requested()) return;
  {
    std::lock_guard lock(lives->mutex);
    lives->answer = std::move(result);
  }
  if (window) window->request_repaint();
}

void spawn_lives_poll(HostApp& app) {
  if (!app.settings.last_site || !app.settings.app_token) return;
  app.last_lives_poll = app.services.now();
  // A thread that cannot start leaves the last answer in place; the next poll tries again.
  (void)app.services.threads->start(
      "lives", [site = *app.settings.last_site, token = *app.settings.app_token, lives = app.lives,
                window = app.window, fetch = app.services.fetch_lives](std::stop_token stop) mutable {
        run_lives_poll(std::move(site), std::move(token), std::move(lives), std::move(window), fetch,
                       std::move(stop));
      });
}

void open_watch_window(HostApp& app, std::string_view site, std::string_view room, std::string_view value) {
  const std::string link = app::build_watch_app_link(site, room, value);
  // The room and watch value come from the server: a link the program itself would not take
  // as a watch link would open a second host window instead.
  if (!app::parse_watch_link(link)) {
    app.watch_error = fmt::format("não consegui abrir a janela da live: {}", "link de live inválido");
    return;
  }
  auto exe = app.services.executable_path();
  if (!exe) {
    app.watch_error = fmt::format("não achei o app: {}", exe.error().message);
    return;
  }
  if (auto started = app.services.start_program(*exe, link); !started) {
    app.watch_error = fmt::format("não consegui abrir a janela da live: {}", started.error().message);
    return;
  }
  app.watch_error.reset();
}

}  // namespace cvx::gui
