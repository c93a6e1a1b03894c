#include "live/live_session.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/link.h"
#include "core/channel_asio.h"
#include "core/exception_text.h"
#include "live/live_event.h"
#include "live/media_control.h"
#include "live/signaling_connection.h"
#include "rtc/connect_peer.h"
#include "rtc/media_writers.h"
#include "rtc/signal_delivery.h"
#include "signaling/room.h"

namespace cvx::live {
namespace {

namespace asio = boost::asio;
using signaling::ClientMessage;
using signaling::RoomAction;
using signaling::RoomState;
using signaling::ServerMessage;
using signaling::ViewerEntry;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The end text of End, and of a live that the program's ending stopped before its event loop.
constexpr std::string_view kLiveEnded = "live encerrada";

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Sleeps `duration`, or less when `stop` is requested meanwhile (from any thread): the timer and
// the stop feed one channel, so nothing needs cancelling on the runtime's two workers.
asio::awaitable<void> pause_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) {
  auto [wake, woken] = core::make_bounded_channel<std::monostate>(1);
  std::stop_callback on_stop(stop, [&wake] { (void)wake.try_send(std::monostate{}); });
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  timer.async_wait([wake](boost::system::error_code ec) {
    if (!ec) (void)wake.try_send(std::monostate{});
  });
  co_await core::wait_ready(woken);
}

// The blocking wake call, as a task of the blocking pool.
asio::awaitable<WakeResult> call_bot(std::string wake_url, std::string token,
                                     std::chrono::milliseconds timeout, std::stop_token stop) {
  co_return request_host_token(wake_url, token, timeout, std::move(stop));
}

struct Address {
  std::string ws_url;
  std::optional<std::string> link_token;
};

// Wakes the server through the bot until it hands out a host token. The stop cuts the call and
// the pause after it short; the caller looks at the stop before the outcome.
asio::awaitable<core::Result<Address>> wake_server(const ServerAccess::App& app, SharedLiveStatus& status,
                                                   const RepaintCallback& repaint,
                                                   const LiveContext& context) {
  int failures = 0;
  std::optional<std::string> host_token;
  for (int attempt = 1; attempt <= kWakeAttempts && !host_token && !context.stop.stop_requested();
       ++attempt) {
    WakeResult answer;
    try {
      answer = co_await asio::co_spawn(
          context.blocking, call_bot(app.wake_url, app.token, context.tuning.wake_timeout, context.stop),
          asio::use_awaitable);
    } catch (...) {
      co_return core::fail(core::exception_text(std::current_exception()));
    }
    if (context.stop.stop_requested()) break;
    std::optional<core::Failure> ending;
    std::visit(Overloaded{
                   [&](WakeResult::Ready& ready) { host_token = std::move(ready.host_token); },
                   [&](WakeResult::Starting&) {
                     update_live_status(status, repaint,
                                        [](LiveStatus& s) { s.phase = LivePhase{LivePhase::Waking{}}; });
                   },
                   [&](WakeResult::Unauthorized& refused) {
                     // No repaint: the live's end follows at once and repaints.
                     std::lock_guard lock(status.mutex);
                     status.status.unauthorized = true;
                     ending = core::Failure{std::move(refused.text), {}};
                   },
                   [&](WakeResult::Forbidden& refused) {
                     ending = core::Failure{std::move(refused.text), {}};
                   },
                   [&](WakeResult::Failed&) {
                     if (++failures >= kWakeFailureLimit) {
                       ending = core::Failure{"não consegui falar com o bot (sem internet?)", {}};
                     }
                   },
               },
               answer.value);
    if (ending) co_return std::unexpected(std::move(*ending));
    if (host_token) break;
    co_await pause_unless_stopped(context.tuning.wake_interval, context.stop);
  }
  if (!host_token) co_return core::fail("o servidor não ligou a tempo; tente de novo");
  auto link = app::resolve_server_link(app.site);
  if (!link) co_return std::unexpected(std::move(link.error()));
  co_return Address{std::move(link->ws_url), std::move(host_token)};
}

class Session {
 public:
  Session(LiveParams params, std::shared_ptr<SharedLiveStatus> status, RepaintCallback repaint,
          core::Receiver<LiveCommand> commands, LiveContext context)
      : params_(std::move(params)),
        status_(std::move(status)),
        repaint_(std::move(repaint)),
        commands_(std::move(commands)),
        context_(std::move(context)),
        random_(std::random_device{}()) {
    params_.fps = media::usable_fps(params_.fps);
    auto_admit_ = params_.auto_admit;
  }

