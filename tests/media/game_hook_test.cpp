// The hook host's start, texture and stop sequences over fake ports and a fake clock: every step
// in its order, the 100 ms polling for 5 s, restart instead of injection, every failure text, the
// checks on what the game writes, and the stop order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "media/fake_video.h"
#include "media/game_hook.h"
#include "media/game_hook_info.h"
#include "media/game_hook_state.h"
#include "media/game_hook_video.h"
#include "support/fake_clock.h"

namespace cvx::media {
namespace {

using platform::PlatformError;
using Log = std::vector<std::string>;

struct World {
  Log log;
  std::map<std::string, bool> events;  // name -> set
  std::set<std::string> mutexes;
  std::map<std::string, std::shared_ptr<std::vector<std::uint8_t>>> mappings;
  std::multiset<std::string> held;  // names of the files held open
};

class FakeEvent final : public platform::INamedEvent {
 public:
  FakeEvent(World& w, std::string name) : w_(w), name_(std::move(name)) {}
  ~FakeEvent() override { w_.log.push_back("close " + name_); }
  std::expected<void, PlatformError> set() override {
    w_.log.push_back("set " + name_);
    w_.events[name_] = true;
    return {};
  }
  bool test() override { return std::exchange(w_.events[name_], false); }
  bool wait(std::chrono::milliseconds) override { return test(); }

 private:
  World& w_;
  std::string name_;
};

class FakeMutex final : public platform::INamedMutex {
 public:
  FakeMutex(World& w, std::string name) : w_(w), name_(std::move(name)) {}
  ~FakeMutex() override { w_.log.push_back("close " + name_); }

 private:
  World& w_;
  std::string name_;
};

class FakeView final : public platform::ISharedView {
 public:
  FakeView(World& w, std::string name, std::shared_ptr<std::vector<std::uint8_t>> bytes, std::size_t length)
      : w_(w), name_(std::move(name)), bytes_(std::move(bytes)), length_(length) {}
  ~FakeView() override { w_.log.push_back("unmap " + name_); }
  std::span<std::uint8_t> bytes() override { return {bytes_->data(), length_}; }

 private:
  World& w_;
  std::string name_;
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
  std::size_t length_;
};

class FakeMapping final : public platform::INamedMapping {
 public:
  FakeMapping(World& w, std::string name, std::shared_ptr<std::vector<std::uint8_t>> bytes)
      : w_(w), name_(std::move(name)), bytes_(std::move(bytes)) {}
  ~FakeMapping() override { w_.log.push_back("close " + name_); }
  std::uint64_t size() const override { return bytes_->size(); }
  std::expected<std::unique_ptr<platform::ISharedView>, PlatformError> map(std::size_t length) override {
    if (length > bytes_->size()) return std::unexpected(PlatformError{22, "curto"});
    return std::make_unique<FakeView>(w_, name_, bytes_, length);
  }

 private:
  World& w_;
  std::string name_;
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
};

class FakeObjects final : public platform::INamedObjects {
 public:
  explicit FakeObjects(World& w) : w_(w) {}
  std::expected<std::unique_ptr<platform::INamedMutex>, PlatformError> create_mutex(
      const std::string& n) override {
    w_.log.push_back("create " + n);
    w_.mutexes.insert(n);
    return std::make_unique<FakeMutex>(w_, n);
  }
  std::unique_ptr<platform::INamedMutex> open_mutex(const std::string& n) override {
    if (!w_.mutexes.contains(n)) return nullptr;
    return std::make_unique<FakeMutex>(w_, n);
  }
  std::expected<std::unique_ptr<platform::INamedEvent>, PlatformError> create_event(
      const std::string& n) override {
    w_.events.try_emplace(n, false);
    return std::make_unique<FakeEvent>(w_, n);
  }
  std::unique_ptr<platform::INamedEvent> open_event(const std::string& n) override {
    if (!w_.events.contains(n)) return nullptr;
    return std::make_unique<FakeEvent>(w_, n);
  }
  std::expected<std::unique_ptr<platform::INamedMapping>, PlatformError> create_mapping(
      const std::string& n, std::uint64_t size) override {
    auto& bytes = w_.mappings[n];
    if (!bytes) bytes = std::make_shared<std::vector<std::uint8_t>>(size);
    return std::make_unique<FakeMapping>(w_, n, bytes);
  }
  std::unique_ptr<platform::INamedMapping> open_mapping(const std::string& n) override {
    const auto it = w_.mappings.find(n);
    if (it == w_.mappings.end() || !gate_open) return nullptr;
    return std::make_unique<FakeMapping>(w_, n, it->second);
  }
  bool gate_open = true;

