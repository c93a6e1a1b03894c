// Glass to glass: the time from a change on the screen to the frame showing it, decoded in a
// headless Chromium viewer. A private 1920x1080 Xvfb shows a time code (the wall clock in ms,
// as 32 black and white blocks) that this program repaints every 2 ms; the live broadcasts the
// monitor through the community server stand-in; the viewer page decodes the code of every
// presented frame. Median and 95th percentile at 30 and 60 fps, on a static desktop and with a
// band of scrolling text, and the frames the video thread sent per 10 s at 60 fps.
//
// Where the time goes, per run: "recv", "expect" and "shown" are the medians of the code's age
// when the frame's last packet reached the viewer, when the viewer expected to display it and when
// the frame went to the compositor (so "recv" is the host plus loopback, "shown" - "recv" the viewer
// up to the compositor, and "median" - "shown" the compositor up to the page's callback); "held" is
// the median of "median" - "recv" per frame. "jitbuf", "target", "min", "asm", "decode" and "proc"
// are the viewer's own means per frame (getStats: jitter buffer delay, its target and minimum,
// assembly time of frames of several packets, decode time, processing delay); "tgt0" and "tgt1"
// are the target's means over the window's first and last two seconds (how it moves over a run).
//
// "--stamps both" runs each case twice, the video stamped at its nominal frame rate and on the
// frames' own time line ("durations", "instants": only that one); "--playout LIST" runs it with
// each playout delay named ("held": none, the viewer holds frames for its own delay target; "now":
// 0 to 0, shown at once; "sync": the program's own, 75 to 200 ms while sound flows, which lets the
// viewer hold the picture for it, 0 to 0 without (these lives have no sound); or "MIN-MAX" in ms,
// with sound), side by side in one run. "--stream both" runs the
// stream as it was before lip sync (stamped when the writers received the samples, shown at once)
// beside the stream as it is.
//
// Under packet loss ("--loss 0,0.5,2,5": percentages, each run in turn): from 3 s after the viewer
// opens, an iptables rule drops that share of all UDP packets on the loopback (both directions).
// Over the measured 10 s: the viewer's freezes and their total time, the NACKs and PLIs it sent,
// the video packets it counted lost (after the resends), and the packets the host resent, those
// it did not have any more ("unkn") and those over its caps ("capped").
// Loss needs a network namespace holding only the loopback (`unshare -n`): the program refuses
// to touch any other network. "--resends both" runs each rate twice, answering the viewer's NACKs
// and not ("--resends off": only not), side by side in one run.
// Arguments: an optional frame rate and content ("60 busy") to run just those; --loss LIST;
// --resends on|off|both; --stamps durations|instants|both; --playout held|now|sync|MIN-MAX,...;
// --stream old|new|both.

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browser_harness.h"
#include "choice.h"
#include "core/json.h"
#include "live/live_thread.h"
#include "platform/video_platform.h"
#include "rtc/peer_connection.h"
#include "support/private_xvfb.h"

// Last: Xlib defines macros (None, Status, …) that clash with names in the headers above.
#include <X11/Xlib.h>

using namespace cvx;
using namespace std::chrono_literals;
using bench::choice;