  asio::awaitable<core::Result<std::string>> run() {
    executor_ = co_await asio::this_coro::executor;

    // The program's ending, which reaches no command before the event loop, ends the live as End
    // does, whatever the wake or the opening it cut short gave.
    const std::stop_token& ending = context_.stop;
    Address address;
    if (const auto* app = std::get_if<ServerAccess::App>(&params_.access.value)) {
      auto woken = co_await wake_server(*app, *status_, repaint_, context_);
      if (ending.stop_requested()) co_return std::string(kLiveEnded);
      if (!woken) co_return std::unexpected(std::move(woken.error()));
      address = std::move(*woken);
    } else {
      const auto& link = std::get<ServerAccess::Link>(params_.access.value);
      address = Address{link.ws_url, link.token};
    }

    update_live_status(*status_, repaint_,
                       [](LiveStatus& s) { s.phase = LivePhase{LivePhase::Connecting{}}; });
    auto connection = co_await open_signaling(address.ws_url, {}, ending);
    if (ending.stop_requested()) co_return std::string(kLiveEnded);
    if (!connection)
      co_return std::unexpected(std::move(connection.error()).wrapped("não consegui conectar no servidor"));
    read_half_ = std::move(connection->read_half);

    core::Result<std::string> outcome = core::fail("erro desconhecido");
    try {
      outcome = co_await set_up_and_run(std::move(connection->write_half), address);
    } catch (...) {
      // A fatal error: the live ends with its text, but only after the shutdown below.
      outcome = core::fail(core::exception_text(std::current_exception()));
    }
    shut_down();
    co_return outcome;
  }

 private:
  asio::awaitable<core::Result<std::string>> set_up_and_run(SignalingWriteHalf write_half,
                                                            const Address& address) {
    set_up(std::move(write_half));
    if (!outgoing_.send(
            ClientMessage{ClientMessage::CreateRoom{std::nullopt, address.link_token, params_.sfu, true}})) {
      co_return core::fail("a fila de mensagens ao servidor fechou");
    }
    co_return co_await event_loop();
  }

  void set_up(SignalingWriteHalf write_half) {
    auto [outgoing, outgoing_receiver] = core::make_unbounded_channel<ClientMessage>();
    outgoing_ = std::move(outgoing);
    asio::co_spawn(executor_, run_signaling_writer(std::move(write_half), std::move(outgoing_receiver)),
                   asio::detached);

    rtc::PeerStateCallback peer_state = [status = status_, repaint = repaint_](const std::string& id,
                                                                               bool up) {
      log_peer_state(*status, repaint, id, up);
    };

    auto [video_frames, video_receiver] =
        core::make_bounded_channel<media::EncodedVideoFrame>(media::kVideoFrameChannelCapacity);
    auto [audio_packets, audio_receiver] =
        core::make_bounded_channel<media::OpusPacket>(media::kOpusPacketChannelCapacity);

    VideoStatusCallback video_status = [status = status_, repaint = repaint_](media::VideoStatus video) {
      store_video_status(*status, repaint, std::move(video));
    };

    auto [window_closed, window_closed_receiver] = core::make_unbounded_channel<WindowClosed>();
    window_closed_ = std::move(window_closed_receiver);

    media_.emplace(media::VideoConfig{params_.source, params_.gpu, params_.fps, params_.max_height,
                                      std::min(params_.bitrate_kbps, kMaxKbps), params_.game_hook});
    media_->video_frames = std::move(video_frames);
    media_->video_status = std::move(video_status);
    media_->audio_packets = std::move(audio_packets);
    media_->status = status_;
    media_->repaint = repaint_;
    media_->window_closed = std::move(window_closed);
    media_->sound->on = params_.audio;
    media_->ports = context_.tuning.media;
    media_->blocking = context_.blocking;

    rtc::KeyframeCallback keyframe = [slot = media_->video_control] { request_keyframe(*slot); };

    hub_ = rtc::new_rtc_hub(executor_, outgoing_, std::move(keyframe), std::move(peer_state), params_.fps,
                            context_.tuning.rtc);

    asio::co_spawn(executor_, rtc::run_video_writer(hub_, std::move(video_receiver)), asio::detached);
    asio::co_spawn(executor_, rtc::run_audio_writer(hub_, std::move(audio_receiver)), asio::detached);
  }