 private:
  World& w_;
};

class FakeProcess final : public platform::IGameProcess {
 public:
  FakeProcess(World& w, bool& exited, std::expected<bool, PlatformError> bits)
      : w_(w), exited_(exited), bits_(std::move(bits)) {}
  ~FakeProcess() override { w_.log.push_back("close process"); }
  bool exited() override { return exited_; }
  std::expected<bool, PlatformError> is_32bit() override { return bits_; }

 private:
  World& w_;
  bool& exited_;
  std::expected<bool, PlatformError> bits_;
};

// The game side: injecting (or restarting) loads the hook and publishes a texture once
// Initialize is set; here it happens at once.
struct Game {
  std::uint32_t pid = 4242;
  std::uint32_t tid = 77;
  platform::WindowId window = 0x1234;
  bool loads = true;
  std::uint32_t major = 1, minor = 8, type = 1, block_window = 0x1234, width = 640, height = 360, map_id = 3;
  std::uint32_t handle = 99;
  bool publish_mapping = true;
  // The windows whose name the texture mapping carries; empty: the block's window, as the hook does.
  std::vector<platform::WindowId> texture_windows;
  bool ready = true;
  std::size_t info_size = kHookInfoSize;
  std::set<std::string> missing_events;
};

void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class FakeProcesses final : public platform::IHookProcesses {
 public:
  FakeProcesses(World& w, FakeObjects& objects, Game& game) : w_(w), objects_(objects), game_(game) {}

  std::expected<std::unique_ptr<platform::IGameProcess>, PlatformError> open_process(
      std::uint32_t pid) override {
    w_.log.push_back("open process " + std::to_string(pid));
    if (open_error) return std::unexpected(*open_error);
    return std::make_unique<FakeProcess>(w_, exited, bits);
  }
  std::expected<platform::HelperExit, PlatformError> run_helper(const std::filesystem::path& program,
                                                                const std::vector<std::string>& args,
                                                                std::chrono::milliseconds timeout) override {
    std::string line = "run " + program.string();
    for (const auto& a : args) line += " " + a;
    w_.log.push_back(line);
    EXPECT_EQ(timeout, std::chrono::milliseconds(15000));
    if (run_error) return std::unexpected(*run_error);
    if (program.filename().string().starts_with("get-graphics-offsets")) {
      if (on_offsets_run) on_offsets_run();
      return platform::HelperExit{offsets_timed_out, 0, offsets_output};
    }
    if (on_inject_run) on_inject_run();
    if (inject_exit == 0) load_hook();
    return platform::HelperExit{false, inject_exit, ""};
  }
  platform::ThreadProcess window_thread_process(platform::IDesktop&, platform::WindowId window) override {
    if (window != game_.window) return {};
    return {game_.tid, game_.pid};
  }

  void load_hook() {
    if (!game_.loads) return;
    const auto name = [&](std::string_view base) { return hook_object_name(base, game_.pid); };
    for (auto base : {kHookRestart, kHookStop, kHookInitialize, kHookReady, kHookExit}) {
      if (!game_.missing_events.contains(std::string(base))) w_.events.try_emplace(name(base), false);
    }
    w_.mutexes.insert(name(kHookTextureMutex1));
    w_.mutexes.insert(name(kHookTextureMutex2));
    w_.mappings[name(kHookInfoMapping)] = std::make_shared<std::vector<std::uint8_t>>(game_.info_size);
  }
  // What the hook does once it has read the block.
  void publish() {
    auto& b = *w_.mappings[hook_object_name(kHookInfoMapping, game_.pid)];
    put(b, 0, game_.major);
    put(b, 4, game_.minor);
    put(b, 8, game_.type);
    put(b, 12, game_.block_window);
    put(b, 20, game_.width);
    put(b, 24, game_.height);
    put(b, 40, game_.map_id);
    if (game_.publish_mapping) {
      auto texture = std::make_shared<std::vector<std::uint8_t>>(4);
      put(*texture, 0, game_.handle);
      auto windows = game_.texture_windows;
      if (windows.empty()) windows.push_back(game_.block_window);
      for (auto window : windows) w_.mappings[hook_texture_mapping_name(window, game_.map_id)] = texture;
    }
    if (game_.ready) w_.events[hook_object_name(kHookReady, game_.pid)] = true;
  }

  bool exited = false;
  std::expected<bool, PlatformError> bits = false;
  std::optional<PlatformError> open_error, run_error;
  std::string offsets_output = "[dxgi]\npresent=0x1a2b\n";
  bool offsets_timed_out = false;
  std::int32_t inject_exit = 0;
  std::function<void()> on_offsets_run;
  std::function<void()> on_inject_run;

 private:
  World& w_;
  FakeObjects& objects_;
  Game& game_;
};

// A file held as Windows holds one shared with readers only: writing it fails while it is held.
class FakeHeld final : public platform::IHeldFile {
 public:
  FakeHeld(World& w, std::string name, std::string bytes)
      : w_(w), name_(std::move(name)), bytes_(std::move(bytes)) {
    w_.log.push_back("hold " + name_);
    w_.held.insert(name_);
  }
  ~FakeHeld() override {
    w_.log.push_back("release " + name_);
    w_.held.erase(w_.held.find(name_));
  }
  const std::string& bytes() const override { return bytes_; }

