// CPU cost of each additional connected viewer, as % of one core of the host process, measured
// side by side with 0, 1 and 3 headless Chromium viewers at 1080p30 and 1080p60. The video is a
// clip encoded before measuring, so the figures hold the WebRTC side only (pipelines,
// payloading, SRTP, sockets). "resent": the video packets the viewers' NACKs made the host send
// again while measuring (a busy machine's viewers miss packets on the loopback too).
// "--resends both" measures each stream twice, with the NACK answers and without (no history
// kept), side by side; "off" only without.
//
// "--repeats both" measures each stream with the segments and TOS updates rtpfunnel repeats at every
// switch between sound and picture dropped and passed down the send chain, side by side. "--rounds N"
// measures every mode N times, alternating, and ends with each mode's medians.
// "--stream 1080p60" measures that stream only. Each measurement is announced on stderr as it
// starts ("fanout: measuring 1080p60 yes 3"), so a profiler can be attached for its span.
//
//   build/bench/fanout [seconds per measurement, default 8] [--resends on|off|both]
//                      [--repeats on|off|both] [--rounds N] [--stream NAME]

#include <sys/resource.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser_harness.h"
#include "rtc/peer_connection.h"
#include "test_live.h"

namespace {

using namespace cvx::rtc::testing;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::uint64_t resent = 0;

// % of one core used by this process over `seconds`.
double measure(int seconds, const char* what, int viewers) {
  std::fprintf(stderr, "fanout: measuring %s %d\n", what, viewers);
  const std::uint64_t resent0 = cvx::rtc::nack_counts_in_process().resent;
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  resent += cvx::rtc::nack_counts_in_process().resent - resent0;
  return 100.0 * (cpu_seconds() - cpu0) / wall;
}

struct Row {
  const char* name;
  int fps;
  int kbps;
};

struct Mode {
  bool answer_nacks;
  bool drop_repeats;
};

// "on", "off" or "both" as the switch's values to measure; empty for anything else.
std::vector<bool> switch_values(const std::string& text) {
  if (text == "on") return {true};
  if (text == "off") return {false};
  if (text == "both") return {true, false};
  return {};
}

struct Figures {
  double none, one, three;
  double first() const { return one - none; }
  double each() const { return (three - one) / 2.0; }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// One measurement of `mode` at `row`: 0, 1 and 3 viewers; nothing when a viewer failed.
std::optional<Figures> measure_mode(const Row& row, const Mode& mode, int seconds) {
  TestLive live({.source = {.width = 1920, .height = 1080, .fps = row.fps, .kbps = row.kbps, .replay = true},
                 .answer_nacks = mode.answer_nacks,
                 .drop_repeated_events = mode.drop_repeats});
  if (live.viewer_url().empty()) {
    std::fprintf(stderr, "fanout: no room\n");
    return std::nullopt;
  }
  // The clip is encoded before it plays: wait for it, so the first figure holds no encoding.
  for (int i = 0; i < 600 && !live.source_playing(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string what = fmt::format("{} {} {}", row.name, mode.answer_nacks ? "yes" : "no",
                                       mode.drop_repeats ? "dropped" : "passed");
  Figures f{};
  f.none = measure(seconds, what.c_str(), 0);
  {
    Viewers viewers(live.viewer_url(), 1, "um", 1'000'000, seconds + 60);
    if (!viewers.wait_frames(0, 60)) {
      std::fprintf(stderr, "fanout: %s: the viewer did not decode 60 frames\n", row.name);
      return std::nullopt;
    }
    f.one = measure(seconds, what.c_str(), 1);
  }
  {
    Viewers viewers(live.viewer_url(), 3, "tres", 1'000'000, seconds + 90);
    for (int i = 0; i < 3; ++i) {
      if (!viewers.wait_frames(i, 60)) {
        std::fprintf(stderr, "fanout: %s: viewer %d of 3 did not decode 60 frames\n", row.name, i + 1);
        return std::nullopt;
      }
    }
    f.three = measure(seconds, what.c_str(), 3);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 8;
  int rounds = 1;
  std::vector<bool> resend_modes = {true};
  std::vector<bool> repeat_modes = {true};
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--resends" || arg == "--repeats") && i + 1 < argc) {
      std::vector<bool> values = switch_values(argv[++i]);
      if (values.empty()) {
        std::fprintf(stderr, "fanout: %s takes on, off or both\n", arg.c_str());
        return 2;
      }
      (arg == "--resends" ? resend_modes : repeat_modes) = std::move(values);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--stream" && i + 1 < argc) {
      only = argv[++i];
    } else {
      seconds = std::max(2, std::atoi(arg.c_str()));
    }
  }
  if (!browser_tools_available()) {
    std::fprintf(stderr, "fanout: node, tools/node_modules or /usr/bin/chromium missing\n");
    return 2;
  }
  std::vector<Mode> modes;
  for (const bool answer_nacks : resend_modes)
    for (const bool drop_repeats : repeat_modes) modes.push_back({answer_nacks, drop_repeats});
  std::printf("%-10s %7s %8s %8s %8s %8s %14s %14s %8s\n", "stream", "answers", "repeats", "0 (%)", "1 (%)",
              "3 (%)", "1st viewer", "per viewer 1-3", "resent");
  for (const Row row : {Row{"1080p30", 30, 4000}, Row{"1080p60", 60, 8000}}) {
    if (!only.empty() && only != row.name) continue;
    std::vector<std::vector<Figures>> measured(modes.size());
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t m = 0; m < modes.size(); ++m) {
        resent = 0;
        const std::optional<Figures> f = measure_mode(row, modes[m], seconds);
        if (!f) {
          // A busy machine's viewer may not keep up: the round counts without this mode.
          std::printf("%-10s %7s %8s  a viewer failed: not counted\n", row.name,
                      modes[m].answer_nacks ? "yes" : "no", modes[m].drop_repeats ? "dropped" : "passed");
          continue;
        }
        measured[m].push_back(*f);
        std::printf("%-10s %7s %8s %8.1f %8.1f %8.1f %13.2f%% %13.2f%% %8llu\n", row.name,
                    modes[m].answer_nacks ? "yes" : "no", modes[m].drop_repeats ? "dropped" : "passed",
                    f->none, f->one, f->three, f->first(), f->each(),
                    static_cast<unsigned long long>(resent));
        std::fflush(stdout);
      }
    }
    if (rounds == 1) continue;
    for (std::size_t m = 0; m < modes.size(); ++m) {
      if (measured[m].empty()) continue;
      std::vector<double> none, one, three, first, each;
      for (const Figures& f : measured[m]) {
        none.push_back(f.none);
        one.push_back(f.one);
        three.push_back(f.three);
        first.push_back(f.first());
        each.push_back(f.each());
      }
      std::printf("%-10s %7s %8s %8.1f %8.1f %8.1f %13.2f%% %13.2f%% %8s  median of %d\n", row.name,
                  modes[m].answer_nacks ? "yes" : "no", modes[m].drop_repeats ? "dropped" : "passed",
                  median(none), median(one), median(three), median(first), median(each), "",
                  static_cast<int>(measured[m].size()));
    }
  }
  std::printf("target: under 5%% of a core per viewer at 1080p30\n");
  return 0;
}
