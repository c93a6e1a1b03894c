#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/platform_error.h"

namespace cvx::platform {

// Objects that two processes find by name. Names are given as the other side spells them
// ("CaptureHook_Stop1234"); the implementation maps them onto its own namespace.

// An event that one side sets and the other tests or waits for; a successful test or wait
// resets it (auto-reset).
struct INamedEvent {
  virtual ~INamedEvent() = default;
  virtual std::expected<void, PlatformError> set() = 0;  // SetEvent
  virtual bool test() = 0;                               // WaitForSingleObject(0) == WAIT_OBJECT_0
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
};

// A named mutex; here only its existence matters, so holding the object is all it offers.
struct INamedMutex {
  virtual ~INamedMutex() = default;
};

// A mapped view; unmapped when dropped.
struct ISharedView {
  virtual ~ISharedView() = default;
  virtual std::span<std::uint8_t> bytes() = 0;
};

struct INamedMapping {
  virtual ~INamedMapping() = default;
  // The size of the shared object in bytes (Windows counts whole pages of it).
  virtual std::uint64_t size() const = 0;
  // Maps the first `length` bytes for reading and writing; a shorter object is refused before
  // anything is mapped.
  virtual std::expected<std::unique_ptr<ISharedView>, PlatformError> map(std::size_t length) = 0;
};

// Names live as long as a holder has them open: when this process closes its last handle of a
// name it created, the name is removed, as the system does on Windows.
struct INamedObjects {
  virtual ~INamedObjects() = default;
  // CreateMutexW, not initially owned; opens the mutex when it already exists.
  virtual std::expected<std::unique_ptr<INamedMutex>, PlatformError> create_mutex(
      const std::string& name) = 0;
  // OpenMutexW; null when there is none.
  virtual std::unique_ptr<INamedMutex> open_mutex(const std::string& name) = 0;
  // CreateEventW (auto-reset, not set); opens it when it already exists.
  virtual std::expected<std::unique_ptr<INamedEvent>, PlatformError> create_event(
      const std::string& name) = 0;
  // OpenEventW; null when there is none.
  virtual std::unique_ptr<INamedEvent> open_event(const std::string& name) = 0;
  // CreateFileMappingW of `size` zeroed bytes; opens it when it already exists.
  virtual std::expected<std::unique_ptr<INamedMapping>, PlatformError> create_mapping(const std::string& name,
                                                                                      std::uint64_t size) = 0;
  // OpenFileMappingW for reading and writing; null when there is none.
  virtual std::unique_ptr<INamedMapping> open_mapping(const std::string& name) = 0;
};

INamedObjects& system_named_objects();

}  // namespace cvx::platform
