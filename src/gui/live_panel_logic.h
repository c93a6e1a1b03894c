#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gui/host_app.h"

namespace cvx::gui {

// Writes a newly granted access into the settings and forgets a refused token, saving after
// each change. Works from a copy of the status taken under its lock.
void keep_granted_access(HostApp& app, const live::LiveStatus& copy);

// "{w}x{h} · {fps} fps · {Mbps} Mbps · {encoder} · {method}{dropped}"; empty without a report.
std::string statistics_line(const media::VideoStatus& video);

// The newest `count` lines, newest first.
std::vector<std::string> newest_events(const std::deque<std::string>& events, std::size_t count = 20);

// Whether a watcher's dot is green: in relay mode every viewer follows the relay's peer.
bool watcher_connected(const live::LiveStatus& copy, const signaling::ViewerEntry& watcher);

// Sends the frame's commands in order; a closed channel drops them.
void send_frame_commands(const HostApp& app, std::vector<live::LiveCommand> commands);

// "Voltar": drops the live (closing its commands) and the link.
void leave_ended_live(HostApp& app);

}  // namespace cvx::gui