 private:
  World& w_;
  std::string name_;
  std::string bytes_;
};

class FakeFiles final : public platform::IHookFiles {
 public:
  explicit FakeFiles(World& w) : w_(w) {}
  std::expected<void, PlatformError> create_private_folder(const std::filesystem::path& f) override {
    w_.log.push_back("folder " + f.string());
    return {};
  }
  std::optional<std::string> read(const std::filesystem::path& f) override {
    const auto it = files.find(f);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, PlatformError> write(const std::filesystem::path& f, std::string_view bytes) override {
    if (w_.held.contains(f.filename().string()))
      return std::unexpected(PlatformError{32, "sharing violation"});
    w_.log.push_back("write " + f.filename().string());
    files[f] = std::string(bytes);
    return {};
  }
  std::unique_ptr<platform::IHeldFile> hold(const std::filesystem::path& f) override {
    const auto it = files.find(f);
    if (it == files.end()) return nullptr;
    return std::make_unique<FakeHeld>(w_, f.filename().string(), it->second);
  }
  std::map<std::filesystem::path, std::string> files;

 private:
  World& w_;
};

class FakeSharedTexture final : public platform::ISharedTexture {
 public:
  FakeSharedTexture(World& w, platform::Size size, std::uint32_t format)
      : w_(w), size_(size), format_(format) {}
  ~FakeSharedTexture() override { w_.log.push_back("close texture"); }
  platform::Size size() const override { return size_; }
  std::uint32_t format() const override { return format_; }
  const platform::ITexture& current() override { return image_; }

 private:
  struct Image final : platform::ITexture {
    platform::Size size() const override { return {1, 1}; }
    platform::PixelFormat format() const override { return platform::PixelFormat::B8G8R8A8_UNORM; }
  };
  World& w_;
  platform::Size size_;
  std::uint32_t format_;
  Image image_;
};

class FakeTextures final : public platform::ISharedTextures {
 public:
  explicit FakeTextures(World& w) : w_(w) {}
  std::expected<std::unique_ptr<platform::ISharedTexture>, PlatformError> open_shared_texture(
      platform::IDevice&, std::uint32_t handle) override {
    w_.log.push_back("open texture " + std::to_string(handle));
    if (error) return std::unexpected(*error);
    if (empty) return nullptr;
    return std::make_unique<FakeSharedTexture>(w_, size, format);
  }
  std::optional<PlatformError> error;
  bool empty = false;
  platform::Size size{640, 360};
  std::uint32_t format = 87;

