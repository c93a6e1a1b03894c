#pragma once

// The game stand-in (tools/fake-game) as a Windows child process; its lines are collected as they
// come. The stand-in and its helper programs sit beside the test executable.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/process_lines.h"

namespace cvx::test {

inline std::filesystem::path tool(const char* name) {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  return std::filesystem::path(std::wstring(own, length)).parent_path() / (std::string(name) + ".exe");
}

class FakeGame {
 public:
  explicit FakeGame(const std::vector<std::string>& flags) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = L"\"" + tool("fake-game").wstring() + L"\"";
    for (const auto& flag : flags) line += L" " + std::wstring(flag.begin(), flag.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION created{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &created)) {
      process_ = created.hProcess;
      CloseHandle(created.hThread);
    }
    CloseHandle(write_end);
    reader_ = std::thread([this, read_end] {
      char buffer[512];
      DWORD n = 0;
      while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0)
        lines_.append(std::string_view(buffer, n));
      CloseHandle(read_end);
    });
  }
  FakeGame(const FakeGame&) = delete;
  FakeGame& operator=(const FakeGame&) = delete;
  ~FakeGame() {
    end();
    if (reader_.joinable()) reader_.join();
  }

  bool started() const { return process_ != nullptr; }

  // Reads the "ready" line: the game's process id and window.
  std::pair<std::uint32_t, std::uint64_t> ready() {
    std::istringstream words(line("ready "));
    std::string word;
    words >> word >> pid_ >> window_;
    return {pid_, window_};
  }

  // Ends the game as a user would, by closing its window (it closes its objects on the way out);
  // one that does not end is ended by force.
  void end() {
    if (!process_) return;
    if (window_) PostMessageW(reinterpret_cast<HWND>(window_), WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
    process_ = nullptr;
  }
  bool wait_exit() {
    if (!process_) return true;
    if (WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0) return false;
    CloseHandle(process_);
    process_ = nullptr;
    return true;
  }

  // The first line beginning with `prefix`, waiting for it up to a generous bound.
  std::string line(const std::string& prefix) { return lines_.line(prefix); }
  int count(const std::string& prefix) { return lines_.count(prefix); }

 private:
  HANDLE process_ = nullptr;
  std::uint32_t pid_ = 0;
  std::uint64_t window_ = 0;
  std::thread reader_;
  ProcessLines lines_;
};

}  // namespace cvx::test
