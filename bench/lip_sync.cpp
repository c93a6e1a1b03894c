// Lip sync: sound and picture together, as a viewer meets them. Once a second the host paints a
// white square on a private 1920x1080 Xvfb and plays a 1 kHz tone burst through a private
// PulseAudio server; the live broadcasts the monitor at 60 fps with its sound through the
// community server stand-in, and a headless Chromium viewer (bench/lip_sync_viewer.js) reports when
// it was to show each flash (requestVideoFrameCallback's expectedDisplayTime) and when each tone
// left its sound output (WebAudio on the received track, mapped with getOutputTimestamp).
//
// The host's instants: a flash counts from the moment the X server has drawn it; a tone from the
// moment the sink played it, found in a recording of the sink's monitor (parec, 5 ms fragments, so
// it may read up to about 5 ms late). The tone's player is no descendant of this program, like a
// game the host plays, so the live's "everything but this program" sound hears it; the flash
// follows the tone's write by the player's own measured delay, so both land close together, and
// what is left between them ("host", tone minus flash) is taken out of every figure.
//
// Per case, over the events from 4 s after the viewer started playing: the offset (sound minus
// picture; median, 10th and 90th percentile), the median of the first 4 s and its worst event
// ("start", "worst"), the picture's and the sound's glass-to-glass (medians), and the receiver's
// figures: the sound's and the picture's jitter buffer (mean delay and target per emitted sample
// or frame), the sound it concealed and the sound it removed to catch up (% of what it played).
//
// The viewer plays its sound on Chromium's own output, which keeps real time; "--viewer-output
// sink" plays it into a PulseAudio sink instead and records that too ("sink": the tone's
// glass-to-glass to the sink, "s.off": its offset): on a busy machine such a sink falls behind
// real time, and the viewer's buffer then grows for that alone.
//
// Arguments: --events N (measured events per case, 24); --fps N (60); --jitter off|on|both (on:
// the media passes a UDP relay that holds each packet 20 ± 10 ms in both directions; both);
// --stream old|new|both (old: stamped when the writers received the samples, sender reports on the
// time of sending, and a playout delay of 0; new); --playout MIN-MAX,... (the new stream once per
// playout delay, its least and most in ms); --viewer-output own|sink; --detail (each event, and the
// sound's buffer at each of the viewer's reports, on standard error).
// Run it in a network namespace of its own: unshare -n bash -c 'ip link set lo up; build/bench/lip_sync'

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "browser_harness.h"
#include "choice.h"
#include "core/json.h"
#include "live/live_thread.h"
#include "media/linux/audio_test_processes.h"
#include "platform/video_platform.h"
#include "support/private_xvfb.h"

// Last: Xlib defines macros (None, Status, …) that clash with names in the headers above.
#include <X11/Xlib.h>

using namespace cvx;
using namespace std::chrono_literals;
using bench::choice;

namespace {

constexpr int kRate = 48000;
constexpr int kFlashSize = 192;
constexpr auto kFlashLit = 150ms;
constexpr auto kToneLength = 100ms;
constexpr double kToneLevel = 16000;
// A tone starts at a loud sample after this much quiet.
constexpr int kQuietFrames = kRate * 3 / 10;
constexpr std::int16_t kLoud = 3000;

double wall_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}
double wall_now() {
  return wall_ms(std::chrono::system_clock::now());
}

// The times of one kind of event, added from one thread and read from another.
class Instants {
 public:
  void add(double at) {
    std::lock_guard lock(mutex_);
    times_.push_back(at);
  }
  std::vector<double> all() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<double> times_;
};