 private:
  World& w_;
};

// Sets Initialize's effect: when the host sets Initialize, the game publishes at once.
class PublishingObjects final : public platform::INamedObjects {
 public:
  PublishingObjects(FakeObjects& inner, FakeProcesses*& processes, World& w)
      : inner_(inner), processes_(processes), w_(w) {}
  std::expected<std::unique_ptr<platform::INamedMutex>, PlatformError> create_mutex(
      const std::string& n) override {
    return inner_.create_mutex(n);
  }
  std::unique_ptr<platform::INamedMutex> open_mutex(const std::string& n) override {
    return inner_.open_mutex(n);
  }
  std::expected<std::unique_ptr<platform::INamedEvent>, PlatformError> create_event(
      const std::string& n) override {
    return inner_.create_event(n);
  }
  std::unique_ptr<platform::INamedEvent> open_event(const std::string& n) override {
    auto event = inner_.open_event(n);
    if (!event) return nullptr;
    struct Hooked final : platform::INamedEvent {
      std::unique_ptr<platform::INamedEvent> inner;
      std::function<void()> on_set;
      std::expected<void, PlatformError> set() override {
        auto r = inner->set();
        if (on_set) on_set();
        return r;
      }
      bool test() override { return inner->test(); }
      bool wait(std::chrono::milliseconds t) override { return inner->wait(t); }
    };
    auto hooked = std::make_unique<Hooked>();
    hooked->inner = std::move(event);
    if (n.starts_with(kHookInitialize)) hooked->on_set = [this] { processes_->publish(); };
    if (n.starts_with(kHookRestart)) hooked->on_set = [this] { processes_->load_hook(); };
    return hooked;
  }
  std::expected<std::unique_ptr<platform::INamedMapping>, PlatformError> create_mapping(
      const std::string& n, std::uint64_t s) override {
    return inner_.create_mapping(n, s);
  }
  std::unique_ptr<platform::INamedMapping> open_mapping(const std::string& n) override {
    return inner_.open_mapping(n);
  }

 private:
  FakeObjects& inner_;
  FakeProcesses*& processes_;
  World& w_;
};

struct NullDesktop final : platform::IDesktop {
  std::vector<platform::MonitorId> monitors() override { return {}; }
  std::optional<platform::MonitorRecord> monitor_info(platform::MonitorId) override { return {}; }
  platform::MonitorId monitor_from_window(platform::WindowId) override { return 0; }
  std::vector<platform::WindowId> top_level_windows() override { return {}; }
  bool is_window(platform::WindowId) override { return true; }
  bool is_visible(platform::WindowId) override { return true; }
  bool is_minimized(platform::WindowId) override { return false; }
  int title_length(platform::WindowId) override { return 0; }
  std::u16string title(platform::WindowId) override { return {}; }
  bool is_tool_window(platform::WindowId) override { return false; }
  bool is_cloaked(platform::WindowId) override { return false; }
  bool has_full_caption(platform::WindowId) override { return false; }
  std::optional<platform::RectI> window_rect(platform::WindowId) override { return {}; }
  std::optional<platform::WindowId> foreground_window() override { return {}; }
  platform::ThreadProcess window_thread_process(platform::WindowId) override { return {}; }
};

// Everything a start needs, with a game that behaves unless told otherwise.
class HookRig {
 public:
  HookRig() {
    processes_ptr_ = &processes_;
    for (std::size_t i = 0; i < 6; ++i) contents_[i] = "file " + std::to_string(i);
    for (std::size_t i = 0; i < 6; ++i) set_.bytes[i] = contents_[i];
  }

  GameHookPorts ports() {
    return GameHookPorts{publishing_, processes_, files_,    textures_,
                         desktop_,    clock_,     app_data_, with_files_ ? &set_ : nullptr,
                         cache_};
  }

  core::Result<GameHookCapture> start(std::uint32_t fps = 60) {
    auto p = ports();
    return start_game_hook(p, device_, game_.window, fps);
  }

  // A file of the hook's folder under app_data_, with the system's separators.
  std::string in_folder(std::string_view name) const {
    return (std::filesystem::path("/data") / "Corvalumetrix" / "obs-hook-32.2.2" / name).string();
  }

