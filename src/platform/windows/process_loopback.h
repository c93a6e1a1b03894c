#pragma once

// The activation parameters of a process-loopback audio client (Windows 10 2004 and later), as
// Windows documents them; mingw-w64's headers do not have them. The layout is the system's:
// a 4-byte activation type followed by the loopback parameters, 12 bytes in all.

#include <windows.h>

namespace cvx::platform::windows {

// AUDIOCLIENT_ACTIVATION_TYPE
enum AudioClientActivationType : DWORD {
  kActivationTypeDefault = 0,
  kActivationTypeProcessLoopback = 1,
};

// AUDIOCLIENT_PROCESS_LOOPBACK_PARAMS; the mode takes PROCESS_LOOPBACK_MODE's values (0 include
// the target process tree, 1 exclude it).
struct ProcessLoopbackParams {
  DWORD target_process_id;
  DWORD process_loopback_mode;
};

// AUDIOCLIENT_ACTIVATION_PARAMS
struct AudioClientActivationParams {
  AudioClientActivationType activation_type;
  ProcessLoopbackParams process_loopback_params;
};
static_assert(sizeof(AudioClientActivationParams) == 12);

// VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK: the device path that ActivateAudioInterfaceAsync takes.
inline constexpr wchar_t kProcessLoopbackDevice[] = L"VAD\\Process_Loopback";

}  // namespace cvx::platform::windows