// Paints the flash square on the screen's root window: white while lit, black otherwise.
class FlashSquare {
 public:
  explicit FlashSquare(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    root_ = DefaultRootWindow(display_);
    gc_ = XCreateGC(display_, root_, 0, nullptr);
    XSetForeground(display_, gc_, 0x000000);
    XFillRectangle(display_, root_, gc_, 0, 0, 1920, 1080);
    XSync(display_, False);
  }
  ~FlashSquare() {
    if (!display_) return;
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }
  FlashSquare(const FlashSquare&) = delete;
  FlashSquare& operator=(const FlashSquare&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The wall time once the server has drawn it.
  double paint(bool lit) {
    XSetForeground(display_, gc_, lit ? 0xFFFFFF : 0x000000);
    XFillRectangle(display_, root_, gc_, 0, 0, kFlashSize, kFlashSize);
    XSync(display_, False);
    return wall_now();
  }

 private:
  Display* display_;
  Window root_{};
  GC gc_{};
};

// A child with its standard output on a pipe, ended with SIGTERM when dropped.
class PipedChild {
 public:
  explicit PipedChild(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    fd_ = out[0];
  }
  ~PipedChild() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  int fd() const { return fd_; }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// Finds the tone bursts in a recording of the sink's monitor: the wall time each one was played.
class MonitorRecorder {
 public:
  MonitorRecorder(const std::string& sink, Instants& tones)
      : tones_(tones),
        child_({"parec", "--device=" + sink + ".monitor", "--raw", "--format=s16le", "--rate=48000",
                "--channels=2", "--latency-msec=5"}) {
    if (child_.started()) thread_ = std::thread([this] { run(); });
  }
  ~MonitorRecorder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool started() const { return child_.started(); }

