#pragma once

// Test helpers for sound capture against a real sound server: a private PulseAudio server on a
// null sink, tone players as child processes, and tone analysis.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace cvx::test {

// A child process in its own process group, ended with its group.
class ChildProcess {
 public:
  // `stdin_fd` >= 0 becomes the child's standard input.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
               int stdin_fd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings(extra_env);
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

inline std::string run_and_read(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

// A PulseAudio server of this test alone: a 48 kHz null sink and a socket in a fresh folder.
// Sets PULSE_SERVER for this process and its children.
class PrivatePulseServer {
 public:
  PrivatePulseServer() {
    char pattern[] = "/tmp/cvx-pulse-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "runtime");
    socket_ = (dir_ / "native").string();
    const std::string home = (dir_ / "home").string();
    const std::string runtime = (dir_ / "runtime").string();
    daemon_.emplace(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--system=no", "--use-pid-file=no",
                                 "--exit-idle-time=-1", "--disallow-exit", "--disable-shm=yes",
                                 "--log-target=stderr", "--log-level=error", "-L",
                                 "module-null-sink sink_name=cvx_null rate=48000 channels=2", "-L",
                                 "module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
        std::vector<std::string>{"HOME=" + home, "PULSE_RUNTIME_PATH=" + runtime,
                                 "XDG_RUNTIME_DIR=" + runtime, "XDG_CONFIG_HOME=" + home});
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
    // Clients have no cookie here; the server lets anyone on its socket in.
    setenv("PULSE_COOKIE", (dir_ / "home" / "cookie").c_str(), 1);
    for (int i = 0; i < 200 && !ready_; ++i) {
      ready_ = run_and_read("pactl info 2>/dev/null").find("cvx_null") != std::string::npos;
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PrivatePulseServer() {
    daemon_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  bool ready() const { return ready_; }
  // Ends the server as a crash would look to its clients.
  void kill_server() { daemon_.reset(); }
  const std::filesystem::path& dir() const { return dir_; }

  int sink_input_count() const {
    const std::string list = run_and_read("pactl list short sink-inputs 2>/dev/null");
    return static_cast<int>(std::count(list.begin(), list.end(), '\n'));
  }

  bool wait_for_sink_inputs(int count) const {
    for (int i = 0; i < 400; ++i) {
      if (sink_input_count() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

 private:
  std::filesystem::path dir_;
  std::string socket_;
  std::optional<ChildProcess> daemon_;
  bool ready_ = false;
};

// A 48 kHz stereo 16-bit WAV file holding a sine tone.
inline void write_tone_wav(const std::filesystem::path& path, double frequency, double seconds,
                           double amplitude = 8000) {
  const std::uint32_t frames = static_cast<std::uint32_t>(48000 * seconds);
  const std::uint32_t data_bytes = frames * 4;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(48000);
  u32(192000);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(data_bytes);
  std::vector<std::int16_t> samples(2 * static_cast<std::size_t>(frames));
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v =
        static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / 48000.0));
    samples[2 * i] = v;
    samples[2 * i + 1] = v;
  }
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

// Amplitude of the `frequency` component of a mono signal (Goertzel).
inline double tone_amplitude(const std::vector<double>& signal, double frequency, double rate = 48000) {
  const double w = 2 * std::numbers::pi * frequency / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (double x : signal) {
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(signal.size());
}

}  // namespace cvx::test
