// The sound port on WASAPI process loopback: a loopback audio client activated asynchronously on
// the process-loopback virtual device for one process tree (included or excluded), read through
// its event-driven capture client.

#include <windows.h>

#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <objidl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/audio_capture.h"
#include "platform/windows/com_object.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/hresult_error.h"
#include "platform/windows/process_loopback.h"

namespace cvx::platform {

namespace {

using windows::ComPtr;
using windows::hresult_error;

// 200 ms in units of 100 ns.
constexpr REFERENCE_TIME kBufferDuration = 2'000'000;

// The instant of a capture position's performance-counter reading, which WASAPI gives in units of
// 100 ns: as long before now as the counter has moved on since. Nothing for a reading of 0 (no
// position) or one that is not in the last few seconds.
std::optional<Clock::time_point> played_at(UINT64 position_100ns) {
  LARGE_INTEGER counter{}, frequency{};
  if (position_100ns == 0 || !QueryPerformanceCounter(&counter) || !QueryPerformanceFrequency(&frequency) ||
      frequency.QuadPart <= 0) {
    return std::nullopt;
  }
  const auto now = Clock::now();
  const auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
  const auto rate = static_cast<std::uint64_t>(frequency.QuadPart);
  const std::uint64_t now_100ns = ticks / rate * 10'000'000 + ticks % rate * 10'000'000 / rate;
  if (position_100ns > now_100ns || now_100ns - position_100ns > 50'000'000) return std::nullopt;
  return now - std::chrono::duration_cast<Clock::duration>(
                   std::chrono::nanoseconds((now_100ns - position_100ns) * 100));
}

// The completion object of one activation. The system may call it on any of its threads
// (IAgileObject says so), possibly before ActivateAudioInterfaceAsync has returned.
class CompletionHandler final
    : public windows::ComObject<IActivateAudioInterfaceCompletionHandler, IAgileObject> {
 public:
  explicit CompletionHandler(std::function<void()> completed) : completed_(std::move(completed)) {}

  // The result is read by the audio thread through the operation object, not here.
  HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
    std::lock_guard lock(mutex_);
    if (completed_) completed_();
    return S_OK;
  }

 private:
  std::mutex mutex_;
  std::function<void()> completed_;
};

class WasapiLoopbackStream final : public ILoopbackStream {
 public:
  explicit WasapiLoopbackStream(ComPtr<IAudioClient> client) : client_(std::move(client)) {}

  ~WasapiLoopbackStream() override {
    capture_.reset();
    client_.reset();
    if (event_ != nullptr) CloseHandle(event_);
  }

  AudioResult<void> open(const PcmFormat& format) override {
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = format.channels;
    wave.nSamplesPerSec = format.sample_rate;
    wave.wBitsPerSample = format.bits_per_sample;
    wave.nBlockAlign = static_cast<WORD>(format.channels * format.bits_per_sample / 8);
    wave.nAvgBytesPerSec = format.sample_rate * wave.nBlockAlign;
    wave.cbSize = 0;

    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event_ == nullptr)
      return audio_error(AudioStage::Event, hresult_error(HRESULT_FROM_WIN32(GetLastError())));
    HRESULT hr = client_->Initialize(
        AUDCLNT_SHAREMODE_SHARED,
        AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_LOOPBACK,
        kBufferDuration, 0, &wave, nullptr);
    if (FAILED(hr)) return audio_error(AudioStage::ClientInit, hresult_error(hr));
    hr = client_->SetEventHandle(event_);
    if (FAILED(hr)) return audio_error(AudioStage::EventHandle, hresult_error(hr));
    hr = client_->GetService(__uuidof(IAudioCaptureClient), capture_.put_void());
    if (FAILED(hr) || !capture_)
      return audio_error(AudioStage::CaptureService, hresult_error(FAILED(hr) ? hr : E_POINTER));
    return {};
  }

  AudioResult<void> start() override {
    const HRESULT hr = client_->Start();
    if (FAILED(hr)) return audio_error(AudioStage::Start, hresult_error(hr));
    return {};
  }

  WaitOutcome wait(Clock::duration timeout) override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    switch (WaitForSingleObject(event_, static_cast<DWORD>(std::max<long long>(ms, 0)))) {
      case WAIT_OBJECT_0:
        return WaitOutcome::Signalled;
      case WAIT_TIMEOUT:
        return WaitOutcome::TimedOut;
      default:
        return WaitOutcome::Failed;
    }
  }

  AudioResult<std::uint32_t> next_packet_frames() override {
    UINT32 frames = 0;
    const HRESULT hr = capture_->GetNextPacketSize(&frames);
    if (FAILED(hr)) return audio_error(AudioStage::Buffer, hresult_error(hr));
    return frames;
  }

  AudioResult<CaptureBuffer> get_buffer() override {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 position_qpc = 0;  // when the first frame was recorded, in 100 ns of the performance counter
    const HRESULT hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, &position_qpc);
    if (FAILED(hr)) return audio_error(AudioStage::Buffer, hresult_error(hr));
    return CaptureBuffer{reinterpret_cast<const std::int16_t*>(data), frames,
                         (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0, played_at(position_qpc)};
  }

  AudioResult<void> release_buffer(std::uint32_t frames) override {
    const HRESULT hr = capture_->ReleaseBuffer(frames);
    if (FAILED(hr)) return audio_error(AudioStage::Buffer, hresult_error(hr));
    return {};
  }

  void stop() override { client_->Stop(); }

 private:
  ComPtr<IAudioClient> client_;
  ComPtr<IAudioCaptureClient> capture_;
  HANDLE event_ = nullptr;
};

