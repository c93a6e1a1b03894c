/*
 * Runs end-to-end media tests by starting helper programs as child processes and talking to them.
 * These are a node signalling server, which writes its port to a file and answers HTTP control
 * requests, and a node driver of browser viewers, whose JSON stdout lines a reader thread turns
 * into stats for each viewer. A WebSocket client runs all socket I/O on one io_context thread and
 * queues incoming frames for test threads that wait on them. A paced source feeds x264 video and
 * Opus audio into bounded channels. ChildProcess underlies both node programs: it owns their pipes
 * and ends the process when destroyed, and state shared between threads sits under each class's
 * mutex and condition variable or in atomics.
 */
#include "browser_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <x264.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

extern char** environ;

namespace cvx::rtc::testing {
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// CVX_SOURCE_DIR takes precedence; otherwise the path is three levels above this file, so
// /src/tests/rtc/browser_harness.cpp gives /src.
std::string source_dir() {
  if (const char* dir = std::getenv("CVX_SOURCE_DIR")) return dir;
  return fs::path(__FILE__).parent_path().parent_path().parent_path().string();
}

// All five checks must pass. Node is probed by running it, so a node that is not on PATH counts as
// missing.
bool browser_tools_available() {
  return fs::exists("/usr/bin/chromium") && fs::exists(source_dir() + "/tools/node_modules/ws") &&
         fs::exists(source_dir() + "/tools/community-server/server.js") &&
         fs::exists(source_dir() + "/tools/viewers/viewers.js") &&
         std::system("node --version >/dev/null 2>&1") == 0;
}

// ---- child processes -------------------------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool pipe_stdin, bool pipe_stdout) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_CLOEXEC keeps the parent's pipe ends out of the child, while the dup2 onto fd 0 gives the
  // child a descriptor without that flag. If pipe2 fails, the child inherits this process's stdin
  // and stdin_fd_ stays -1.
  if (pipe_stdin && pipe2(in, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    stdin_fd_ = in[1];
  }
  if (pipe_stdout && pipe2(out, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    stdout_fd_ = out[0];
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // posix_spawnp searches PATH for args[0]. On failure pid_ is -1, which the destructor, terminate
  // and wait all treat as having no child.
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends of the pipes are closed here, so the parent sees end of file once the child
  // exits, and closing stdin_fd_ gives the child end of input.
  if (in[0] >= 0) close(in[0]);
  if (out[1] >= 0) close(out[1]);
}

// Closes stdin first, which gives the child end of input. It then sends SIGTERM and polls for up
// to 50 × 100 ms = 5 s, and only then sends SIGKILL and reaps the child with a blocking wait.
ChildProcess::~ChildProcess() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        exited_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

// Complete lines already in buffer_ are served first; a 4 KiB read, which blocks, happens only
// when no newline is buffered. At end of file or on a read error the result is nullopt, and any
// trailing text without a newline stays in buffer_.
std::optional<std::string> ChildProcess::read_line() {
  for (;;) {
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (stdout_fd_ < 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool ChildProcess::write_line(const std::string& text) {
  // A child that is gone must fail the write, not end this process.
  static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)sigpipe_ignored;
  const std::string line = text + "\n";
  // Loops because write may accept only part of the line. EINTR retries; any other error, a
  // zero-byte write or a missing pipe gives false.
  for (std::size_t at = 0; at < line.size();) {
    const ssize_t n = stdin_fd_ < 0 ? -1 : ::write(stdin_fd_, line.data() + at, line.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

void ChildProcess::terminate() {
  if (pid_ > 0 && !exited_) kill(pid_, SIGTERM);
}

// Blocks until the child ends and caches the raw waitpid status, which later calls return without
// waiting. With no child, the result is 0.
int ChildProcess::wait() {
  if (pid_ > 0 && !exited_) {
    waitpid(pid_, &status_, 0);
    exited_ = true;
  }
  return status_;
}

// ---- the community server --------------------------------------------------------------------

CommunityServer::CommunityServer(const std::string& config_json) {
  // mkdtemp replaces the X's in place and creates a unique directory, which holds config.json and
  // the port file the server writes.
  char pattern[] = "/tmp/cvx-rtc-XXXXXX";
  dir_ = mkdtemp(pattern);
  std::ofstream(dir_ + "/config.json") << config_json;
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"node", source_dir() + "/tools/community-server/server.js", "--port-file",
                               dir_ + "/port", "--config", dir_ + "/config.json", "--exit-with-stdin"},
      true, false);
  // Polls the port file every 100 ms for up to 300 tries, about 30 s. A missing or half-written
  // file fails the parse and is retried; port_ stays 0 if no port ever appears.
  for (int i = 0; i < 300 && port_ == 0; ++i) {
    std::ifstream in(dir_ + "/port");
    if (!(in >> port_)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string CommunityServer::ws_url() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/ws";
}

// One synchronous HTTP/1.1 exchange on a new connection each call. Any method other than "POST" is
// sent as GET, and connection or read errors throw boost::system::system_error.
std::string CommunityServer::control(const std::string& method, const std::string& target,
                                     const std::string& body) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)));
  beast::http::request<beast::http::string_body> request(
      method == "POST" ? beast::http::verb::post : beast::http::verb::get, target, 11);
  request.set(beast::http::field::host, "127.0.0.1");
  if (!body.empty()) {
    request.set(beast::http::field::content_type, "application/json");
    request.body() = body;
  }
  // Sets Content-Length from the body so the server can tell where a POST body ends.
  request.prepare_payload();
  beast::http::write(socket, request);
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> response;
  beast::http::read(socket, buffer, response);
  return response.body();
}

// ---- the host socket ---------------------------------------------------------------------------

// One thread runs the socket: reads and writes never touch the stream from two threads.
struct HostSocket::Impl {
  asio::io_context io;
  beast::websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;       // io thread only
  std::deque<std::string> outbox;  // io thread only
  bool writing = false;            // io thread only
  // The members from here down are shared with test threads and touched only under mutex.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> frames;
  std::function<void(const std::string&)> handler;
  bool ended = false;
  std::thread runner;

  // Each complete message goes first to the handler, then onto frames, and then the next read is
  // armed. Any read error, including the one caused by the destructor's close, sets ended so
  // waiters stop.
  void read_next() {
    ws.async_read(buffer, [this](boost::system::error_code ec, std::size_t) {
      if (ec) {
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
        return;
      }
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      // The handler is copied under the lock and called without it, so on_frame can replace it at
      // any time without being held up by a running call.
      std::function<void(const std::string&)> h;
      {
        std::lock_guard lock(mutex);
        h = handler;
      }
      if (h) h(text);
      {
        std::lock_guard lock(mutex);
        frames.push_back(std::move(text));
        changed.notify_all();
      }
      read_next();
    });
  }

  // Keeps at most one async_write in flight, as a websocket stream requires, and outbox.front()
  // stays alive until its write completes. On error every queued message is dropped.
  void write_next() {
    if (writing || outbox.empty()) return;
    writing = true;
    ws.async_write(asio::buffer(outbox.front()), [this](boost::system::error_code ec, std::size_t) {
      writing = false;
      outbox.pop_front();
      if (ec) {
        outbox.clear();
        return;
      }
      write_next();
    });
  }
};

// The connection and handshake happen synchronously on the calling thread before the io thread
// starts, so their failures throw from the constructor.
HostSocket::HostSocket(int port) : impl_(std::make_unique<Impl>()) {
  impl_->ws.next_layer().connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
  impl_->ws.text(true);
  impl_->read_next();
  // The raw Impl pointer stays valid because the destructor joins this thread before impl_ is
  // freed.
  impl_->runner = std::thread([impl = impl_.get()] {
    // run() returns once no reads or writes are pending, which happens after the socket closes. An
    // exception ends it silently, and ended is set either way.
    try {
      impl->io.run();
    } catch (...) {
    }
    std::lock_guard lock(impl->mutex);
    impl->ended = true;
    impl->changed.notify_all();
  });
}

// The close is posted so the socket is touched only on the io thread. The pending read then fails,
// no work remains, run() returns and the join completes.
HostSocket::~HostSocket() {
  asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ec;
    impl->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    impl->ws.next_layer().close(ec);
  });
  impl_->runner.join();
}

// Posting lets any thread call send; the text is copied into the posted handler.
void HostSocket::send(const std::string& text) {
  asio::post(impl_->io, [impl = impl_.get(), text] {
    impl->outbox.push_back(text);
    impl->write_next();
  });
}

void HostSocket::on_frame(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

// Consumes frames: each frame that pick rejects is discarded for good. The result is nullopt once
// the socket has ended with nothing left to offer, or at the deadline with no frame queued.
std::optional<std::string> HostSocket::wait_for(const std::function<bool(const std::string&)>& pick,
                                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(impl_->mutex);
  for (;;) {
    while (!impl_->frames.empty()) {
      std::string frame = std::move(impl_->frames.front());
      impl_->frames.pop_front();
      if (pick(frame)) return frame;
    }
    if (impl_->ended) return std::nullopt;
    // If frames arrived just as the deadline passed, the loop offers them once more before giving
    // up.
    if (impl_->changed.wait_until(lock, deadline) == std::cv_status::timeout && impl_->frames.empty()) {
      return std::nullopt;
    }
  }
}

// ---- JSON helpers ---------------------------------------------------------------------------

namespace {

const core::json::Value* member(const core::json::Value& object, std::string_view key) {
  auto found = core::json::find_unique_member(object, key);
  return found ? *found : nullptr;
}

}  // namespace

// A missing member or one that is not a string gives an empty string.
std::string string_member(const core::json::Value& object, std::string_view key) {
  const auto* v = member(object, key);
  const auto* s = v ? v->as_string() : nullptr;
  return s ? *s : std::string();
}

// A missing member, a non-integer or a negative integer gives 0.
std::uint64_t uint_member(const core::json::Value& object, std::string_view key) {
  const auto* v = member(object, key);
  const auto* i = v ? v->as_integer() : nullptr;
  return i && !i->negative ? i->magnitude : 0;
}

// ---- viewers -----------------------------------------------------------------------------------

Viewers::Viewers(const std::string& watch_url, int count, const std::string& name, int until_frames,
                 int timeout_s) {
  start({"--url", watch_url, "--count", std::to_string(count), "--name", name, "--until-frames",
         std::to_string(until_frames), "--timeout", std::to_string(timeout_s)},
        false);
}

Viewers::Viewers(const std::string& name) {
  start({"--series", "--name", name}, true);
}

// Every driver run gets an interval of 250 and loopback 1 ahead of the caller's arguments. Stdout
// is always piped; stdin is piped only for the series mode, where watch and leave write commands.
void Viewers::start(const std::vector<std::string>& arguments, bool commands_on_stdin) {
  std::vector<std::string> argv = {
      "node", source_dir() + "/tools/viewers/viewers.js", "--interval", "250", "--loopback", "1"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process_ = std::make_unique<ChildProcess>(argv, commands_on_stdin, true);
  // Parses each stdout line as JSON, skips lines that do not parse, updates state under mutex_ and
  // wakes waiters. When output ends, done_ is set.
  reader_ = std::thread([this] {
    while (auto line = process_->read_line()) {
      auto value = core::json::parse(*line);
      if (!value) continue;
      const std::string event = string_member(*value, "event");
      std::lock_guard lock(mutex_);
      if (event == "stats") {
        // The raw line is stored under the viewer number minus one: "viewer":1 is key 0, and a
        // missing field gives key -1.
        last_[static_cast<int>(uint_member(*value, "viewer")) - 1] = *line;  // the driver counts from 1
      } else if (event == "left") {
        ++left_;
        // Clearing all stats on a departure means the next viewer, again key 0, starts with no
        // figures.
        last_.clear();
      } else if (event == "done") {
        const auto* members = value->as_object();
        for (const auto& [k, v] : *members) {
          // ok_ takes the value of "ok" only when it is a boolean; otherwise it stays false.
          if (k == "ok" && v.as_bool()) ok_ = *v.as_bool();
        }
      }
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  });
}

// SIGTERM ends the driver, and its closed stdout ends the reader's loop so the join returns. The
// ChildProcess destructor later reaps the process.
Viewers::~Viewers() {
  process_->terminate();
  if (reader_.joinable()) reader_.join();
}

void Viewers::watch(const std::string& watch_url) {
  process_->write_line(watch_url);
}

// left_ is sampled before the command is sent, so only a departure after this call counts. An
// empty line is the leave command, and done_ ends the wait early with a result of false.
bool Viewers::leave(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const int before = left_;
  lock.unlock();
  if (!process_->write_line("")) return false;
  lock.lock();
  return changed_.wait_for(lock, limit, [&] { return left_ > before || done_; }) && left_ > before;
}

// Joining the reader first ensures every line, the "done" one included, is handled before the
// child is reaped and ok_ is read.
bool Viewers::wait_done() {
  if (reader_.joinable()) reader_.join();
  process_->wait();
  std::lock_guard lock(mutex_);
  return ok_;
}

// The stored line is parsed afresh on each call; nullopt if the viewer has reported nothing yet.
std::optional<core::json::Value> Viewers::last_stats(int viewer) {
  std::lock_guard lock(mutex_);
  auto it = last_.find(viewer);
  if (it == last_.end()) return std::nullopt;
  auto value = core::json::parse(it->second);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Re-checks after every notification and has no time limit; it ends only when the count is reached
// or the driver's output ends.
bool Viewers::wait_frames(int viewer, std::uint64_t frames) {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto it = last_.find(viewer);
    if (it != last_.end()) {
      auto value = core::json::parse(it->second);
      if (value && uint_member(*value, "framesDecoded") >= frames) return true;
    }
    if (done_) return false;
    changed_.wait(lock);
  }
}

// ---- media source ------------------------------------------------------------------------------

namespace {

// Wraps one x264 encoder and its input picture. n counts the frames fed in and drives both the
// pattern and the pts.
struct X264 {
  x264_t* encoder = nullptr;
  x264_picture_t picture;
  std::int64_t n = 0;

  X264(const MediaSourceOptions& o, int keyint) {
    x264_param_t param;
    // Repeated headers and Annex B framing give each keyframe its own parameter sets within a
    // self-contained byte stream.
    x264_param_default_preset(&param, "ultrafast", "zerolatency");
    param.i_width = o.width;
    param.i_height = o.height;
    param.i_csp = X264_CSP_I420;
    param.i_fps_num = static_cast<std::uint32_t>(o.fps);
    param.i_fps_den = 1;
    param.i_keyint_max = keyint;
    param.b_repeat_headers = 1;
    param.b_annexb = 1;
    // Replay encodes up front and lets x264 choose its thread count, while live encoding uses a
    // single thread.
    param.i_threads = o.replay ? 0 : 1;
    param.i_log_level = X264_LOG_NONE;
    param.i_level_idc = o.height > 720 ? 42 : 31;
    // ABR with the VBV cap and buffer both set to kbps keeps the rate near the target; for
    // example, 1500 gives 1500 kbit/s with a 1500 kbit buffer.
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = o.kbps;
    param.rc.i_vbv_max_bitrate = o.kbps;
    param.rc.i_vbv_buffer_size = o.kbps;
    x264_param_apply_profile(&param, "baseline");
    // On failure encoder stays null, which run() checks before any encoding.
    encoder = x264_encoder_open(&param);
    x264_picture_alloc(&picture, X264_CSP_I420, o.width, o.height);
  }
  ~X264() {
    x264_picture_clean(&picture);
    if (encoder) x264_encoder_close(encoder);
  }

  // One frame of a moving picture; empty when the encoder held it back.
  media::EncodedVideoFrame encode(const MediaSourceOptions& o, bool keyframe, bool* was_keyframe) {
    // Luma is a diagonal ramp shifted by 4 per frame, and the half-size I420 chroma planes are
    // ramps shifted by n, so consecutive frames differ. The uint8 cast wraps values modulo 256.
    for (int y = 0; y < o.height; ++y) {
      auto* row = picture.img.plane[0] + y * picture.img.i_stride[0];
      for (int x = 0; x < o.width; ++x) row[x] = static_cast<std::uint8_t>(x + y + n * 4);
    }
    for (int p = 1; p < 3; ++p) {
      for (int y = 0; y < o.height / 2; ++y) {
        auto* row = picture.img.plane[p] + y * picture.img.i_stride[p];
        for (int x = 0; x < o.width / 2; ++x)
          row[x] = static_cast<std::uint8_t>(128 + (p == 1 ? x : y) / 4 + n);
      }
    }
    picture.i_pts = n++;
    // n is already incremented, so the first frame (n == 1) is always IDR; later frames are
    // keyframes only on request.
    picture.i_type = keyframe || n == 1 ? X264_TYPE_IDR : X264_TYPE_AUTO;
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    const int size = x264_encoder_encode(encoder, &nals, &count, &picture, &out);
    // x264 may produce no output for an input; the caller then gets an empty frame.
    if (size <= 0) return {};
    *was_keyframe = out.b_keyframe;
    // The NAL payloads from one encode call lie contiguously, so copying size bytes from the first
    // covers them all. The capture time is left for the caller to set.
    return media::EncodedVideoFrame{{nals[0].p_payload, nals[0].p_payload + size}, {}};
  }
};

}  // namespace

MediaSource::MediaSource(core::BoundedSender<media::EncodedVideoFrame> video,
                         core::BoundedSender<media::OpusPacket> audio, MediaSourceOptions options)
    : options_(options) {
  // The senders are moved into the thread, which owns them from then on.
  thread_ = std::thread([this, video = std::move(video), audio = std::move(audio)]() mutable {
    run(std::move(video), std::move(audio));
  });
}

// stop_ is checked once per wakeup, so the join normally waits at most about one frame or audio
// period; during replay's clip encoding it is not checked.
MediaSource::~MediaSource() {
  stop_ = true;
  thread_.join();
}

void MediaSource::run(core::BoundedSender<media::EncodedVideoFrame> video,
                      core::BoundedSender<media::OpusPacket> audio) {
  // At 30 fps this gives 60 frames; in replay it is also the keyframe interval, and otherwise
  // keyframes come only on request.
  const int clip_length = options_.fps * 2;
  X264 x264(options_, options_.replay ? clip_length : X264_KEYINT_MAX_INFINITE);
  if (!x264.encoder) return;
  std::vector<media::EncodedVideoFrame> clip;
  // Encodes until the clip holds clip_length non-empty frames, forcing a keyframe only on the
  // first; frames the encoder held back do not count.
  for (bool key = false; options_.replay && static_cast<int>(clip.size()) < clip_length;) {
    auto frame = x264.encode(options_, clip.empty(), &key);
    if (!frame.bytes.empty()) clip.push_back(std::move(frame));
  }

  // Stereo CELT silence, 20 ms: a valid Opus packet.
  const std::vector<std::uint8_t> silence = {0xFC, 0xFF, 0xFE};
  // At 30 fps this gives 33,333,333 ns.
  const auto frame_period = std::chrono::nanoseconds(1'000'000'000LL / options_.fps);
  const auto audio_period = std::chrono::milliseconds(20);
  const auto start = std::chrono::steady_clock::now();
  auto next_frame = start;
  // Both schedules are absolute and advance by fixed periods from start, so pacing does not drift
  // with loop latency. After a stall, each pass catches up one item per stream.
  auto next_audio = start;
  std::size_t played = 0;
  // Set only after any replay clip is fully encoded.
  playing_ = true;
  while (!stop_) {
    const auto now = std::chrono::steady_clock::now();
    // Each item is captured when it falls due.
    if (now >= next_audio) {
      (void)audio.try_send({silence, next_audio});
      next_audio += audio_period;
    }
    if (now >= next_frame) {
      if (options_.replay) {
        // Copies the clip frame so the clip stays intact, looping with played modulo its size. The
        // timestamp is the scheduled time, not the one it had when encoded.
        media::EncodedVideoFrame frame = clip[played++ % clip.size()];
        frame.captured = next_frame;
        (void)video.try_send(std::move(frame));
      } else {
        bool key = false;
        // exchange clears the request, so each request_keyframe forces at most one keyframe.
        // keyframes_ counts what the encoder reports, the first frame included.
        auto frame = x264.encode(options_, keyframe_.exchange(false), &key);
        frame.captured = next_frame;
        if (key) ++keyframes_;
        if (!frame.bytes.empty()) (void)video.try_send(std::move(frame));
      }
      next_frame += frame_period;
    }
    // Sleeps until whichever item falls due first.
    std::this_thread::sleep_until(std::min(next_frame, next_audio));
  }
}

}  // namespace cvx::rtc::testing