  asio::awaitable<std::string> event_loop() {
    for (;;) {
      LiveEvent event = co_await select_live_event(read_half_, window_closed_, commands_, random_);
      if (auto* socket = std::get_if<LiveEvent::Socket>(&event.value)) {
        if (auto ending = handle_socket_item(std::move(socket->item))) co_return std::move(*ending);
      } else if (const auto* window = std::get_if<LiveEvent::Window>(&event.value)) {
        co_return co_await close_room(std::string(source_closed_text(window->closed)));
      } else {
        auto& command = std::get<LiveEvent::Command>(event.value).command;
        if (!command || std::holds_alternative<LiveCommand::End>(command->value)) {
          co_return co_await close_room(std::string(kLiveEnded));
        }
        handle_command(std::move(*command));
      }
    }
  }

  asio::awaitable<std::string> close_room(std::string end_text) {
    outgoing_.send(ClientMessage{ClientMessage::CloseRoom{}});
    co_await sleep_for(context_.tuning.close_delay);
    co_return end_text;
  }

  std::optional<std::string> handle_socket_item(SignalingItem item) {
    return std::visit(Overloaded{
                          [&](SignalingItem::Text& text) -> std::optional<std::string> {
                            auto message = signaling::parse_server_message(text.text);
                            if (!message) return std::nullopt;  // not a message we know: dropped
                            return handle_message(std::move(*message));
                          },
                          [](SignalingItem::Closed&) -> std::optional<std::string> {
                            return "o servidor fechou a conexão";
                          },
                          [](SignalingItem::EndOfStream&) -> std::optional<std::string> {
                            return "o servidor fechou a conexão";
                          },
                          [](SignalingItem::ReadError& error) -> std::optional<std::string> {
                            return connection_lost_text(error.message);
                          },
                      },
                      item.value);
  }

  std::optional<std::string> handle_message(ServerMessage message) {
    for (RoomAction& action : apply_server_message(room_, std::move(message))) carry_out(std::move(action));
    if (auto_admit_) auto_admit();
    update_live_status(*status_, repaint_, [&](LiveStatus& s) {
      apply_room_lists(s, list_watchers(room_), list_pending(room_), room_.sfu);
    });
    return std::exchange(end_text_, std::nullopt);
  }

  void carry_out(RoomAction action) {
    std::visit(Overloaded{
                   [&](RoomAction::RoomReady& ready) {
                     rtc::set_ice_servers(*hub_, ready.ice_servers);
                     update_live_status(*status_, repaint_, [&](LiveStatus& s) {
                       apply_room_ready(s, ready.viewer_url, ready.host_name, ready.sfu, ready.app_access);
                     });
                     if (!video_started_) {
                       video_started_ = true;
                       restart_video(*media_, media_->config);
                       choose_audio_source(*media_, audio_on(*media_));
                       asio::co_spawn(
                           executor_,
                           run_sound_watch(sound_watch(*media_), context_.tuning.sound_check_timer(
                                                                     context_.tuning.sound_check_interval)),
                           asio::detached);
                     }
                   },
                   [&](RoomAction::Connect& connect) {
                     asio::co_spawn(executor_, run_peer_task(std::move(connect.peer_id), hub_, status_),
                                    asio::detached);
                   },
                   [&](RoomAction::Disconnect& disconnect) { rtc::close_peer(*hub_, disconnect.peer_id); },
                   [&](RoomAction::CloseAll&) { rtc::close_all_peers(*hub_); },
                   [&](RoomAction::Deliver& deliver) {
                     rtc::spawn_signal_delivery(hub_, std::move(deliver.peer_id), std::move(deliver.data),
                                                [status = status_](std::string line) {
                                                  // Shows with the window's next frame.
                                                  std::lock_guard lock(status->mutex);
                                                  push_event_log(status->status, std::move(line));
                                                });
                   },
                   [&](RoomAction::SetBitrate& bitrate) {
                     const std::uint32_t kbps = std::min(bitrate.kbps, kMaxKbps);
                     media_->config.kbps = kbps;
                     send_video_command(*media_, media::VideoCommand::kSetBitrate, kbps);
                   },
                   [&](RoomAction::Fatal& fatal) { end_text_ = end_reason_text(fatal.text); },
                   [&](RoomAction::Log& log) {
                     {
                       std::lock_guard lock(status_->mutex);
                       push_event_log(status_->status, std::move(log.text));
                     }
                     repaint_();
                   },
               },
               action.value);
  }