namespace {

// A private 1920x1080 screen, so the painted time code is the only thing on it.
class PrivateScreen : public test::PrivateXvfb {
 public:
  PrivateScreen() : test::PrivateXvfb("1920x1080x24") {}
};

// Repaints the time code (and, when busy, moves a band of text) until stopped.
class Painter {
 public:
  Painter(const std::string& display, bool busy) : busy_(busy) {
    thread_ = std::thread([this, display] { run(display); });
  }
  ~Painter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run(const std::string& name) {
    Display* d = XOpenDisplay(name.c_str());
    if (!d) return;
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, 0x303030);
    XFillRectangle(d, root, gc, 0, 0, 1920, 1080);
    int scroll = 0;
    auto last_scroll = std::chrono::steady_clock::now();
    while (!stop_) {
      const auto ms = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count() %
                                                 2147483648LL);
      for (int i = 0; i < 32; ++i) {
        XSetForeground(d, gc, (ms >> (31 - i)) & 1 ? 0xFFFFFF : 0x000000);
        XFillRectangle(d, root, gc, i * 24, 0, 24, 24);
      }
      if (busy_ && std::chrono::steady_clock::now() - last_scroll >= 16ms) {
        last_scroll = std::chrono::steady_clock::now();
        scroll = (scroll + 4) % 1920;
        XSetForeground(d, gc, 0x202060);
        XFillRectangle(d, root, gc, 0, 300, 1920, 480);
        XSetForeground(d, gc, 0xF0F0F0);
        for (int line = 0; line < 30; ++line) {
          const std::string text = fmt::format(
              "linha {:02} · texto rolando pela tela para ocupar o codificador com conteúdo que muda a cada "
              "quadro ",
              line);
          XDrawString(d, root, gc, 1920 - scroll - (line * 37) % 400, 316 + line * 16, text.c_str(),
                      static_cast<int>(text.size()));
        }
      }
      XFlush(d);
      std::this_thread::sleep_for(2ms);
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
  }
  bool busy_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// Drops `percent` % of the UDP packets that reach the loopback, until dropped.
class DropRule {
 public:
  explicit DropRule(double percent)
      : rule_(fmt::format("INPUT -p udp -m statistic --mode random --probability {:.4f} -j DROP",
                          percent / 100)) {
    active_ = std::system(("iptables -w -A " + rule_).c_str()) == 0;
  }
  ~DropRule() {
    if (active_) (void)std::system(("iptables -w -D " + rule_).c_str());
  }
  bool active() const { return active_; }

 private:
  std::string rule_;
  bool active_ = false;
};

// True when this network namespace holds nothing but the loopback (/proc/net/dev lists this
// namespace's interfaces; /sys may still show the host's).
bool only_loopback() {
  std::ifstream in("/proc/net/dev");
  std::string line;
  int interfaces = 0;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto name = line.substr(0, colon);
    if (name.find_first_not_of(' ') == std::string::npos) continue;
    if (name.substr(name.find_first_not_of(' ')) != "lo") return false;
    ++interfaces;
  }
  return interfaces == 1;
}

