#pragma once

#include <cstdint>
#include <string>

#include "core/failure.h"

namespace cvx::platform {

// A raw error from one operating-system call: the system's code (an HRESULT or Win32 error on
// Windows; errno or an X error code here) and the system's own text for it.
struct PlatformError {
  std::int64_t code = 0;
  std::string text;

  bool operator==(const PlatformError&) const = default;
};

// An HRESULT as a PlatformError code: its 32 bits as an unsigned number (0x80070005, never the
// negative value of the signed HRESULT type). The Windows ports store codes this way, and every
// code a stored one is compared with is made here too, so both have the same form.
constexpr std::int64_t hresult_code(std::uint32_t bits) {
  return static_cast<std::int64_t>(bits);
}

// An error from one step of a fixed platform sequence; the caller maps the step to its context.
template <class Stage>
struct StagedError {
  Stage stage;
  PlatformError error;

  bool operator==(const StagedError&) const = default;
};

// The failure a caller reports for a platform error: the system's text (or its code when the
// system has no text for it).
core::Failure to_failure(const PlatformError& error);

}  // namespace cvx::platform
