#include "platform/named_objects.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows/handle.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32_error.h"

namespace cvx::platform {
namespace {

using windows::Handle;
using windows::last_error;
using windows::wide_from_utf8;

class Win32Event final : public INamedEvent {
 public:
  explicit Win32Event(Handle event) : event_(std::move(event)) {}
  std::expected<void, PlatformError> set() override {
    if (!SetEvent(event_.get())) return std::unexpected(last_error());
    return {};
  }
  bool test() override { return WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0; }
  bool wait(std::chrono::milliseconds timeout) override {
    const auto ms = std::clamp<long long>(timeout.count(), 0, INFINITE - 1);
    return WaitForSingleObject(event_.get(), static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
  }

 private:
  Handle event_;
};

class Win32Mutex final : public INamedMutex {
 public:
  explicit Win32Mutex(Handle mutex) : mutex_(std::move(mutex)) {}

 private:
  Handle mutex_;
};

class Win32View final : public ISharedView {
 public:
  Win32View(void* address, std::size_t length) : address_(address), length_(length) {}
  ~Win32View() override { UnmapViewOfFile(address_); }
  std::span<std::uint8_t> bytes() override { return {static_cast<std::uint8_t*>(address_), length_}; }

 private:
  void* address_;
  std::size_t length_;
};

// The size the section was created with (NtQuerySection), or, where that cannot be asked, the
// size of a view of the whole section, rounded to pages.
std::uint64_t section_size(HANDLE section) {
  struct SectionBasicInformation {
    void* base;
    ULONG attributes;
    LARGE_INTEGER size;
  };
  using NtQuerySectionFunction = LONG(NTAPI*)(HANDLE, int, void*, SIZE_T, SIZE_T*);
  static const auto query = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<NtQuerySectionFunction>(
                       reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySection")))
                 : nullptr;
  }();
  constexpr int kSectionBasicInformation = 0;
  SectionBasicInformation info{};
  if (query && query(section, kSectionBasicInformation, &info, sizeof info, nullptr) >= 0)
    return static_cast<std::uint64_t>(info.size.QuadPart);
  void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
  if (!view) return 0;
  MEMORY_BASIC_INFORMATION memory{};
  const std::uint64_t size = VirtualQuery(view, &memory, sizeof memory) ? memory.RegionSize : 0;
  UnmapViewOfFile(view);
  return size;
}

class Win32Mapping final : public INamedMapping {
 public:
  Win32Mapping(Handle section, std::uint64_t size) : section_(std::move(section)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::expected<std::unique_ptr<ISharedView>, PlatformError> map(std::size_t length) override {
    if (length > size_) return std::unexpected(windows::win32_error(ERROR_INVALID_PARAMETER));
    void* view = MapViewOfFile(section_.get(), FILE_MAP_ALL_ACCESS, 0, 0, length);
    if (!view) return std::unexpected(last_error());
    return std::make_unique<Win32View>(view, length);
  }

 private:
  Handle section_;
  std::uint64_t size_;
};

class Win32NamedObjects final : public INamedObjects {
 public:
  std::expected<std::unique_ptr<INamedMutex>, PlatformError> create_mutex(const std::string& name) override {
    Handle mutex(CreateMutexW(nullptr, FALSE, wide_from_utf8(name).c_str()));
    if (!mutex) return std::unexpected(last_error());
    return std::make_unique<Win32Mutex>(std::move(mutex));
  }

  std::unique_ptr<INamedMutex> open_mutex(const std::string& name) override {
    Handle mutex(OpenMutexW(SYNCHRONIZE, FALSE, wide_from_utf8(name).c_str()));
    if (!mutex) return nullptr;
    return std::make_unique<Win32Mutex>(std::move(mutex));
  }

  std::expected<std::unique_ptr<INamedEvent>, PlatformError> create_event(const std::string& name) override {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, wide_from_utf8(name).c_str()));
    if (!event) return std::unexpected(last_error());
    return std::make_unique<Win32Event>(std::move(event));
  }

  std::unique_ptr<INamedEvent> open_event(const std::string& name) override {
    Handle event(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, wide_from_utf8(name).c_str()));
    if (!event) return nullptr;
    return std::make_unique<Win32Event>(std::move(event));
  }

  std::expected<std::unique_ptr<INamedMapping>, PlatformError> create_mapping(const std::string& name,
                                                                              std::uint64_t size) override {
    Handle section(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                      static_cast<DWORD>(size >> 32), static_cast<DWORD>(size),
                                      wide_from_utf8(name).c_str()));
    if (!section) return std::unexpected(last_error());
    const std::uint64_t actual = section_size(section.get());
    return std::make_unique<Win32Mapping>(std::move(section), actual);
  }

  std::unique_ptr<INamedMapping> open_mapping(const std::string& name) override {
    // Reading and writing only, as the other side grants: without the right to query it, the size
    // is that of a view of the whole section.
    Handle section(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, wide_from_utf8(name).c_str()));
    if (!section) return nullptr;
    const std::uint64_t size = section_size(section.get());
    return std::make_unique<Win32Mapping>(std::move(section), size);
  }
};

}  // namespace

INamedObjects& system_named_objects() {
  static Win32NamedObjects objects;
  return objects;
}

}  // namespace cvx::platform