class WasapiActivation final : public IAudioActivation {
 public:
  explicit WasapiActivation(ComPtr<IActivateAudioInterfaceAsyncOperation> operation)
      : operation_(std::move(operation)) {}

  AudioResult<std::unique_ptr<ILoopbackStream>> result() override {
    HRESULT activation = S_OK;
    ComPtr<IUnknown> activated;
    const HRESULT hr = operation_->GetActivateResult(&activation, activated.put());
    if (FAILED(hr)) return audio_error(AudioStage::ActivationQuery, hresult_error(hr));
    if (FAILED(activation)) return audio_error(AudioStage::ActivationResult, hresult_error(activation));
    if (!activated) return std::unique_ptr<ILoopbackStream>();
    HRESULT query = S_OK;
    ComPtr<IAudioClient> client = activated.as<IAudioClient>(&query);
    if (!client)
      return audio_error(AudioStage::ClientInterface, hresult_error(FAILED(query) ? query : E_POINTER));
    return std::make_unique<WasapiLoopbackStream>(std::move(client));
  }

 private:
  ComPtr<IActivateAudioInterfaceAsyncOperation> operation_;
};

class ComApartment final : public IAudioThreadScope {
 public:
  ~ComApartment() override { CoUninitialize(); }
};

// The thread's membership in the multimedia class scheduler's task.
class SchedulerTask final : public IAudioThreadScope {
 public:
  explicit SchedulerTask(HANDLE task) : task_(task) {}
  ~SchedulerTask() override { AvRevertMmThreadCharacteristics(task_); }

 private:
  HANDLE task_;
};

class WasapiPlatform final : public IAudioPlatform {
 public:
  AudioResult<std::unique_ptr<IAudioThreadScope>> init_thread() override {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return audio_error(AudioStage::ThreadInit, hresult_error(hr));
    return std::make_unique<ComApartment>();
  }

  AudioResult<std::unique_ptr<IAudioThreadScope>> schedule_audio_thread() override {
    DWORD task_index = 0;  // 0: a new task
    HANDLE task = AvSetMmThreadCharacteristicsW(L"Audio", &task_index);
    if (task == nullptr)
      return audio_error(AudioStage::Scheduling, hresult_error(HRESULT_FROM_WIN32(GetLastError())));
    return std::make_unique<SchedulerTask>(task);
  }

  AudioResult<std::unique_ptr<IAudioActivation>> activate(const LoopbackParams& params,
                                                          std::function<void()> completed) override {
    windows::AudioClientActivationParams activation{};
    activation.activation_type = windows::kActivationTypeProcessLoopback;
    activation.process_loopback_params.target_process_id = params.target_pid;
    activation.process_loopback_params.process_loopback_mode = static_cast<DWORD>(params.mode);
    PROPVARIANT variant{};
    variant.vt = VT_BLOB;
    variant.blob.cbSize = sizeof(activation);
    variant.blob.pBlobData = reinterpret_cast<BYTE*>(&activation);

    ComPtr<IActivateAudioInterfaceCompletionHandler> handler =
        ComPtr<IActivateAudioInterfaceCompletionHandler>::adopt(new CompletionHandler(std::move(completed)));
    ComPtr<IActivateAudioInterfaceAsyncOperation> operation;
    const HRESULT hr = ActivateAudioInterfaceAsync(windows::kProcessLoopbackDevice, __uuidof(IAudioClient),
                                                   &variant, handler.get(), operation.put());
    if (FAILED(hr)) return audio_error(AudioStage::ActivationCall, hresult_error(hr));
    if (!operation) return std::unique_ptr<IAudioActivation>();
    return std::make_unique<WasapiActivation>(std::move(operation));
  }
};

}  // namespace

std::unique_ptr<IAudioPlatform> make_audio_platform() {
  return std::make_unique<WasapiPlatform>();
}

void name_audio_thread() {
  // SetThreadDescription exists from Windows 10 1607 on; looked up so that older systems start.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set != nullptr) set(GetCurrentThread(), L"audio");
}

}  // namespace cvx::platform