 private:
  void run() {
    std::vector<std::int16_t> buffer(2 * kRate / 50);
    std::size_t quiet = 0;
    while (!stop_) {
      pollfd p{child_.fd(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const auto n = read(child_.fd(), buffer.data(), buffer.size() * sizeof(std::int16_t));
      if (n <= 0) return;
      const double arrived = wall_now();
      const std::size_t frames = static_cast<std::size_t>(n) / 4;
      for (std::size_t i = 0; i < frames; ++i) {
        if (std::abs(buffer[2 * i]) > kLoud) {
          if (quiet >= kQuietFrames) tones_.add(arrived - 1000.0 * static_cast<double>(frames - i) / kRate);
          quiet = 0;
        } else {
          ++quiet;
        }
      }
    }
  }

  Instants& tones_;
  PipedChild child_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The host's sound: a player of its own (pacat, started through a shell that exits at once, so
// it is no descendant of this program) reading raw PCM from a FIFO, which this class keeps fed in
// real time with silence and, on cue, a tone burst.
class TonePlayer {
 public:
  TonePlayer(const test::PrivatePulseServer& pulse) : fifo_(pulse.dir() / "tone.fifo") {
    std::filesystem::remove(fifo_);
    if (mkfifo(fifo_.c_str(), 0600) != 0) return;
    // Held open for reading and writing (Linux allows it on a FIFO), so the player's shell opens its
    // end at once instead of waiting for a writer.
    fd_ = open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    const std::string out = test::run_and_read(
        "pacat --playback --device=cvx_null --raw --format=s16le --rate=48000 --channels=2 "
        "--latency-msec=10 >/dev/null 2>&1 < '" +
        fifo_.string() + "' & echo $!");
    try {
      pid_ = std::stoi(out);
    } catch (...) {
      return;
    }
    // Fed only once the player plays: what is written before stays in the FIFO as a delay.
    if (pulse.wait_for_sink_inputs(1)) thread_ = std::thread([this] { feed(); });
  }
  ~TonePlayer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) kill(pid_, SIGTERM);
    // Gone before the next case counts the sound server's players.
    for (int i = 0; i < 100 && pid_ > 0 && kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    std::filesystem::remove(fifo_);
  }
  bool started() const { return thread_.joinable(); }

  // Starts a burst with the next chunk; the wall time that chunk was written.
  double cue() {
    std::unique_lock lock(mutex_);
    cued_ = true;
    written_.reset();
    changed_.wait(lock, [&] { return written_.has_value() || stop_; });
    return written_.value_or(0);
  }

 private:
  void feed() {
    constexpr int kChunk = kRate / 200;  // 5 ms
    constexpr auto kLead = 15ms;
    std::vector<std::int16_t> chunk(2 * kChunk);
    const auto start = std::chrono::steady_clock::now();
    std::int64_t written = 0;
    std::int64_t tone_left = 0;
    std::int64_t tone_at = 0;
    while (!stop_) {
      const auto due = start + std::chrono::microseconds(written * 1'000'000 / kRate) - kLead;
      std::this_thread::sleep_until(due);
      bool started_tone = false;
      {
        std::lock_guard lock(mutex_);
        if (cued_ && tone_left == 0) {
          cued_ = false;
          tone_left = kRate * kToneLength.count() / 1000;
          tone_at = 0;
          started_tone = true;
        }
      }
      for (int i = 0; i < kChunk; ++i) {
        std::int16_t v = 0;
        if (tone_left > 0) {
          v = static_cast<std::int16_t>(
              kToneLevel * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(tone_at++) / kRate));
          --tone_left;
        }
        chunk[2 * i] = chunk[2 * i + 1] = v;
      }
      if (write(fd_, chunk.data(), chunk.size() * sizeof(std::int16_t)) <= 0) return;
      written += kChunk;
      if (started_tone) {
        std::lock_guard lock(mutex_);
        written_ = wall_now();
        changed_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

  std::filesystem::path fifo_;
  int pid_ = -1;
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cued_ = false;
  std::optional<double> written_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Once a second: a tone, and a flash when the tone should be playing; both instants as the host
// had them.
class Conductor {
 public:
  Conductor(FlashSquare& square, TonePlayer& player, Instants& played_tones)
      : square_(square), player_(player), played_(played_tones) {
    thread_ = std::thread([this] { run(); });
  }
  ~Conductor() {
    stop_ = true;
    thread_.join();
  }
  const Instants& flashes() const { return flashes_; }

 private:
  void run() {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase(0, 16);
    std::vector<double> cues;
    auto next = std::chrono::steady_clock::now() + 1s;
    while (!stop_) {
      std::this_thread::sleep_until(next + std::chrono::milliseconds(phase(random)));
      next += 1s;
      if (stop_) break;
      cues.push_back(player_.cue());
      const double at = cues.back() + player_delay(cues);
      std::this_thread::sleep_until(std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::duration<double, std::milli>(at))));
      flashes_.add(square_.paint(true));
      std::this_thread::sleep_for(kFlashLit);
      square_.paint(false);
    }
  }

  // What the player has taken from a cue to the sink so far (the median over the tones played); a
  // first guess before any.
  double player_delay(const std::vector<double>& cues) const {
    std::vector<double> delays;
    for (double tone : played_.all()) {
      auto cue = std::upper_bound(cues.begin(), cues.end(), tone);
      if (cue != cues.begin() && tone - *(cue - 1) < 1000) delays.push_back(tone - *(cue - 1));
    }
    return delays.empty() ? 30.0 : median(delays);
  }

  FlashSquare& square_;
  TonePlayer& player_;
  const Instants& played_;
  Instants flashes_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

std::optional<double> number(const core::json::Value& v) {
  if (const auto* i = v.as_integer()) return (i->negative ? -1.0 : 1.0) * static_cast<double>(i->magnitude);
  if (const auto* r = std::get_if<core::json::Real>(&v.data)) return r->value;
  return std::nullopt;
}

const core::json::Value* member(const core::json::Value& object, std::string_view key) {
  if (!object.as_object()) return nullptr;
  for (const auto& [name, value] : *object.as_object())
    if (name == key) return &value;
  return nullptr;
}

double number_at(const core::json::Value* object, std::string_view key) {
  const auto* value = object ? member(*object, key) : nullptr;
  return value ? number(*value).value_or(0) : 0;
}

// The receiver's counters at the start and the end of the measured window.
struct Window {
  std::optional<core::json::Value> first, last;
  // A stream's `key` in ms per emitted frame or sample.
  double per_emitted(std::string_view stream, std::string_view key) const {
    if (!first || !last) return NAN;
    const auto* a = member(*first, stream);
    const auto* b = member(*last, stream);
    const double emitted =
        number_at(b, "jitterBufferEmittedCount") - number_at(a, "jitterBufferEmittedCount");
    return emitted > 0 ? 1000.0 * (number_at(b, key) - number_at(a, key)) / emitted : NAN;
  }
  // The sound's `key` in % of the samples played.
  double sound_percent(std::string_view key) const {
    if (!first || !last) return NAN;
    const auto* a = member(*first, "audio");
    const auto* b = member(*last, "audio");
    const double played = number_at(b, "totalSamplesReceived") - number_at(a, "totalSamplesReceived");
    return played > 0 ? 100.0 * (number_at(b, key) - number_at(a, key)) / played : NAN;
  }
};

struct Figures {
  // Per event of the measured window; the offsets of the first 4 s apart.
  std::vector<double> offsets, early_offsets, picture, sound, host, heard, heard_offsets;
  double audio_buffer = NAN, audio_target = NAN, video_buffer = NAN, video_target = NAN, concealed = NAN,
         accelerated = NAN;
};

// The first time in `times` within (after, after + limit), if any.
std::optional<double> first_after(const std::vector<double>& times, double after, double limit) {
  std::optional<double> best;
  for (double t : times)
    if (t > after && t < after + limit && (!best || t < *best)) best = t;
  return best;
}

// What the viewer reported and the host's own instants, all on the wall clock.
struct Timeline {
  std::vector<double> flashes, tones;        // at the host
  std::vector<double> shown, heard, output;  // at the viewer: flashes, tones, tones at its sink
};

// Pairs each host flash with the host's tone of the same event and with what the viewer saw and
// heard of them. `early_from`: when the viewer started; the events of its first 4 s are the start.
void match(const Timeline& t, double early_from, bool detail, Figures& out) {
  for (double flash : t.flashes) {
    if (flash < early_from) continue;
    const auto tone = first_after(t.tones, flash - 300, 600);
    const auto shown = first_after(t.shown, flash, 1000);
    if (!tone || !shown) continue;
    const auto heard = first_after(t.heard, *tone, 1500);
    if (!heard) continue;
    const double picture = *shown - flash, sound = *heard - *tone;
    const auto output = first_after(t.output, *tone, 1500);
    if (detail) {
      fmt::print(stderr, "event at {:6.0f} ms: picture {:6.1f} sound {:6.1f} offset {:6.1f}{}\n",
                 flash - early_from, picture, sound, sound - picture,
                 output ? fmt::format(" at the sink {:6.1f}", *output - *tone) : std::string());
    }
    if (flash < early_from + 4000) {
      out.early_offsets.push_back(sound - picture);
      continue;
    }
    out.offsets.push_back(sound - picture);
    out.picture.push_back(picture);
    out.sound.push_back(sound);
    out.host.push_back(*tone - flash);
    if (output) {
      out.heard.push_back(*output - *tone);
      out.heard_offsets.push_back(*output - *tone - picture);
    }
  }
}

// One interval's sound figures of the viewer's report, for --detail.
void print_sound_interval(const core::json::Value& previous, const core::json::Value& now) {
  const auto* a = member(previous, "audio");
  const auto* b = member(now, "audio");
  const double emitted = number_at(b, "jitterBufferEmittedCount") - number_at(a, "jitterBufferEmittedCount");
  if (emitted <= 0) return;
  auto per_sample = [&](std::string_view key) {
    return 1000.0 * (number_at(b, key) - number_at(a, key)) / emitted;
  };
  fmt::print(
      stderr, "sound: {:6.0f} packets, buffer {:6.1f} ms, target {:6.1f} ms, {:5.0f} samples removed\n",
      number_at(b, "packetsReceived"), per_sample("jitterBufferDelay"), per_sample("jitterBufferTargetDelay"),
      number_at(b, "removedSamplesForAcceleration") - number_at(a, "removedSamplesForAcceleration"));
}

struct Case {
  std::uint32_t fps = 60;
  bool jitter = false;
  bool old_stream = false;
  std::optional<rtc::PlayoutDelay> playout;  // with sound
};

struct Settings {
  std::size_t events = 24;
  bool sink_output = false;  // the viewer plays into a PulseAudio sink, recorded too
  bool detail = false;
};

Figures measure(rtc::testing::CommunityServer& server, const std::string& display,
                const test::PrivatePulseServer& pulse, const Case& c, const Settings& settings) {
  Figures out;
  live::LiveParams params{.source = media::CaptureSource{media::CaptureSource::Monitor{0}}};
  params.fps = c.fps;
  params.max_height = 1080;
  params.bitrate_kbps = 8000;
  params.access = live::ServerAccess{live::ServerAccess::Link{server.ws_url(), std::nullopt}};
  params.audio = true;
  params.auto_admit = true;
  live::LiveTuning tuning;
  tuning.rtc.loopback_only = true;
  if (c.old_stream) {
    tuning.rtc.sample_clock = rtc::SampleClock::Writer;
    tuning.rtc.playout_delay = rtc::PlayoutDelays{{0, 0}, {0, 0}};
  }
  if (c.playout) tuning.rtc.playout_delay = rtc::PlayoutDelays{*c.playout, rtc::kPlayoutDelays.without_sound};
  auto status = std::make_shared<live::SharedLiveStatus>();
  auto commands =
      live::start_live(std::move(params), status, live::RepaintCallback([] {}), std::move(tuning));
  auto end_live = [&] {
    commands.send(live::LiveCommand{live::LiveCommand::End{}});
    for (int i = 0;
         i < 1500 && !std::holds_alternative<live::LivePhase::Ended>(status->snapshot().phase.value); ++i)
      std::this_thread::sleep_for(20ms);
  };
  // On air, with the sound chosen.
  std::string url;
  for (int i = 0; i < 1500 && (url.empty() || status->snapshot().audio_label.empty()); ++i) {
    url = status->snapshot().viewer_url;
    std::this_thread::sleep_for(20ms);
  }
  if (url.empty()) {
    fmt::print(stderr, "the live opened no room within 30 s\n");
    end_live();
    return out;
  }

  Instants host_tones, output_tones;
  MonitorRecorder recorder("cvx_null", host_tones);
  std::optional<MonitorRecorder> output_recorder;
  if (settings.sink_output) output_recorder.emplace("cvx_viewer", output_tones);
  FlashSquare square(display);
  TonePlayer player(pulse);
  if (!recorder.started() || !square.ok() || !player.started()) {
    fmt::print(stderr, "the recorder, the screen or the tone player did not start\n");
    end_live();
    return out;
  }
  Timeline timeline;
  std::optional<double> playing;
  Window window;
  {
    Conductor conductor(square, player, host_tones);
    std::vector<std::string> argv = {"node", rtc::testing::source_dir() + "/bench/lip_sync_viewer.js", url};
    if (c.jitter) argv.insert(argv.end(), {"--jitter", "20,10"});
    if (settings.sink_output) argv.emplace_back("--sink-output");
    rtc::testing::ChildProcess viewer(argv, true, true);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::optional<core::json::Value> last_counters;
    while (auto line = viewer.read_line()) {
      auto value = core::json::parse(*line);
      if (!value) continue;
      if (const auto* error = member(*value, "error"); error && error->as_string()) {
        fmt::print(stderr, "viewer: {}\n", *error->as_string());
      }
      if (!playing) {
        if (const auto* p = member(*value, "playing")) playing = number(*p);
      }
      for (auto [key, into] : {std::pair{"flashes", &timeline.shown}, std::pair{"tones", &timeline.heard}}) {
        const auto* list = member(*value, key);
        if (!list || !list->as_array()) continue;
        for (const auto& item : *list->as_array()) into->push_back(number(item).value_or(NAN));
      }
      const auto* counters = member(*value, "counters");
      if (counters && settings.detail && last_counters) print_sound_interval(*last_counters, *counters);
      if (counters) last_counters = *counters;
      if (playing) {
        const double now = number_at(&*value, "now");
        if (counters && now >= *playing + 4000) {
          if (!window.first) window.first = *counters;
          window.last = *counters;
        }
        if (now > *playing + 4000 + 1000.0 * static_cast<double>(settings.events) + 1500) break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        fmt::print(stderr, "the viewer did not show the events within 120 s\n");
        break;
      }
    }
    timeline.flashes = conductor.flashes().all();
  }
  end_live();
  timeline.tones = host_tones.all();
  timeline.output = output_tones.all();
  if (playing) match(timeline, *playing, settings.detail, out);
  out.audio_buffer = window.per_emitted("audio", "jitterBufferDelay");
  out.audio_target = window.per_emitted("audio", "jitterBufferTargetDelay");
  out.video_buffer = window.per_emitted("video", "jitterBufferDelay");
  out.video_target = window.per_emitted("video", "jitterBufferTargetDelay");
  out.concealed = window.sound_percent("concealedSamples");
  out.accelerated = window.sound_percent("removedSamplesForAcceleration");
  return out;
}

int usage() {
  fmt::print(stderr,
             "usage: lip_sync [--events N] [--fps N] [--jitter off|on|both] [--stream old|new|both]\n"
             "                [--playout MIN-MAX,...] [--viewer-output own|sink] [--detail]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::uint32_t fps = 60;
  std::vector<bool> jitters = {false, true};
  std::vector<bool> streams = {false};
  std::vector<std::optional<rtc::PlayoutDelay>> playouts = {std::nullopt};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--detail") {
      settings.detail = true;
    } else if (!has_value) {
      return usage();
    } else if (arg == "--events") {
      settings.events = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--fps") {
      fps = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--jitter") {
      auto chosen = choice(argv[++i], "off", false, "on", true);
      if (!chosen) return usage();
      jitters = *chosen;
    } else if (arg == "--stream") {
      auto chosen = choice(argv[++i], "new", false, "old", true);
      if (!chosen) return usage();
      streams = *chosen;
    } else if (arg == "--playout") {
      playouts.clear();
      const std::string list = argv[++i];
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        unsigned least = 0, most = 0;
        if (std::sscanf(list.substr(at, comma - at).c_str(), "%u-%u", &least, &most) != 2) return usage();
        playouts.emplace_back(
            rtc::PlayoutDelay{static_cast<std::uint16_t>(least), static_cast<std::uint16_t>(most)});
        at = comma + 1;
      }
    } else if (arg == "--viewer-output") {
      const std::string output = argv[++i];
      if (output != "own" && output != "sink") return usage();
      settings.sink_output = output == "sink";
    } else {
      return usage();
    }
  }
  if (!rtc::testing::browser_tools_available()) {
    fmt::print(stderr, "node, the tools' packages or Chromium are missing\n");
    return 1;
  }
  test::PrivatePulseServer pulse;
  if (!pulse.ready()) {
    fmt::print(stderr, "the private PulseAudio server did not start\n");
    return 1;
  }
  // The viewer's own sound, when it plays into a sink, goes to a sink of its own, out of the host's.
  (void)test::run_and_read("pactl load-module module-null-sink sink_name=cvx_viewer rate=48000 channels=2");
  setenv("PULSE_SINK", "cvx_viewer", 1);
  test::PrivateXvfb screen("1920x1080x24");
  if (screen.name().empty()) {
    fmt::print(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", screen.name().c_str(), 1);
  platform::prepare_video_platform();
  rtc::testing::CommunityServer server("{}");

  constexpr const char* kRow =
      "{:>4} {:>6} {:>6} {:>7} | {:>6} {:>7} {:>6} {:>6} | {:>6} {:>6} | {:>7} {:>6} | {:>6} {:>6} {:>6} "
      "{:>6} "
      "{:>5} {:>5} | {:>6} | {:>6} {:>6}\n";
  fmt::print(fmt::runtime(kRow), "fps", "jitter", "stream", "playout", "events", "offset", "p10", "p90",
             "start", "worst", "picture", "sound", "a.buf", "a.tgt", "v.buf", "v.tgt", "concl", "accel",
             "host", "sink", "s.off");
  fmt::print(fmt::runtime(kRow), "", "ms", "", "ms", "", "ms", "ms", "ms", "ms", "ms", "ms", "ms", "ms", "ms",
             "ms", "ms", "%", "%", "ms", "ms", "ms");
  auto f1 = [](double x) { return std::isnan(x) ? std::string("-") : fmt::format("{:.1f}", x); };
  for (bool jitter : jitters) {
    for (bool old_stream : streams) {
      for (const auto& playout : playouts) {
        const Case c{fps, jitter, old_stream, playout};
        const Figures f = measure(server, screen.name(), pulse, c, settings);
        double worst = NAN;
        for (double o : f.early_offsets)
          if (std::isnan(worst) || std::abs(o) > std::abs(worst)) worst = o;
        const auto delay =
            old_stream ? rtc::PlayoutDelay{0, 0} : playout.value_or(rtc::kPlayoutDelays.with_sound);
        const std::string max = fmt::format("{}-{}", delay.min_ms, delay.max_ms);
        fmt::print(fmt::runtime(kRow), fps, jitter ? "20±10" : "0", old_stream ? "old" : "new", max,
                   f.offsets.size(), f1(median(f.offsets)), f1(percentile(f.offsets, 0.1)),
                   f1(percentile(f.offsets, 0.9)), f1(median(f.early_offsets)), f1(worst),
                   f1(median(f.picture)), f1(median(f.sound)), f1(f.audio_buffer), f1(f.audio_target),
                   f1(f.video_buffer), f1(f.video_target), f1(f.concealed), f1(f.accelerated),
                   f1(median(f.host)), f1(median(f.heard)), f1(median(f.heard_offsets)));
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
