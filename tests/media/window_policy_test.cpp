// The window policy as a pure state machine: sequences of once-a-second checks.

#include <gtest/gtest.h>

#include <chrono>

#include "media/window_policy.h"

namespace cvx::media {
namespace {

using namespace std::chrono_literals;
using platform::Clock;

// One once-a-second check: the window state, whether the capture delivered images, the measured
// brightness if any, and the target the policy must return after that check.
struct Check {
  WindowState state;
  bool images;
  std::optional<float> brightness;
  CaptureTarget expected;
};

// Fields in order are fullscreen, foreground and minimized, as the log text checked below shows;
// kBehind is fullscreen but not in front, and kWindowed is in front but not fullscreen.
constexpr WindowState kFront{true, true, false};
constexpr WindowState kBehind{true, false, false};
constexpr WindowState kWindowed{false, true, false};
constexpr WindowState kMinimized{false, false, true};
constexpr auto W = CaptureTarget::Window;
constexpr auto M = CaptureTarget::Monitor;

struct Case {
  const char* name;
  std::vector<Check> checks;
};

TEST(WindowPolicy, TargetsOverSequencesOfChecks) {
  const std::vector<Case> cases = {
      {"dark fullscreen window moves to the monitor at the fourth check",
       {{kFront, true, 0.5f, W}, {kFront, true, 0.5f, W}, {kFront, true, 1.0f, W}, {kFront, true, 0.0f, M}}},
      {"1.5 is bright, so no switch",
       {{kFront, true, 1.5f, W},
        {kFront, true, 1.4f, W},
        {kFront, true, 1.5f, W},
        {kFront, true, 0.f, W},
        {kFront, true, 0.f, W},
        {kFront, true, 0.f, W}}},
      {"a capture that delivers nothing since fullscreen moves too",
       {{kFront, false, {}, W}, {kFront, false, {}, W}, {kFront, false, {}, W}, {kFront, false, {}, M}}},
      {"once images came, a stop in delivery keeps the window",
       {{kFront, true, {}, W},
        {kFront, false, {}, W},
        {kFront, false, {}, W},
        {kFront, false, {}, W},
        {kFront, false, {}, W}}},
      {"never in the foreground: never the monitor",
       {{kBehind, true, 0.f, W},
        {kBehind, false, {}, W},
        {kBehind, false, {}, W},
        {kBehind, false, {}, W},
        {kBehind, false, {}, W}}},
      {"the monitor stays while fullscreen or minimized, leaving fullscreen resets",
       {{kFront, false, {}, W},
        {kFront, false, {}, W},
        {kFront, false, {}, W},
        {kFront, false, {}, M},
        {kBehind, true, 200.f, M},
        {kMinimized, false, {}, M},
        {kFront, true, 200.f, M},
        {kWindowed, true, {}, W},
        {kFront, false, {}, W}}},
      {"bright images for 3 s latch the window capture",
       {{kFront, true, 100.f, W},
        {kFront, true, 100.f, W},
        {kFront, true, 100.f, W},
        {kFront, true, 100.f, W},
        {kFront, true, 0.f, W},
        {kFront, true, 0.f, W},
        {kFront, true, 0.f, W},
        {kFront, true, 0.f, W},
        {kFront, true, 0.f, W}}},
      {"a minimized window keeps its timers",
       {{kFront, true, 0.f, W}, {kMinimized, false, {}, W}, {kFront, true, 0.f, W}, {kFront, true, 0.f, M}}},
  };
  // Each case starts from a default policy, so no timer or latch carries over between cases;
  // SCOPED_TRACE adds the case name to any failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowPolicy policy;
    auto now = Clock::time_point{} + 100s;
    for (std::size_t i = 0; i < c.checks.size(); ++i) {
      const auto& k = c.checks[i];
      // The latch case relies on brightness absent once latched; feed what the loop would.
      auto b = should_probe(policy, k.state, std::nullopt) ? k.brightness : std::optional<float>{};
      // should_probe is false outside fullscreen, so without this line windowed checks would
      // always lose their brightness.
      if (!k.state.fullscreen) b = k.brightness;
      EXPECT_EQ(run_window_policy(policy, k.state, k.images, b, now), k.expected) << "check " << i;
      // Steps of 1.003 s put the fourth check 3.009 s after the first. That is just past the three
      // whole seconds a dark or image-less fullscreen needs before the policy switches to the
      // monitor.
      now += 1s + 3ms;
    }
  }
}

TEST(WindowPolicy, WholeSecondsAndResets) {
  WindowPolicy policy;
  const auto t0 = Clock::time_point{} + 50s;
  run_window_policy(policy, kFront, true, 0.f, t0);
  // The first dark fullscreen check stamps dark_since with its own time.
  EXPECT_EQ(policy.dark_since, t0);
  // 2.999 s later: not three whole seconds.
  EXPECT_EQ(run_window_policy(policy, kFront, true, 0.f, t0 + 2999ms), W);
  // Exactly 3 s after t0 the dark span reaches three whole seconds, and the target moves to the
  // monitor.
  EXPECT_EQ(run_window_policy(policy, kFront, true, 0.f, t0 + 3s), M);
  // Leaving fullscreen resets everything.
  run_window_policy(policy, kWindowed, true, 0.f, t0 + 4s);
  // The policy compares equal to a default one, so every field, the target included, is cleared.
  EXPECT_EQ(policy, WindowPolicy{});
}

TEST(WindowPolicy, ProbeRuleAndLogTexts) {
  WindowPolicy policy;
  // A probe runs only for a fullscreen foreground window with no brightness yet, no latch and the
  // window target; each later call breaks one of these conditions.
  EXPECT_TRUE(should_probe(policy, kFront, std::nullopt));
  EXPECT_FALSE(should_probe(policy, kFront, 3.0f));
  EXPECT_FALSE(should_probe(policy, kWindowed, std::nullopt));
  policy.probe_latch = true;
  EXPECT_FALSE(should_probe(policy, kFront, std::nullopt));
  policy = {};
  policy.target = M;
  EXPECT_FALSE(should_probe(policy, kFront, std::nullopt));

  EXPECT_EQ(format_window_state(kFront),
            "WindowState { fullscreen: true, foreground: true, minimized: false }");
  EXPECT_EQ(format_brightness(std::nullopt), "None");
  // Brightness is printed in its shortest form: 255.0 prints as 255 and 0.1 prints as 0.1.
  EXPECT_EQ(format_brightness(1.25f), "Some(1.25)");
  EXPECT_EQ(format_brightness(0.1f), "Some(0.1)");
  EXPECT_EQ(format_brightness(255.0f), "Some(255)");
  EXPECT_EQ(target_name(M), "Monitor");
  EXPECT_EQ(target_word(W), "janela");
}

}  // namespace
}  // namespace cvx::media
