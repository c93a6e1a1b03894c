#pragma once

// End-to-end pieces for the WebRTC tests: the community server stand-in (tools/), a host
// signaling socket, headless Chromium viewers (tools/viewers), and an x264 test source.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/json.h"
#include "media/media_records.h"
#include "signaling/messages.h"

namespace cvx::rtc::testing {

std::string source_dir();
// Whether node, the tools' packages and Chromium are there.
bool browser_tools_available();

// A child process with optional pipes; terminated (SIGTERM, then SIGKILL) when dropped.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, bool pipe_stdin, bool pipe_stdout);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // One line of its stdout without the line feed; nullopt at the end.
  std::optional<std::string> read_line();
  // Writes `text` and a line feed to its stdin; false once it no longer reads.
  bool write_line(const std::string& text);
  // Waits for the process to end; its exit status.
  int wait();
  void terminate();

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string buffer_;
  bool exited_ = false;
  int status_ = 0;
};

class CommunityServer {
 public:
  explicit CommunityServer(const std::string& config_json);
  int port() const { return port_; }
  std::string ws_url() const;
  // A control request (GET when body is empty); the answer's body.
  std::string control(const std::string& method, const std::string& target, const std::string& body = "");

 private:
  std::string dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// The host's signaling WebSocket: frames in on a reader thread, frames out under a lock.
class HostSocket {
 public:
  explicit HostSocket(int port);
  ~HostSocket();
  void send(const std::string& text);
  // Waits until `pick` accepts a received frame (each frame is offered once); nullopt on time-out.
  std::optional<std::string> wait_for(const std::function<bool(const std::string&)>& pick,
                                      std::chrono::milliseconds timeout);
  // Each received frame, as it arrives, on the socket's thread (set before frames flow).
  void on_frame(std::function<void(const std::string&)> handler);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string string_member(const core::json::Value& object, std::string_view key);

// tools/viewers driver: N Chromium viewers; their last figures once the driver is done.
class Viewers {
 public:
  Viewers(const std::string& watch_url, int count, const std::string& name, int until_frames, int timeout_s);
  // One browser that watches live after live in one tab, as a new viewer (viewer 0) each time.
  explicit Viewers(const std::string& name);
  ~Viewers();
  // One browser only: a new viewer joins on `watch_url` (the one before has left).
  void watch(const std::string& watch_url);
  // One browser only: the viewer unloads its page and is gone; false when the driver does not say
  // so within `limit`. Its figures are forgotten.
  bool leave(std::chrono::milliseconds limit);
  // Waits for the driver's end; true when it reported ok.
  bool wait_done();
  // The last "stats" line of viewer i.
  std::optional<core::json::Value> last_stats(int viewer);
  // Waits until viewer i has decoded at least `frames` frames (false if the driver ended first).
  bool wait_frames(int viewer, std::uint64_t frames);

 private:
  void start(const std::vector<std::string>& arguments, bool commands_on_stdin);

  std::unique_ptr<ChildProcess> process_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::string> last_;
  int left_ = 0;  // viewers gone (one browser only)
  bool done_ = false;
  bool ok_ = false;
};

std::uint64_t uint_member(const core::json::Value& object, std::string_view key);

struct MediaSourceOptions {
  int width = 640;
  int height = 360;
  int fps = 30;
  int kbps = 1500;
  // Encodes a clip of two seconds (starting with a keyframe) up front and sends it in a loop, so the
  // encoder costs nothing while measuring; keyframe requests are then ignored.
  bool replay = false;
};

// A test source: x264 frames (infinite GOP: a keyframe only on request) and Opus packets, paced
// in real time, into the writers' channels.
class MediaSource {
 public:
  MediaSource(core::BoundedSender<media::EncodedVideoFrame> video,
              core::BoundedSender<media::OpusPacket> audio, MediaSourceOptions options);
  ~MediaSource();
  void request_keyframe() { keyframe_.store(true); }
  std::uint64_t keyframes_encoded() const { return keyframes_.load(); }
  // True once frames flow (a replayed clip is encoded first).
  bool playing() const { return playing_.load(); }

 private:
  void run(core::BoundedSender<media::EncodedVideoFrame> video, core::BoundedSender<media::OpusPacket> audio);
  MediaSourceOptions options_;
  std::atomic<bool> keyframe_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> keyframes_{0};
  std::atomic<bool> playing_{false};
  std::thread thread_;
};

}  // namespace cvx::rtc::testing
