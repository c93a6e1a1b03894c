// Runs the program itself: the watch road in a private X session, its failures, and the host road.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/child_process.h"
#include "app/link.h"
#include "app/tiny_http_server.h"
#include "app/x_session.h"
#include "platform/temp_dir.h"

namespace cvx::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The test page: no title of its own, runs the commands the test queues, enters full screen on
// a click (a real gesture), and reports back over the same server.
constexpr std::string_view kWatchPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body style="margin:0;height:100vh;background:#246">
<script>
const run = (c) => {
  if (c.startsWith('title:')) document.title = c.slice(6);
  else if (c.startsWith('post:')) window.ipc.postMessage(c.slice(5));
  else if (c.startsWith('goto:')) location.href = c.slice(5);
  else if (c === 'play') new Audio('/silence.wav').play().then(
      () => fetch('/ack?played'), (e) => fetch('/ack?' + encodeURIComponent('refused ' + e.name)));
};
document.addEventListener('click', () => document.documentElement.requestFullscreen());
async function poll() {
  try {
    const c = await (await fetch('/cmd', {cache: 'no-store'})).text();
    if (c) { run(c); await fetch('/ack?' + encodeURIComponent(c), {cache: 'no-store'}); }
  } catch (e) {}
  setTimeout(poll, 100);
}
fetch('/ready?' + encodeURIComponent(location.pathname + location.hash), {cache: 'no-store'}).then(poll);
</script></body></html>)";

class WatchPageServer {
 public:
  WatchPageServer()
      : server_([this](const std::string&, const std::string& target) { return answer(target); }) {}

  std::string site() const { return server_.site(); }
  void send(const std::string& command) {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
  }
  std::string acks() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& a : acks_) all += a + "; ";
    return all;
  }
  std::string ready() const {
    std::lock_guard lock(mutex_);
    return ready_;
  }
  bool acked(const std::string& command) const {
    std::lock_guard lock(mutex_);
    return acks_.count(command) > 0;
  }

 private:
  static std::string decode(std::string_view text) { return percent_decode(text); }

  // A quarter of a second of 8 kHz mono silence.
  static std::string silence_wav() {
    const std::uint32_t samples = 2000;
    std::string wav;
    auto put = [&wav](std::uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    wav += "RIFF";
    put(36 + samples * 2, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(8000, 4);
    put(16000, 4);
    put(2, 2);
    put(16, 2);
    wav += "data";
    put(samples * 2, 4);
    wav.append(samples * 2, '\0');
    return wav;
  }

  test::TinyResponse answer(const std::string& target) {
    std::lock_guard lock(mutex_);
    if (target == "/r/room1") return {200, "text/html; charset=utf-8", std::string(kWatchPage)};
    if (target == "/silence.wav") return {200, "audio/wav", silence_wav()};
    if (target == "/cmd") {
      std::string next;
      if (!commands_.empty()) {
        next = commands_.front();
        commands_.pop_front();
      }
      return {200, "text/plain; charset=utf-8", next};
    }
    if (target.rfind("/ready?", 0) == 0) ready_ = decode(target.substr(7));
    if (target.rfind("/ack?", 0) == 0) acks_.insert(decode(target.substr(5)));
    return {200, "text/plain", ""};
  }

  mutable std::mutex mutex_;
  std::deque<std::string> commands_;
  std::string ready_;
  std::set<std::string> acks_;
  test::TinyHttpServer server_;
};

// Every folder the program may write to, inside one temporary home.
test::EnvChanges program_env(const std::filesystem::path& home, std::optional<std::string> display) {
  return {{"DISPLAY", std::move(display)},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"HOME", home.string()},
          {"LOCALAPPDATA", (home / "local").string()},
          {"APPDATA", (home / "roaming").string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"CORVALUMETRIX_LOG", (home / "log.txt").string()}};
}

bool settings_untouched(const std::filesystem::path& home) {
  return !std::filesystem::exists(home / "roaming" / "Corvalumetrix");
}

