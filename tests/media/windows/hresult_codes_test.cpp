// The codes the video's decisions compare with are in the form the ports store a failed call's
// HRESULT in: a code the port gives equals the constant it is checked against.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/duplication.h"
#include "platform/gpu.h"
#include "platform/windows/hresult_error.h"

namespace cvx::platform::windows {
namespace {

TEST(HresultCodes, WhatThePortStoresEqualsTheConstantItIsComparedWith) {
  struct Case {
    const char* name;
    HRESULT hr;
    std::int64_t constant;
  };
  const Case cases[] = {
      {"E_ACCESSDENIED (the secure desktop)", E_ACCESSDENIED, kDuplicationAccessDenied},
      {"DXGI_ERROR_ACCESS_LOST", DXGI_ERROR_ACCESS_LOST, kDuplicationAccessLost},
      {"DXGI_ERROR_WAIT_TIMEOUT", DXGI_ERROR_WAIT_TIMEOUT, kDuplicationWaitTimeout},
      {"DXGI_ERROR_DEVICE_REMOVED", DXGI_ERROR_DEVICE_REMOVED, kDeviceRemoved},
      {"DXGI_ERROR_DEVICE_RESET", DXGI_ERROR_DEVICE_RESET, kDeviceReset},
      {"E_POINTER", E_POINTER, kNoObject},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stored = hresult_error(c.hr).code;
    EXPECT_EQ(stored, c.constant);
    // The one form: the HRESULT's 32 bits as an unsigned number.
    EXPECT_EQ(stored, static_cast<std::int64_t>(static_cast<std::uint32_t>(c.hr)));
  }
}

}  // namespace
}  // namespace cvx::platform::windows
