#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "gui/host_app.h"

namespace cvx::gui {

inline constexpr std::chrono::seconds kLivesPollPeriod{30};

// "ninguém assistindo ainda", "1 assistindo", "{} assistindo".
std::string audience_text(std::uint32_t viewers);

// The card shows its on-air colours only for a list with at least one live.
bool lives_on_air(const std::optional<live::LivesResult>& answer);

// A poll is due when none was started yet or the period has passed (a clock that went back waits).
bool lives_poll_due(const std::optional<std::chrono::steady_clock::time_point>& last,
                    std::chrono::steady_clock::time_point now);

// Starts one poll on its own thread when a site and a token are known.
void spawn_lives_poll(HostApp& app);

// The body of a poll thread.
void run_lives_poll(std::string site, std::string token, std::shared_ptr<SharedLives> lives,
                    std::shared_ptr<WindowContext> window,
                    const std::function<live::LivesResult(std::string, std::string, std::stop_token)>& fetch,
                    std::stop_token stop = {});

// "▶  Assistir": starts a copy of the program on the live's app watch link.
void open_watch_window(HostApp& app, std::string_view site, std::string_view room, std::string_view value);

}  // namespace cvx::gui