TEST(WatchProgram, WindowFollowsThePageAndClosesWithZero) {
  test::XSession x;
  WatchPageServer page;
  test::TempDir home;
  const std::string link = build_watch_app_link(page.site(), "room1", "abc");
  test::ChildProcess program({CVX_PROGRAM_PATH, link}, program_env(home.path(), x.display()),
                             home.path() / "out.txt");

  ASSERT_TRUE(test::eventually([&] { return !page.ready().empty(); }, seconds(60)))
      << test::read_text(home.path() / "out.txt");
  EXPECT_EQ(page.ready(), "/r/room1#v=abc");
  std::string id;
  ASSERT_TRUE(
      test::eventually([&] { return !(id = x.find_window("^Corvalumetrix · assistindo$")).empty(); }));
  const auto windowed = x.window_size(id);
  EXPECT_EQ(windowed, std::make_pair(1280, 760));
  // The icon's first two values are its width and height.
  EXPECT_NE(x.property(id, R"(-f _NET_WM_ICON 32c ' = $0, $1\n' _NET_WM_ICON)").find("= 256, 256"),
            std::string::npos);
  const std::pair<int, int> full{x.screen_width(), x.screen_height()};

  page.send("title:Primeiro");
  EXPECT_TRUE(test::eventually([&] { return x.window_name(id) == "Primeiro"; }));

  // Sound plays without any click on the page (starting the player can take long on a loaded machine).
  page.send("play");
  ASSERT_TRUE(test::eventually([&] { return page.acked("play"); }));
  EXPECT_TRUE(test::eventually([&] { return page.acked("played"); }, seconds(30))) << page.acks();

  // Lookalike messages and an empty title change nothing.
  for (const char* command : {"post:Fullscreen:on", "post:fullscreen: on", "title:"}) page.send(command);
  ASSERT_TRUE(test::eventually([&] { return page.acked("title:"); }));
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(x.window_name(id), "Primeiro");
  EXPECT_EQ(x.window_size(id), windowed);

  // The page's full screen after a real click, left again with Escape.
  x.xdotool("mousemove --window " + id + " 300 300 click 1");
  EXPECT_TRUE(test::eventually([&] { return x.window_size(id) == full; }));
  x.xdotool("windowactivate --sync " + id + " key Escape");
  EXPECT_TRUE(test::eventually([&] { return x.window_size(id) == windowed; }));

  // The messages alone move the window too.
  page.send("post:fullscreen:on");
  EXPECT_TRUE(test::eventually([&] { return x.window_size(id) == full; }));
  page.send("post:fullscreen:off");
  EXPECT_TRUE(test::eventually([&] { return x.window_size(id) == windowed; }));

  // A page of another site (another port is another origin) posts the same messages in vain.
  WatchPageServer other;
  page.send("goto:" + other.site() + "/r/room1");
  ASSERT_TRUE(test::eventually([&] { return !other.ready().empty(); }, seconds(30)));
  other.send("post:fullscreen:on");
  other.send("title:Outro");
  ASSERT_TRUE(test::eventually([&] { return x.window_name(id) == "Outro"; }));
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(x.window_size(id), windowed);

  // The window cannot be made smaller than its minimum.
  x.xdotool("windowsize " + id + " 200 150");
  EXPECT_TRUE(test::eventually([&] { return x.window_size(id) == std::make_pair(480, 300); }));

  x.xdotool("windowactivate --sync " + id + " key alt+F4");
  EXPECT_EQ(program.wait_for(seconds(20)), 0);

  const auto data = home.path() / "local" / "Corvalumetrix" / "WebView2";
  ASSERT_TRUE(std::filesystem::is_directory(data));
  EXPECT_FALSE(std::filesystem::is_empty(data));
  EXPECT_TRUE(settings_untouched(home.path()));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "log.txt"));
}

TEST(WatchProgram, FailedOpenIsLoggedShownAndEndsWithZero) {
  const std::string link = build_watch_app_link("https://srv.example", "room1", "abc");
  {
    SCOPED_TRACE("no display: the window fails, the text goes to standard error");
    test::TempDir home;
    test::ChildProcess program({CVX_PROGRAM_PATH, link}, program_env(home.path(), std::nullopt),
                               home.path() / "out.txt");
    EXPECT_EQ(program.wait_for(seconds(30)), 0);
    const std::string failure = "não consegui abrir a janela: cannot open display ''";
    EXPECT_EQ(test::read_text(home.path() / "out.txt"), "Não deu para abrir a live: " + failure + "\n");
    EXPECT_EQ(test::read_text(home.path() / "log.txt"), "viewer: " + failure + "\n");
    EXPECT_TRUE(settings_untouched(home.path()));
  }
  {
    SCOPED_TRACE("the web view's data folder cannot be made: a warning box until dismissed");
    test::XSession x;
    test::TempDir home;
    auto env = program_env(home.path(), x.display());
    test::write_text(home.path() / "not-a-folder", "x");
    env["LOCALAPPDATA"] = (home.path() / "not-a-folder").string();
    test::ChildProcess program({CVX_PROGRAM_PATH, link}, env, home.path() / "out.txt");
    std::string box;
    ASSERT_TRUE(
        test::eventually([&] { return !(box = x.find_window("^Corvalumetrix$")).empty(); }, seconds(30)));
    EXPECT_EQ(program.wait_for(milliseconds(0)), std::nullopt) << "waits for the user";
    x.xdotool("windowactivate --sync " + box + " key Return");
    EXPECT_EQ(program.wait_for(seconds(20)), 0);
    EXPECT_EQ(
        test::read_text(home.path() / "log.txt"),
        "viewer: não consegui abrir o WebView2 (o Edge WebView2 Runtime está instalado?): Not a directory\n");
    EXPECT_TRUE(settings_untouched(home.path()));
  }
}

// Without a display the host window cannot open: its road ends with "Error: " and code 1,
// where the watch road would have ended with 0.
TEST(WatchProgram, AnyOtherArgumentTakesTheHostRoad) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"https://srv.example/#t=abc"},
        std::vector<std::string>{"palavra", build_watch_app_link("https://srv.example", "room1", "abc")}}) {
    test::TempDir home;
    std::vector<std::string> argv{CVX_PROGRAM_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    test::ChildProcess program(argv, program_env(home.path(), std::nullopt), home.path() / "out.txt");
    EXPECT_EQ(program.wait_for(seconds(20)), 1);
    const std::string out = test::read_text(home.path() / "out.txt");
    EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
    EXPECT_EQ(out.find("Não deu para abrir a live"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(home.path() / "log.txt"));
  }
}

}  // namespace
}  // namespace cvx::app