  void auto_admit() {
    for (const ViewerEntry& entry : list_pending(room_)) {
      if (auto_admitted_.insert(entry.id).second) {
        outgoing_.send(ClientMessage{ClientMessage::Admit{entry.id}});
      }
    }
  }

  void handle_command(LiveCommand command) {
    std::visit(
        Overloaded{
            [&](LiveCommand::Admit& c) { outgoing_.send(ClientMessage{ClientMessage::Admit{c.viewer_id}}); },
            [&](LiveCommand::Deny& c) { outgoing_.send(ClientMessage{ClientMessage::Deny{c.viewer_id}}); },
            [&](LiveCommand::Kick& c) { outgoing_.send(ClientMessage{ClientMessage::Kick{c.viewer_id}}); },
            [&](LiveCommand::Lock& c) {
              update_live_status(*status_, repaint_, [&](LiveStatus& s) { s.locked = c.locked; });
              outgoing_.send(ClientMessage{ClientMessage::LockRoom{c.locked}});
            },
            [&](LiveCommand::SetVideo& c) {
              media::VideoConfig config = std::move(c.config);
              config.fps = media::usable_fps(config.fps);
              const bool source_changed = config.source != media_->config.source;
              rtc::set_video_frame_rate(*hub_, config.fps);
              config.kbps = media_->config.kbps;
              restart_video(*media_, std::move(config));
              if (source_changed && audio_on(*media_)) choose_audio_source(*media_, true);
            },
            [&](LiveCommand::SetAudio& c) { choose_audio_source(*media_, c.on); },
            [&](LiveCommand::SetSfu& c) { outgoing_.send(ClientMessage{ClientMessage::SetSfu{c.on}}); },
            [&](LiveCommand::SetAutoAdmit& c) {
              auto_admit_ = c.on;
              if (auto_admit_) auto_admit();
            },
            [](LiveCommand::End&) {},  // handled by the event loop
        },
        command.value);
  }

  void shut_down() {
    if (media_) {
      send_video_command(*media_, media::VideoCommand::kStop, 0);
      stop_audio(*media_);
      // Bounded: a thread stuck in the sound system is left to the program's ending, which names it.
      (void)wait_for_audio_threads(*media_, kSoundEndLimit);
    }
    // Pipelines down now, before the runtime their callbacks post to goes away.
    if (hub_) rtc::shutdown_rtc_hub(*hub_);
    update_live_status(*status_, repaint_, [](LiveStatus& s) { s.connected.clear(); });
    room_ = RoomState{};
    auto_admitted_.clear();
    hub_.reset();
    media_.reset();
    window_closed_.close();
    outgoing_.reset();
    read_half_.close();
    commands_.close();
    status_.reset();
    repaint_ = RepaintCallback{};
  }

  LiveParams params_;
  std::shared_ptr<SharedLiveStatus> status_;
  RepaintCallback repaint_;
  core::Receiver<LiveCommand> commands_;
  LiveContext context_;
  std::mt19937 random_;
  asio::any_io_executor executor_;

  core::Receiver<SignalingItem> read_half_;
  core::UnboundedSender<ClientMessage> outgoing_;
  std::optional<MediaControl> media_;
  std::shared_ptr<rtc::RtcHub> hub_;
  core::Receiver<WindowClosed> window_closed_;
  bool video_started_ = false;
  bool auto_admit_ = false;
  std::set<std::string> auto_admitted_;
  RoomState room_;
  std::optional<std::string> end_text_;
};

}  // namespace

asio::awaitable<core::Result<std::string>> run_live_session(LiveParams params,
                                                            std::shared_ptr<SharedLiveStatus> status,
                                                            RepaintCallback repaint,
                                                            core::Receiver<LiveCommand> commands,
                                                            LiveContext context) {
  Session session(std::move(params), std::move(status), std::move(repaint), std::move(commands),
                  std::move(context));
  co_return co_await session.run();
}

asio::awaitable<void> run_peer_task(std::string peer_id, std::shared_ptr<rtc::RtcHub> hub,
                                    std::shared_ptr<SharedLiveStatus> status) {
  auto result = co_await rtc::connect_peer(hub, peer_id);
  if (!result) {
    // No repaint: the line shows with the window's next frame.
    std::lock_guard lock(status->mutex);
    push_event_log(status->status,
                   fmt::format("conexão com {} falhou: {}", peer_id, result.error().with_causes()));
  }
}

}  // namespace cvx::live
