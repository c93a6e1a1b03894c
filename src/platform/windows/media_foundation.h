#pragma once

// Media Foundation declarations the mingw-w64 headers lack, from the documented interface.

#include <evr.h>
#include <mfapi.h>
#include <mftransform.h>

namespace cvx::platform::windows {

// MFT_ENUM_ADAPTER_LUID {1D39518C-E220-4DA8-A07F-BA172552D6B1}: the adapter whose transforms
// MFTEnum2 lists, a LUID stored as an 8-byte blob.
inline constexpr GUID kMftEnumAdapterLuid = {
    0x1d39518c, 0xe220, 0x4da8, {0xa0, 0x7f, 0xba, 0x17, 0x25, 0x52, 0xd6, 0xb1}};

}  // namespace cvx::platform::windows

// strmif.h declares ICodecAPI without attaching its id {901DB4C7-31CE-41A2-85DC-8FA0BF41B8DA}.
#include <strmif.h>
__CRT_UUID_DECL(ICodecAPI, 0x901db4c7, 0x31ce, 0x41a2, 0x85, 0xdc, 0x8f, 0xa0, 0xbf, 0x41, 0xb8, 0xda)

// Exported by mfplat.dll (Windows 10 1703 and later).
extern "C" HRESULT WINAPI MFTEnum2(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* input_type,
                                   const MFT_REGISTER_TYPE_INFO* output_type, IMFAttributes* attributes,
                                   IMFActivate*** activates, UINT32* count);

// Exported by mfplat.dll; evr.h declares IMFTrackedSample but not its constructor.
extern "C" HRESULT WINAPI MFCreateTrackedSample(IMFTrackedSample** sample);