// A number of the viewer's JSON lines, integer or not.
std::optional<double> number(const core::json::Value& v) {
  if (const auto* i = v.as_integer()) return (i->negative ? -1.0 : 1.0) * static_cast<double>(i->magnitude);
  if (const auto* r = std::get_if<core::json::Real>(&v.data)) return r->value;
  return std::nullopt;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

struct Figures {
  double median = 0, p95 = 0, viewer_fps = 0, sent_per_10s = 0;
  std::size_t samples = 0;
  // Where the time went, medians of the code's age at each point: the frame's last packet
  // received, the frame handed to the compositor; and the receiver's means per frame.
  double received = 0, expected = 0, presented = 0, held = 0, jitter_buffer = 0, jitter_target = 0,
         jitter_minimum = 0, assembly = 0, decode = 0, processing = 0, target_first = 0, target_last = 0;
  // Over the measured window: the viewer's counters, and what the host resent.
  double freezes = 0, freeze_ms = 0, nacks = 0, plis = 0, lost = 0, resent = 0, unknown = 0, capped = 0,
         decoded_fps = 0;
  bool loss_applied = true;
};

// The viewer's running counters (getStats), first and last of the measured window.
struct Counters {
  std::map<std::string, double> first, last;
  void add(const core::json::Value& counters) {
    if (!counters.as_object()) return;
    for (const auto& [name, value] : *counters.as_object()) {
      if (auto x = number(value)) {
        first.try_emplace(name, *x);
        last[name] = *x;
      }
    }
  }
  double delta(const std::string& name) const {
    auto f = first.find(name), l = last.find(name);
    return f == first.end() || l == last.end() ? 0.0 : l->second - f->second;
  }
};

// How the stream is sent in one run.
struct StreamMode {
  rtc::SampleTiming timing = rtc::SampleTiming::Instants;
  std::optional<rtc::PlayoutDelays> playout = rtc::kPlayoutDelays;
  rtc::SampleClock clock = rtc::SampleClock::Capture;
};

Figures measure(rtc::testing::CommunityServer& server, std::uint32_t fps, bool busy,
                const std::string& display, double loss_percent, bool answer_nacks, const StreamMode& mode) {
  Painter painter(display, busy);
  live::LiveParams params{.source = media::CaptureSource{media::CaptureSource::Monitor{0}}};
  params.fps = fps;
  params.max_height = 1080;
  params.bitrate_kbps = 8000;
  params.access = live::ServerAccess{live::ServerAccess::Link{server.ws_url(), std::nullopt}};
  params.audio = false;
  params.auto_admit = true;
  live::LiveTuning tuning;
  tuning.rtc.loopback_only = true;
  tuning.rtc.answer_nacks = answer_nacks;
  tuning.rtc.video_timing = mode.timing;
  tuning.rtc.playout_delay = mode.playout;
  tuning.rtc.sample_clock = mode.clock;
  auto status = std::make_shared<live::SharedLiveStatus>();
  auto commands =
      live::start_live(std::move(params), status, live::RepaintCallback([] {}), std::move(tuning));
  std::string url;
  for (int i = 0; i < 1500 && url.empty(); ++i) {
    url = status->snapshot().viewer_url;
    std::this_thread::sleep_for(20ms);
  }
  Figures out;
  if (url.empty()) {
    fmt::print(stderr, "the live opened no room within 30 s\n");
    return out;
  }
  std::vector<double> delays, received, expected, presented, held, jitter, jitter_target, jitter_minimum,
      assembly, decode, processing, viewer_fps, sent_fps;
  // The target's per-interval means with the time they came, for its first and last seconds.
  std::vector<std::pair<std::chrono::steady_clock::time_point, double>> targets;
  Counters counters;
  std::optional<rtc::NackCounts> answered_before;
  rtc::NackCounts answered_after;
  std::optional<std::chrono::steady_clock::time_point> window_start;
  std::chrono::steady_clock::time_point window_end;
  std::optional<DropRule> drop;
  {
    rtc::testing::ChildProcess viewer(
        {"node", rtc::testing::source_dir() + "/bench/glass_to_glass_viewer.js", url}, true, true);
    // Seven seconds to settle, then ten measured, from the viewer's first report (a busy machine
    // may take many seconds to start Chromium).
    std::optional<std::chrono::steady_clock::time_point> start;
    while (auto line = viewer.read_line()) {
      if (!start) start = std::chrono::steady_clock::now();
      const auto elapsed = std::chrono::steady_clock::now() - *start;
      if (loss_percent > 0 && !drop && elapsed > 3s) {
        drop.emplace(loss_percent);
        out.loss_applied = drop->active();
      }
      if (elapsed > 17s) break;
      if (elapsed < 7s) continue;
      if (!answered_before) answered_before = rtc::nack_counts_in_process();
      answered_after = rtc::nack_counts_in_process();
      if (!window_start) window_start = std::chrono::steady_clock::now();
      window_end = std::chrono::steady_clock::now();
      auto value = core::json::parse(*line);
      if (!value || !value->as_object()) continue;
      for (const auto& [key, v] : *value->as_object()) {
        auto into = key == "delays"      ? &delays
                    : key == "received"  ? &received
                    : key == "expected"  ? &expected
                    : key == "presented" ? &presented
                    : key == "held"      ? &held
                                         : nullptr;
        if (into && v.as_array()) {
          for (const auto& d : *v.as_array())
            if (auto x = number(d)) into->push_back(*x);
        }
        if (key == "receiver" && v.as_object()) {
          for (const auto& [name, figure] : *v.as_object()) {
            auto x = number(figure);
            if (!x) continue;
            if (name == "jitter") jitter.push_back(*x);
            if (name == "target") {
              jitter_target.push_back(*x);
              targets.emplace_back(std::chrono::steady_clock::now(), *x);
            }
            if (name == "minimum") jitter_minimum.push_back(*x);
            if (name == "assembly") assembly.push_back(*x);
            if (name == "decode") decode.push_back(*x);
            if (name == "processing") processing.push_back(*x);
          }
        }
        if (key == "fps") {
          if (auto x = number(v)) viewer_fps.push_back(*x);
        }
        if (key == "counters") counters.add(v);
      }
      sent_fps.push_back(status->snapshot().video.fps);
    }
  }
  drop.reset();
  if (!window_start) fmt::print(stderr, "the viewer ended before the measured window\n");
  commands.send(live::LiveCommand{live::LiveCommand::End{}});
  for (int i = 0; i < 1500 && !std::holds_alternative<live::LivePhase::Ended>(status->snapshot().phase.value);
       ++i)
    std::this_thread::sleep_for(20ms);
  if (!delays.empty()) {
    std::sort(delays.begin(), delays.end());
    out.median = delays[delays.size() / 2];
    out.p95 = delays[std::min(delays.size() - 1, delays.size() * 95 / 100)];
  }
  out.samples = delays.size();
  out.received = median(received);
  out.expected = median(expected);
  out.presented = median(presented);
  out.held = median(held);
  out.jitter_buffer = mean(jitter);
  out.jitter_target = mean(jitter_target);
  out.jitter_minimum = mean(jitter_minimum);
  out.assembly = mean(assembly);
  if (window_start) {
    std::vector<double> first, last;
    for (const auto& [at, target] : targets) {
      if (at - *window_start < 2s) first.push_back(target);
      if (window_end - at < 2s) last.push_back(target);
    }
    out.target_first = mean(first);
    out.target_last = mean(last);
  }
  out.decode = mean(decode);
  out.processing = mean(processing);
  out.viewer_fps = mean(viewer_fps);
  out.sent_per_10s = mean(sent_fps) * 10.0;
  out.freezes = counters.delta("freezeCount");
  out.freeze_ms = counters.delta("totalFreezesDuration") * 1000.0;
  out.nacks = counters.delta("nackCount");
  out.plis = counters.delta("pliCount");
  out.lost = counters.delta("packetsLost");
  const rtc::NackCounts before = answered_before.value_or(answered_after);
  out.resent = static_cast<double>(answered_after.resent - before.resent);
  out.unknown = static_cast<double>(answered_after.unknown - before.unknown);
  out.capped = static_cast<double>(answered_after.over_limit - before.over_limit);
  if (window_start && window_end > *window_start) {
    out.decoded_fps =
        counters.delta("framesDecoded") / std::chrono::duration<double>(window_end - *window_start).count();
  }
  return out;
}

// The stream modes of --stamps and --playout: every stamping with every playout, in that order.
std::vector<StreamMode> stream_modes(const std::vector<rtc::SampleTiming>& timings,
                                     const std::vector<std::optional<rtc::PlayoutDelays>>& playouts) {
  std::vector<StreamMode> out;
  for (rtc::SampleTiming timing : timings)
    for (const auto& playout : playouts) out.push_back({timing, playout});
  return out;
}

// "held,now,sync,75-200": the playout delays of --playout ("MIN-MAX": with sound; without, 0 to 0).
std::optional<std::vector<std::optional<rtc::PlayoutDelays>>> playout_list(const std::string& list) {
  std::vector<std::optional<rtc::PlayoutDelays>> out;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string item = list.substr(at, comma - at);
    at = comma + 1;
    if (item == "held") {
      out.emplace_back();
    } else if (item == "now") {
      out.emplace_back(rtc::PlayoutDelays{{0, 0}, {0, 0}});
    } else if (item == "sync") {
      out.emplace_back(rtc::kPlayoutDelays);
    } else if (unsigned least = 0, most = 0; std::sscanf(item.c_str(), "%u-%u", &least, &most) == 2) {
      out.emplace_back(
          rtc::PlayoutDelays{{static_cast<std::uint16_t>(least), static_cast<std::uint16_t>(most)},
                             rtc::kPlayoutDelays.without_sound});
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The playout column: "held" (the viewer's own delay target), or the least and most delay with
// sound (the bench's lives have none: they get the delay without).
std::string playout_name(const std::optional<rtc::PlayoutDelays>& playout) {
  return playout ? fmt::format("{}-{}", playout->with_sound.min_ms, playout->with_sound.max_ms)
                 : std::string("held");
}

}  // namespace

int main(int argc, char** argv) {
  // Optional: one frame rate and one content ("static" or "busy") instead of all four runs, and
  // the loss rates to run each at.
  std::vector<std::string> positional;
  std::vector<double> losses = {0.0};
  std::vector<bool> resend_modes = {true};
  std::vector<rtc::SampleTiming> timings = {rtc::SampleTiming::Instants};
  std::vector<std::optional<rtc::PlayoutDelays>> playouts = {rtc::kPlayoutDelays};
  std::optional<std::vector<StreamMode>> streams;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--loss" && i + 1 < argc) {
      losses.clear();
      std::string list = argv[++i];
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        losses.push_back(std::strtod(list.substr(at, comma - at).c_str(), nullptr));
        at = comma + 1;
      }
    } else if (arg == "--resends" && i + 1 < argc) {
      const std::string mode = argv[++i];
      if (mode == "on") {
        resend_modes = {true};
      } else if (mode == "off") {
        resend_modes = {false};
      } else if (mode == "both") {
        resend_modes = {true, false};
      } else {
        fmt::print(stderr, "--resends takes on, off or both\n");
        return 1;
      }
    } else if (arg == "--stamps" && i + 1 < argc) {
      auto chosen = choice(argv[++i], "durations", rtc::SampleTiming::Durations, "instants",
                           rtc::SampleTiming::Instants);
      if (!chosen) {
        fmt::print(stderr, "--stamps takes durations, instants or both\n");
        return 1;
      }
      timings = *chosen;
    } else if (arg == "--playout" && i + 1 < argc) {
      auto chosen = playout_list(argv[++i]);
      if (!chosen) {
        fmt::print(stderr, "--playout takes a list of held, now, sync or MIN-MAX (ms)\n");
        return 1;
      }
      playouts = *chosen;
    } else if (arg == "--stream" && i + 1 < argc) {
      streams = choice(argv[++i], "old",
                       StreamMode{rtc::SampleTiming::Instants, rtc::PlayoutDelays{{0, 0}, {0, 0}},
                                  rtc::SampleClock::Writer},
                       "new", StreamMode{});
      if (!streams) {
        fmt::print(stderr, "--stream takes old, new or both\n");
        return 1;
      }
    } else {
      positional.push_back(arg);
    }
  }
  std::vector<std::pair<bool, StreamMode>> modes;
  for (bool answer_nacks : resend_modes)
    for (const StreamMode& mode : streams.value_or(stream_modes(timings, playouts)))
      modes.emplace_back(answer_nacks, mode);
  const std::string only_fps = positional.size() > 0 ? positional[0] : "";
  const std::string only_content = positional.size() > 1 ? positional[1] : "";
  const bool lossy = std::any_of(losses.begin(), losses.end(), [](double l) { return l > 0; });
  if (lossy && !only_loopback()) {
    fmt::print(stderr, "--loss changes iptables: run it in a namespace of its own (unshare -n)\n");
    return 1;
  }
  if (!rtc::testing::browser_tools_available()) {
    fmt::print(stderr, "node, the tools' packages or Chromium are missing\n");
    return 1;
  }
  PrivateScreen screen;
  if (screen.name().empty()) {
    fmt::print(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", screen.name().c_str(), 1);
  platform::prepare_video_platform();
  rtc::testing::CommunityServer server("{}");
  // One row per run; the header's two lines name the columns and their units.
  constexpr const char* kRow =
      "{:>4} {:>7} {:>5} {:>6} {:>9} {:>6} {:>6} {:>7} {:>6} {:>7} {:>6} | {:>6} {:>6} {:>6} {:>6} | {:>6} "
      "{:>6} {:>6} {:>6} {:>6} {:>6} {:>6} {:>6} | {:>7} {:>7} {:>5} {:>4} {:>6} {:>6} {:>5} {:>6}\n";
  fmt::print(fmt::runtime(kRow), "fps", "content", "loss", "resend", "stream", "median", "p95", "samples",
             "viewer", "decoded", "sent", "recv", "expect", "shown", "held", "jitbuf", "target", "tgt0",
             "tgt1", "min", "asm", "decode", "proc", "freezes", "frozen", "nacks", "plis", "lost", "resent",
             "unkn", "capped");
  fmt::print(fmt::runtime(kRow), "", "", "%", "", "", "ms", "ms", "", "fps", "fps", "/10 s", "ms", "ms", "ms",
             "ms", "ms", "ms", "ms", "ms", "ms", "ms", "ms", "ms", "", "ms", "", "", "pkts", "pkts", "pkts",
             "pkts");
  for (bool busy : {false, true}) {
    for (std::uint32_t fps : {30u, 60u}) {
      if (!only_fps.empty() && only_fps != std::to_string(fps)) continue;
      if (!only_content.empty() && only_content != (busy ? "busy" : "static")) continue;
      for (double loss : losses) {
        for (const auto& [answer_nacks, mode] : modes) {
          const auto f = measure(server, fps, busy, screen.name(), loss, answer_nacks, mode);
          if (!f.loss_applied) {
            fmt::print(stderr, "iptables refused the drop rule\n");
            return 1;
          }
          fmt::print(fmt::runtime(kRow), fps, busy ? "busy" : "static", fmt::format("{:.1f}", loss),
                     answer_nacks ? "yes" : "no",
                     fmt::format("{}/{}", mode.timing == rtc::SampleTiming::Instants ? "inst" : "dur",
                                 playout_name(mode.playout)),
                     fmt::format("{:.1f}", f.median), fmt::format("{:.1f}", f.p95), f.samples,
                     fmt::format("{:.1f}", f.viewer_fps), fmt::format("{:.1f}", f.decoded_fps),
                     fmt::format("{:.0f}", f.sent_per_10s), fmt::format("{:.1f}", f.received),
                     fmt::format("{:.1f}", f.expected), fmt::format("{:.1f}", f.presented),
                     fmt::format("{:.1f}", f.held), fmt::format("{:.1f}", f.jitter_buffer),
                     fmt::format("{:.1f}", f.jitter_target), fmt::format("{:.1f}", f.target_first),
                     fmt::format("{:.1f}", f.target_last), fmt::format("{:.1f}", f.jitter_minimum),
                     fmt::format("{:.1f}", f.assembly), fmt::format("{:.1f}", f.decode),
                     fmt::format("{:.1f}", f.processing), fmt::format("{:.0f}", f.freezes),
                     fmt::format("{:.0f}", f.freeze_ms), fmt::format("{:.0f}", f.nacks),
                     fmt::format("{:.0f}", f.plis), fmt::format("{:.0f}", f.lost),
                     fmt::format("{:.0f}", f.resent), fmt::format("{:.0f}", f.unknown),
                     fmt::format("{:.0f}", f.capped));
          std::fflush(stdout);
        }
      }
    }
  }
  return 0;
}