  World world_;
  Game game_;
  FakeObjects objects_{world_};
  FakeProcesses processes_{world_, objects_, game_};
  FakeProcesses* processes_ptr_ = nullptr;
  PublishingObjects publishing_{objects_, processes_ptr_, world_};
  FakeFiles files_{world_};
  FakeTextures textures_{world_};
  NullDesktop desktop_;
  test::FakeClock clock_;
  std::optional<std::filesystem::path> app_data_ = std::filesystem::path("/data");
  bool with_files_ = true;
  std::array<std::string, 6> contents_;
  HookFileSet set_;
  OffsetsCache cache_;
  D3dDevice device_{std::make_shared<test::FakeDevice>(), 7};
};

class GameHookStart : public ::testing::Test, public HookRig {};

std::vector<std::string> only(const Log& log, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& l : log) {
    if (l.starts_with(prefix)) out.push_back(l);
  }
  return out;
}

TEST_F(GameHookStart, RunsEveryStepInOrderAndStopsInOrder) {
  {
    auto capture = start(60);
    ASSERT_TRUE(capture) << capture.error().with_causes();
    EXPECT_EQ(game_hook_size(*capture), (platform::Size{640, 360}));
    EXPECT_EQ(only(world_.log, "run "),
              (std::vector<std::string>{"run " + in_folder("get-graphics-offsets64.exe"),
                                        "run " + in_folder("inject-helper64.exe") + " " +
                                            in_folder("graphics-hook64.dll") + " 1 77"}));
    EXPECT_EQ(only(world_.log, "write ").size(), 6u);
    EXPECT_EQ(only(world_.log, "set "), (std::vector<std::string>{"set CaptureHook_Initialize4242"}));
    EXPECT_EQ(only(world_.log, "create "), (std::vector<std::string>{"create CaptureHook_KeepAlive4242"}));
    const auto block = read_hook_info(*world_.mappings["CaptureHook_HookInfo4242"]);
    EXPECT_EQ(block.width, 640u);
    const auto& b = *world_.mappings["CaptureHook_HookInfo4242"];
    EXPECT_EQ(b[67], 1);
    EXPECT_EQ(b[68 + 4 * 6] | b[69 + 4 * 6] << 8, 6699);
    EXPECT_EQ(b[56] | b[57] << 8 | b[58] << 16 | b[59] << 24, 16'666'666);
    // Initialize and Restart are closed when the start ends; the texture mapping once read.
    EXPECT_EQ(only(world_.log, "close CaptureHook_Initialize").size(), 1u);
    world_.log.clear();
  }
  EXPECT_EQ(world_.log, (Log{"set CaptureHook_Stop4242", "close process", "close CaptureHook_KeepAlive4242",
                             "unmap CaptureHook_HookInfo4242", "close CaptureHook_HookInfo4242",
                             "close CaptureHook_Stop4242", "close CaptureHook_HookReady4242",
                             "close CaptureHook_Exit4242", "close texture"}));
}

TEST_F(GameHookStart, ALoadedHookIsRestartedAndTheOffsetsAreKeptPerBitness) {
  ASSERT_TRUE(start());
  world_.log.clear();
  ASSERT_TRUE(start());
  EXPECT_EQ(only(world_.log, "run "), std::vector<std::string>{}) << "no offsets run, no injection";
  EXPECT_EQ(only(world_.log, "set ").front(), "set CaptureHook_Restart4242");
  EXPECT_EQ(only(world_.log, "write "), std::vector<std::string>{}) << "equal files are left alone";

  // A 32-bit game of the same run takes the 32-bit programs and runs its own offsets program.
  world_.events.clear();
  world_.log.clear();
  processes_.bits = true;
  ASSERT_TRUE(start());
  EXPECT_EQ(only(world_.log, "run "),
            (std::vector<std::string>{"run " + in_folder("get-graphics-offsets32.exe"),
                                      "run " + in_folder("inject-helper32.exe") + " " +
                                          in_folder("graphics-hook32.dll") + " 1 77"}));
}

TEST_F(GameHookStart, AProgramChangedOnDiskIsWrittenAgainRightBeforeItRuns) {
  const auto injector = std::filesystem::path(in_folder("inject-helper64.exe"));
  processes_.on_offsets_run = [&] { files_.files[injector] = "tampered"; };
  ASSERT_TRUE(start());
  const auto& log = world_.log;
  const auto rewrite = std::find(log.begin(), log.end(), "write inject-helper64.exe");
  const auto last_rewrite = std::find(log.rbegin(), log.rend(), "write inject-helper64.exe");
  const auto run = std::find_if(log.begin(), log.end(), [&](const std::string& l) {
    return l.starts_with("run " + injector.string() + " ");
  });
  ASSERT_NE(rewrite, log.end());
  ASSERT_NE(run, log.end());
  EXPECT_LT(rewrite, last_rewrite.base() - 1) << "written at start and again before the run";
  EXPECT_LT(last_rewrite.base() - 1, run);
  EXPECT_EQ(files_.files[injector], contents_[2]);
}

// Each helper is held from its check until it has ended, and the hook from its check until the
// game has loaded it: a swap tried meanwhile fails, so what runs and loads is what was checked.
TEST_F(GameHookStart, TheHelpersAndTheHookAreHeldFromTheirCheckUntilTheyHaveRunAndLoaded) {
  const auto injector = std::filesystem::path(in_folder("inject-helper64.exe"));
  const auto hook = std::filesystem::path(in_folder("graphics-hook64.dll"));
  std::vector<bool> swapped;
  processes_.on_inject_run = [&] {
    swapped.push_back(files_.write(injector, "swapped").has_value());
    swapped.push_back(files_.write(hook, "swapped").has_value());
  };
  ASSERT_TRUE(start());
  EXPECT_EQ(swapped, (std::vector<bool>{false, false}));
  EXPECT_EQ(files_.files[injector], contents_[2]);
  EXPECT_EQ(files_.files[hook], contents_[0]);

  const Log& log = world_.log;
  const auto at = [&](const std::string& line) {
    const auto it = std::find(log.begin(), log.end(), line);
    EXPECT_NE(it, log.end()) << line;
    return it - log.begin();
  };
  const std::string offsets_run = "run " + in_folder("get-graphics-offsets64.exe");
  const std::string inject_run =
      "run " + in_folder("inject-helper64.exe") + " " + in_folder("graphics-hook64.dll") + " 1 77";
  EXPECT_LT(at("hold get-graphics-offsets64.exe"), at(offsets_run));
  EXPECT_LT(at(offsets_run), at("release get-graphics-offsets64.exe"));
  EXPECT_LT(at("hold graphics-hook64.dll"), at("hold inject-helper64.exe"));
  EXPECT_LT(at("hold inject-helper64.exe"), at(inject_run));
  EXPECT_LT(at(inject_run), at("release inject-helper64.exe"));
  EXPECT_LT(at("release inject-helper64.exe"), at("release graphics-hook64.dll"));
  EXPECT_LT(at("release graphics-hook64.dll"), at("set CaptureHook_Initialize4242"))
      << "held until it loaded";
  EXPECT_TRUE(world_.held.empty());

  // A hook that never loads: nothing stays held after the failure.
  world_.events.clear();
  world_.mutexes.clear();
  world_.mappings.clear();
  game_.loads = false;
  EXPECT_FALSE(start());
  EXPECT_TRUE(world_.held.empty());
}

TEST_F(GameHookStart, WaitsForTheHookEvery100MsUpTo5Seconds) {
  game_.loads = false;
  auto capture = start();
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().message, "o hook não carregou no jogo em 5 s");
  const auto sleeps = clock_.sleeps();
  EXPECT_EQ(sleeps.size(), 51u);
  for (const auto& s : sleeps) EXPECT_EQ(s, std::chrono::milliseconds(100));
}

TEST_F(GameHookStart, AHookThatLoadsLateIsFound) {
  objects_.gate_open = false;
  struct GateClock final : platform::IClock {
    test::FakeClock& inner;
    FakeObjects& objects;
    platform::Clock::time_point open_at;
    GateClock(test::FakeClock& c, FakeObjects& o)
        : inner(c), objects(o), open_at(c.now() + std::chrono::seconds(2)) {}
    platform::Clock::time_point now() override { return inner.now(); }
    void sleep_for(platform::Clock::duration d) override {
      inner.sleep_for(d);
      if (inner.now() >= open_at) objects.gate_open = true;
    }
  } gate(clock_, objects_);
  auto p = ports();
  GameHookPorts gated{p.objects, p.processes,      p.files,      p.textures,     p.desktop,
                      gate,      p.local_app_data, p.hook_files, p.offsets_cache};
  auto capture = start_game_hook(gated, device_, game_.window, 30);
  ASSERT_TRUE(capture) << capture.error().with_causes();
  EXPECT_EQ(clock_.sleeps().size(), 20u);
}

TEST_F(GameHookStart, EachFailureHasItsText) {
  struct Case {
    const char* text;
    std::function<void(HookRig&)> arrange;
    bool stops_hook;  // failed after the capture was built: Stop is set
  };
  const std::string offsets = in_folder("get-graphics-offsets64.exe");
  const std::vector<Case> cases = {
      {"a janela do jogo fechou", [](auto& t) { t.game_.tid = 0; }, false},
      {"acesso negado",
       [](auto& t) {
         t.processes_.open_error = PlatformError{5, "acesso negado"};
       },
       false},
      {"sem bits",
       [](auto& t) {
         t.processes_.bits = std::unexpected(PlatformError{1, "sem bits"});
       },
       false},
      {"sem LOCALAPPDATA", [](auto& t) { t.app_data_.reset(); }, false},
      {"este build não traz os arquivos do hook", [](auto& t) { t.with_files_ = false; }, false},
      {"o get-graphics-offsets não achou o DirectX",
       [](auto& t) { t.processes_.offsets_output = "[d3d8]\npresent=1\n"; }, false},
      {"a injeção falhou (código -5)", [](auto& t) { t.processes_.inject_exit = -5; }, false},
      {"o hook não criou CaptureHook_Exit", [](auto& t) { t.game_.missing_events = {"CaptureHook_Exit"}; },
       false},
      {"MapViewOfFile falhou: o mapeamento tem 100 bytes, menos que 648",
       [](auto& t) { t.game_.info_size = 100; }, false},
      {"o jogo não entregou quadro em 5 s (está minimizado?)", [](auto& t) { t.game_.ready = false; }, true},
      {"versão do hook 2.0 mais nova que a do app", [](auto& t) { t.game_.major = 2, t.game_.minor = 0; },
       true},
      {"o jogo está em outra placa de vídeo (o hook caiu para memória comum)",
       [](auto& t) { t.game_.type = 0; }, true},
      {"tamanho inválido da textura do jogo (0x360)", [](auto& t) { t.game_.width = 0; }, true},
      {"tamanho inválido da textura do jogo (640x16385)", [](auto& t) { t.game_.height = 16385; }, true},
      {"o hook não publicou a textura", [](auto& t) { t.game_.publish_mapping = false; }, true},
      {"não consegui abrir a textura do jogo (outra placa de vídeo?): E_INVALIDARG",
       [](auto& t) {
         t.textures_.error = PlatformError{0x80070057, "E_INVALIDARG"};
       },
       true},
      {"textura do jogo vazia", [](auto& t) { t.textures_.empty = true; }, true},
      {"a textura do jogo tem 640x480, não 640x360",
       [](auto& t) {
         t.textures_.size = {640, 480};
       },
       true},
      {"formato da textura do jogo desconhecido (2)", [](auto& t) { t.textures_.format = 2; }, true},
  };
  for (const auto& c : cases) {
    HookRig t;
    c.arrange(t);
    auto capture = t.start();
    ASSERT_FALSE(capture) << c.text;
    EXPECT_EQ(capture.error().with_causes(), c.text);
    EXPECT_EQ(only(t.world_.log, "set CaptureHook_Stop").size(), c.stops_hook ? 1u : 0u) << c.text;
  }
  // The helpers' own failures name the program.
  HookRig hung;
  hung.processes_.offsets_timed_out = true;
  EXPECT_EQ(hung.start().error().with_causes(), "não consegui rodar " + offsets + ": não terminou em 15 s");
  HookRig missing;
  missing.processes_.run_error = PlatformError{2, "No such file or directory"};
  EXPECT_EQ(missing.start().error().with_causes(),
            "não consegui rodar " + offsets + ": No such file or directory");
}

// The texture mapping carries the window the hook captures, which may be another window of the
// game's process (a launcher frame, a render child, a window re-created by a fullscreen switch):
// the captured window's name is tried first, then the one the block names.
TEST_F(GameHookStart, TheTextureIsLookedUpUnderTheCapturedWindowThenTheBlocksWindow) {
  struct Case {
    const char* name;
    std::uint32_t block_window;
    std::vector<platform::WindowId> texture_windows;
    std::optional<std::string> opened;  // nothing: the start fails
  };
  const std::vector<Case> cases = {
      {"the captured window", 0x1234, {}, "CaptureHook_Texture_4660_3"},
      {"a render window of the game", 0x1235, {}, "CaptureHook_Texture_4661_3"},
      {"both published", 0x1235, {0x1235, 0x1234}, "CaptureHook_Texture_4660_3"},
      {"published under a third window", 0x1235, {0x1236}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HookRig t;
    t.game_.block_window = c.block_window;
    t.game_.texture_windows = c.texture_windows;
    auto capture = t.start();
    if (!c.opened) {
      ASSERT_FALSE(capture);
      EXPECT_EQ(capture.error().with_causes(), "o hook não publicou a textura");
      continue;
    }
    ASSERT_TRUE(capture) << capture.error().with_causes();
    const auto closed = only(t.world_.log, "close CaptureHook_Texture_");
    EXPECT_EQ(closed, std::vector<std::string>{"close " + *c.opened});
    EXPECT_EQ(game_hook_size(*capture), (platform::Size{640, 360}));
  }
}

// A hook that keeps signalling while no texture can be opened any more would freeze the picture:
// the per-second check treats a texture that stayed lost like a hook that left.
TEST_F(GameHookStart, ATextureThatStaysLostFailsOverAtTheNextCheck) {
  auto capture = start();
  ASSERT_TRUE(capture);
  auto copy = [](const platform::ITexture&) {};
  world_.mappings.erase("CaptureHook_Texture_4660_3");
  world_.events["CaptureHook_HookReady4242"] = true;
  EXPECT_FALSE(grab_game_hook_frame(*capture, copy));
  EXPECT_FALSE(game_hook_left(*capture)) << "the game and the hook are still there";
  EXPECT_EQ(check_game_hook(*capture), GameHookCheck::TextureLost);
  ASSERT_TRUE(game_hook_texture_lost(*capture));
  EXPECT_EQ(game_hook_texture_lost(*capture)->with_causes(), "o hook não publicou a textura");

  // Lost for a tick only: a later re-open before the check wins.
  HookRig again;
  auto recovered = again.start();
  ASSERT_TRUE(recovered);
  again.textures_.empty = true;
  again.world_.events["CaptureHook_HookReady4242"] = true;
  EXPECT_FALSE(grab_game_hook_frame(*recovered, copy));
  again.textures_.empty = false;
  again.world_.events["CaptureHook_HookReady4242"] = true;
  EXPECT_TRUE(grab_game_hook_frame(*recovered, copy));
  EXPECT_EQ(check_game_hook(*recovered), GameHookCheck::Nothing);
  EXPECT_FALSE(game_hook_texture_lost(*recovered));
}

TEST_F(GameHookStart, ReopenedTexturesAndThePerSecondCheck) {
  auto capture = start();
  ASSERT_TRUE(capture);
  // Same size and format: no change. Another size, or another format at the same size: change.
  ASSERT_TRUE(open_hook_texture(*capture));
  EXPECT_EQ(check_game_hook(*capture), GameHookCheck::Nothing);
  textures_.format = 28;
  ASSERT_TRUE(open_hook_texture(*capture));
  EXPECT_EQ(check_game_hook(*capture), GameHookCheck::TextureChanged);
  EXPECT_EQ(check_game_hook(*capture), GameHookCheck::Nothing) << "the flag is cleared by the check";
  game_.width = 800;
  textures_.size = {800, 360};
  processes_.publish();
  ASSERT_TRUE(open_hook_texture(*capture));
  EXPECT_EQ(game_hook_size(*capture), (platform::Size{800, 360}));

  // A failed re-open leaves the capture as it was; in a tick it drops the texture.
  textures_.empty = true;
  EXPECT_FALSE(open_hook_texture(*capture));
  EXPECT_EQ(game_hook_size(*capture), (platform::Size{800, 360}));
  int copies = 0;
  world_.events["CaptureHook_HookReady4242"] = false;
  EXPECT_TRUE(grab_game_hook_frame(*capture, [&](const platform::ITexture&) { ++copies; }));
  world_.events["CaptureHook_HookReady4242"] = true;
  EXPECT_FALSE(grab_game_hook_frame(*capture, [&](const platform::ITexture&) { ++copies; }));
  EXPECT_EQ(copies, 1);
  textures_.empty = false;
  world_.events["CaptureHook_HookReady4242"] = true;
  EXPECT_TRUE(grab_game_hook_frame(*capture, [&](const platform::ITexture&) { ++copies; }));

  // Leaving wins over a changed texture: the process first, then Exit, then Stop.
  game_hook_texture_changed(*capture) = true;
  world_.events["CaptureHook_Stop4242"] = true;
  EXPECT_EQ(check_game_hook(*capture), GameHookCheck::Left);
  EXPECT_EQ(check_game_hook(*capture), GameHookCheck::TextureChanged);
  processes_.exited = true;
  EXPECT_EQ(check_game_hook(*capture), GameHookCheck::Left);
  EXPECT_EQ(hook_start_failed_note(core::Failure{"a injeção falhou (código 5)", {}}),
            "a injeção falhou (a injeção falhou (código 5)): seguindo pela captura de janela");
  EXPECT_EQ(hook_start_failed_log_line(core::Failure{"x", {"y"}}), "injeção no jogo falhou: x: y");
}

}  // namespace
}  // namespace cvx::media
