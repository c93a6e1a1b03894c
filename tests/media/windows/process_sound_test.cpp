// The audio thread on the system's own sound port (WASAPI process loopback). Where the system has
// process loopback (Windows 10 2004 and later), 20 ms Opus packets arrive on the wall-clock grid
// even from a process that plays nothing; where it has none (Wine, older Windows), the thread ends
// with the text that names the Windows it needs, once, and never hangs.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/audio.h"
#include "platform/audio_capture.h"
#include "windows_video.h"

namespace cvx::media {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> errors;
  int packets = 0;
};

TEST(ProcessSound, ThisProcessTreeGivesPacketsOrTheActivationsFailureText) {
  for (AudioMode mode : {AudioMode::IncludeProcessTree, AudioMode::ExcludeProcessTree}) {
    auto outcome = std::make_shared<Outcome>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    AudioCaptureConfig config;
    config.mode = mode;
    config.pid = GetCurrentProcessId();
    config.stop = stop;
    config.packet_sink = [outcome](OpusPacket packet) {
      std::lock_guard lock(outcome->mutex);
      if (!packet.bytes.empty()) ++outcome->packets;
      outcome->changed.notify_all();
    };
    config.error_sink = [outcome](std::string text) {
      std::lock_guard lock(outcome->mutex);
      outcome->errors.push_back(std::move(text));
      outcome->changed.notify_all();
    };
    std::thread thread([config]() mutable { run_process_audio_capture(std::move(config)); });

    {
      // The activation's own wait is 5 s; the rest is room for a loaded machine.
      std::unique_lock lock(outcome->mutex);
      outcome->changed.wait_for(lock, 60s,
                                [&] { return !outcome->errors.empty() || outcome->packets >= 10; });
    }
    stop->store(true);
    thread.join();

    std::lock_guard lock(outcome->mutex);
    if (outcome->errors.empty()) {
      EXPECT_GE(outcome->packets, 10) << "neither packets nor a failure";
      continue;
    }
    ASSERT_EQ(outcome->errors.size(), 1u);
    const std::string& text = outcome->errors.front();
    const bool activation_text = text.starts_with("ativação da captura de som: ") ||
                                 text.starts_with(
                                     "captura de som por processo (precisa do Windows 10 2004 ou "
                                     "mais novo): ") ||
                                 text.starts_with("o Windows não respondeu à captura de som: ");
    EXPECT_TRUE(activation_text) << text;
    if (test::running_under_wine()) {
      // Wine's Windows 10 is build 18362, older than per-process loopback: the thread says so
      // before it activates anything.
      EXPECT_EQ(text,
                "captura de som por processo (precisa do Windows 10 2004 ou mais novo): "
                "este Windows é a compilação 18362");
      std::printf("under Wine: %s\n", text.c_str());
    }
  }
}

// The port itself, below the audio thread's check of the Windows build: the thread joins the
// scheduler's audio task, and the loopback activation completes (Wine: with "file not found").
TEST(ProcessSound, ThePortSchedulesTheThreadAndCompletesTheActivation) {
  auto sound = platform::make_audio_platform();
  auto scope = sound->init_thread();
  ASSERT_TRUE(scope) << scope.error().error.text;
  auto scheduled = sound->schedule_audio_thread();
  EXPECT_TRUE(scheduled) << scheduled.error().error.text;

  auto outcome = std::make_shared<Outcome>();
  auto activation =
      sound->activate({GetCurrentProcessId(), platform::LoopbackMode::IncludeTargetProcessTree}, [outcome] {
        std::lock_guard lock(outcome->mutex);
        ++outcome->packets;  // counts completions here
        outcome->changed.notify_all();
      });
  ASSERT_TRUE(activation) << activation.error().error.text;
  ASSERT_TRUE(*activation);
  {
    std::unique_lock lock(outcome->mutex);
    ASSERT_TRUE(outcome->changed.wait_for(lock, 60s, [&] { return outcome->packets > 0; }));
  }
  auto result = (*activation)->result();
  if (test::running_under_wine()) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, platform::AudioStage::ActivationResult);
    EXPECT_EQ(static_cast<std::uint32_t>(result.error().error.code), 0x80070002u);
  } else {
    EXPECT_TRUE(result && *result) << (result ? "no interface" : result.error().error.text);
  }
}

}  // namespace
}  // namespace cvx::media
