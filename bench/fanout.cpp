// CPU cost of each additional connected viewer, as % of one core of the host process, measured
// side by side with 0, 1 and 3 headless Chromium viewers at 1080p30 and 1080p60. The video is a
// clip encoded before measuring, so the figures hold the WebRTC side only (pipelines,
// payloading, SRTP, sockets). "resent": the video packets the viewers' NACKs made the host send
// again while measuring (a busy machine's viewers miss packets on the loopback too).
// "--resends both" measures each stream twice, with the NACK answers and without (no history
// kept), side by side; "off" only without.
//
//   build/bench/fanout [seconds per measurement, default 8] [--resends on|off|both]

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
double measure(int seconds) {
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

}  // namespace

int main(int argc, char** argv) {
  int seconds = 8;
  std::vector<bool> resend_modes = {true};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--resends" && i + 1 < argc) {
      const std::string mode = argv[++i];
      if (mode != "on" && mode != "off" && mode != "both") {
        std::fprintf(stderr, "fanout: --resends takes on, off or both\n");
        return 2;
      }
      resend_modes = mode == "on"    ? std::vector<bool>{true}
                     : mode == "off" ? std::vector<bool>{false}
                                     : std::vector<bool>{true, false};
    } else {
      seconds = std::max(2, std::atoi(arg.c_str()));
    }
  }
  if (!browser_tools_available()) {
    std::fprintf(stderr, "fanout: node, tools/node_modules or /usr/bin/chromium missing\n");
    return 2;
  }
  std::printf("%-10s %7s %8s %8s %8s %14s %14s %8s\n", "stream", "answers", "0 (%)", "1 (%)", "3 (%)",
              "1st viewer", "per viewer 1-3", "resent");
  for (const Row row : {Row{"1080p30", 30, 4000}, Row{"1080p60", 60, 8000}}) {
    for (const bool answer_nacks : resend_modes) {
      resent = 0;
      TestLive live(
          {.source = {.width = 1920, .height = 1080, .fps = row.fps, .kbps = row.kbps, .replay = true},
           .answer_nacks = answer_nacks});
      if (live.viewer_url().empty()) {
        std::fprintf(stderr, "fanout: no room\n");
        return 1;
      }
      // The clip is encoded before it plays: wait for it, so the first figure holds no encoding.
      for (int i = 0; i < 600 && !live.source_playing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const double none = measure(seconds);
      double one = 0;
      double three = 0;
      {
        Viewers viewers(live.viewer_url(), 1, "um", 1'000'000, seconds + 60);
        if (!viewers.wait_frames(0, 60)) {
          std::fprintf(stderr, "fanout: %s: the viewer did not decode 60 frames\n", row.name);
          return 1;
        }
        one = measure(seconds);
      }
      {
        Viewers viewers(live.viewer_url(), 3, "tres", 1'000'000, seconds + 90);
        for (int i = 0; i < 3; ++i) {
          if (!viewers.wait_frames(i, 60)) {
            std::fprintf(stderr, "fanout: %s: viewer %d of 3 did not decode 60 frames\n", row.name, i + 1);
            return 1;
          }
        }
        three = measure(seconds);
      }
      std::printf("%-10s %7s %8.1f %8.1f %8.1f %13.2f%% %13.2f%% %8llu\n", row.name,
                  answer_nacks ? "yes" : "no", none, one, three, one - none, (three - one) / 2.0,
                  static_cast<unsigned long long>(resent));
      std::fflush(stdout);
    }
  }
  std::printf("target: under 5%% of a core per viewer at 1080p30\n");
  return 0;
}
