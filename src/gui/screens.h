#pragma once

#include <optional>

#include "gui/host_app.h"

namespace cvx::gui {

enum class Screen { Update, LivePanel, Welcome, Home };

Screen choose_screen(const HostApp& app, app::UpdateState update);

// The access kept in the settings; absent unless site, token and wake address are all set.
std::optional<live::ServerAccess> stored_access(const app::Settings& settings);

// The video the selected source and the settings ask for; the source must exist.
media::VideoConfig chosen_video(const HostApp& app);

// The live parameters of a click on "▶  Transmitir", or nothing when it does nothing.
std::optional<live::LiveParams> transmit_params(const HostApp& app);

// The click itself: saves, starts the live and keeps its handle. False when nothing happened.
bool start_transmission(HostApp& app);

// "Usar": resolves the link field; a link of another site drops the access kept for the old one.
void use_link_text(HostApp& app);

// "Sair": forgets the token only.
void sign_out(HostApp& app);

// Ends a running live when the window closes: End, then a short wait for close-room to leave.
void stop_live_on_exit(HostApp& app, std::chrono::milliseconds wait = std::chrono::milliseconds(400));

}  // namespace cvx::gui
