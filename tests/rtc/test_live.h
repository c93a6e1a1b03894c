#pragma once

// A live reduced to what the WebRTC side needs, for the end-to-end tests and the fan-out bench:
// the stand-in's signaling socket, a runtime of two threads, the hub, both writers and a source.
// It speaks through the program's own message reader and writer and follows its room reducer.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "browser_harness.h"
#include "rtc/connect_peer.h"
#include "rtc/media_writers.h"
#include "rtc/rtc_hub.h"
#include "rtc/signal_delivery.h"
#include "signaling/messages.h"
#include "signaling/room.h"

namespace cvx::rtc::testing {

struct TestLiveOptions {
  bool relay = false;
  // Leaves the keyframe request that follows each connection unanswered.
  bool ignore_connection_keyframes = false;
  MediaSourceOptions source;
  bool answer_nacks = true;
  bool drop_repeated_events = true;
};

namespace asio = boost::asio;
using namespace std::chrono_literals;
using signaling::ClientMessage;
using signaling::RoomAction;
using signaling::SignalData;

class TestLive {
 public:
  explicit TestLive(const TestLiveOptions& options)
      : ignore_connection_keyframes_(options.ignore_connection_keyframes),
        server_(R"({"loopbackOnly": true})"),
        host_(server_.port()) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    auto [out_tx, out_rx] = core::make_unbounded_channel<ClientMessage>();
    outgoing_ = std::move(out_rx);
    to_server_ = out_tx;
    auto [video_tx, video_rx] = core::make_bounded_channel<media::EncodedVideoFrame>(8);
    auto [audio_tx, audio_rx] = core::make_bounded_channel<media::OpusPacket>(50);
    source_ = std::make_unique<MediaSource>(std::move(video_tx), std::move(audio_tx), options.source);
    hub_ = new_rtc_hub(
        io_.get_executor(), std::move(out_tx),
        [this] {
          ++keyframe_requests_;
          // The request that follows a connection report comes from it; the option leaves it
          // unanswered so that only the viewer's own picture loss indication gets a keyframe.
          if (ignore_connection_keyframes_ && swallow_next_.exchange(false)) return;
          ++answered_keyframe_requests_;
          source_->request_keyframe();
        },
        [this](const std::string& id, bool connected) {
          if (connected) swallow_next_ = true;
          std::lock_guard lock(mutex_);
          states_.emplace_back(id, connected);
        },
        30,
        RtcOptions{.loopback_only = true,
                   .answer_nacks = options.answer_nacks,
                   .drop_repeated_events = options.drop_repeated_events});
    asio::co_spawn(io_, run_video_writer(hub_, std::move(video_rx)), asio::detached);
    asio::co_spawn(io_, run_audio_writer(hub_, std::move(audio_rx)), asio::detached);
    forwarder_ = std::thread([this] { forward_outgoing(); });
    host_.on_frame([this](const std::string& frame) { handle(frame); });
    to_server_.send(
        ClientMessage{ClientMessage::CreateRoom{std::nullopt, std::nullopt, options.relay, true}});
    std::unique_lock lock(mutex_);
    room_ready_.wait_for(lock, 20s, [this] { return !viewer_url_.empty(); });
  }

  ~TestLive() {
    host_.on_frame(nullptr);
    shutdown_rtc_hub(*hub_);
    source_.reset();
    stop_ = true;
    forwarder_.join();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  std::string viewer_url() {
    std::lock_guard lock(mutex_);
    return viewer_url_;
  }
  RtcHub& hub() { return *hub_; }
  bool source_playing() const { return source_ && source_->playing(); }
  int keyframe_requests() const { return keyframe_requests_.load(); }
  int answered_keyframe_requests() const { return answered_keyframe_requests_.load(); }
  std::vector<std::pair<std::string, bool>> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::vector<ClientMessage::Signal> signals() {
    std::lock_guard lock(mutex_);
    return signals_;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void connect(std::string id) {
    asio::co_spawn(io_, connect_peer(hub_, std::move(id)), [this](std::exception_ptr, core::Result<void> r) {
      if (!r) add_line("conexão falhou: " + r.error().with_causes());
    });
  }
  // Waits until `done` holds for the recorded peer states.
  bool wait_states(const std::function<bool(const std::vector<std::pair<std::string, bool>>&)>& done) {
    for (int i = 0; i < 200; ++i) {
      if (done(states())) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  // The session's part, on the socket's thread: the program's own reader and room reducer decide;
  // every viewer is admitted, as with automatic admission.
  void handle(const std::string& frame) {
    auto message = signaling::parse_server_message(frame);
    if (!message) {
      add_line("mensagem ilegível do servidor: " + frame);
      return;
    }
    for (RoomAction& action : signaling::apply_server_message(room_, std::move(*message)))
      carry_out(std::move(action));
    for (const signaling::ViewerEntry& entry : signaling::list_pending(room_)) {
      if (admitted_.insert(entry.id).second) to_server_.send(ClientMessage{ClientMessage::Admit{entry.id}});
    }
  }

  // What the session does with each action, without the status, the window and the encoder.
  void carry_out(RoomAction action) {
    if (auto* ready = std::get_if<RoomAction::RoomReady>(&action.value)) {
      set_ice_servers(*hub_, ready->ice_servers);
      std::lock_guard lock(mutex_);
      viewer_url_ = ready->viewer_url;
      room_ready_.notify_all();
    } else if (auto* connect_action = std::get_if<RoomAction::Connect>(&action.value)) {
      connect(std::move(connect_action->peer_id));
    } else if (auto* disconnect = std::get_if<RoomAction::Disconnect>(&action.value)) {
      close_peer(*hub_, disconnect->peer_id);
    } else if (std::holds_alternative<RoomAction::CloseAll>(action.value)) {
      close_all_peers(*hub_);
    } else if (auto* deliver = std::get_if<RoomAction::Deliver>(&action.value)) {
      spawn_signal_delivery(hub_, std::move(deliver->peer_id), std::move(deliver->data),
                            [this](std::string line) { add_line(std::move(line)); });
    } else if (auto* fatal = std::get_if<RoomAction::Fatal>(&action.value)) {
      add_line("a sala terminou: " + fatal->text);
    }
    // SetBitrate has no encoder to reach here, and Log lines are the window's.
  }

  void add_line(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }

  void forward_outgoing() {
    while (!stop_) {
      auto message = outgoing_.receive_for(100ms);
      if (!message) continue;
      if (auto* signal = std::get_if<ClientMessage::Signal>(&message->value)) {
        std::lock_guard lock(mutex_);
        signals_.push_back(*signal);
      }
      host_.send(signaling::serialize_client_message(*message));
    }
  }

  const bool ignore_connection_keyframes_;
  std::atomic<bool> swallow_next_{false};
  std::atomic<int> answered_keyframe_requests_{0};
  CommunityServer server_;
  HostSocket host_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
  core::Receiver<ClientMessage> outgoing_;
  core::UnboundedSender<ClientMessage> to_server_;
  std::shared_ptr<RtcHub> hub_;
  std::unique_ptr<MediaSource> source_;
  std::thread forwarder_;
  std::atomic<bool> stop_{false};
  std::atomic<int> keyframe_requests_{0};
  // The socket's thread alone touches these two.
  signaling::RoomState room_;
  std::set<std::string> admitted_;
  std::mutex mutex_;
  std::condition_variable room_ready_;
  std::string viewer_url_;
  std::vector<std::pair<std::string, bool>> states_;
  std::vector<ClientMessage::Signal> signals_;
  std::vector<std::string> lines_;
};

}  // namespace cvx::rtc::testing
