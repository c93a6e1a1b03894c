// The program's host window in a private X session, used as a person would: started with a
// server link to the community-server stand-in, clicked with xdotool, watched by a headless
// Chromium viewer. Screenshots of every screen are kept for a look by eye.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/child_process.h"
#include "app/community_server.h"
#include "app/http_client.h"
#include "app/program_end.h"
#include "app/settings.h"
#include "app/x_session.h"
#include "support/http_test_server.h"

namespace cvx::gui {
namespace {

using namespace std::chrono_literals;
using cvx::test::ChildProcess;
using cvx::test::eventually;

struct Rgb {
  int r, g, b;
};

struct Box {
  int x0, y0, x1, y1;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
  bool operator==(const Box&) const = default;
};

// A screenshot as RGB pixels.
struct Shot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;

  bool near(int x, int y, Rgb c, int tolerance) const {
    const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance &&
           std::abs(p[2] - c.b) <= tolerance;
  }

  // Pixels inside the box (all of the shot without one) that the predicate picks.
  int count(bool (*pick)(const unsigned char*), std::optional<Box> box = std::nullopt) const {
    const Box b = box.value_or(Box{0, 0, width - 1, height - 1});
    int n = 0;
    for (int y = std::max(b.y0, 0); y <= std::min(b.y1, height - 1); ++y)
      for (int x = std::max(b.x0, 0); x <= std::min(b.x1, width - 1); ++x)
        n += pick(&rgb[(static_cast<std::size_t>(y) * width + x) * 3]) ? 1 : 0;
    return n;
  }

  // Connected areas of that colour of at least `min_area` pixels, top to bottom, left to right.
  std::vector<Box> areas(Rgb c, int tolerance = 3, int min_area = 120) const {
    std::vector<char> seen(static_cast<std::size_t>(width) * height, 0);
    std::vector<Box> boxes;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        if (seen[y * width + x] || !near(x, y, c, tolerance)) continue;
        Box box{x, y, x, y};
        int area = 0;
        std::vector<std::pair<int, int>> stack{{x, y}};
        seen[y * width + x] = 1;
        while (!stack.empty()) {
          auto [px, py] = stack.back();
          stack.pop_back();
          ++area;
          box = {std::min(box.x0, px), std::min(box.y0, py), std::max(box.x1, px), std::max(box.y1, py)};
          for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            const int nx = px + dx, ny = py + dy;
            if (nx < 0 || ny < 0 || nx >= width || ny >= height || seen[ny * width + nx]) continue;
            if (!near(nx, ny, c, tolerance)) continue;
            seen[ny * width + nx] = 1;
            stack.push_back({nx, ny});
          }
        }
        if (area >= min_area) boxes.push_back(box);
      }
    std::sort(boxes.begin(), boxes.end(),
              [](const Box& a, const Box& b) { return a.y0 / 4 != b.y0 / 4 ? a.y0 < b.y0 : a.x0 < b.x0; });
    return boxes;
  }
};

// How long the first frame may take: start-up lists the GPUs and the sources and bakes the fonts,
// which on a loaded machine (software OpenGL, other tests' browsers) has taken over 40 s.
constexpr auto kFirstFrameLimit = 120s;

// Dear ImGui's dark button and header colours as they land on the window's background.
constexpr Rgb kButton{36, 70, 109};
constexpr Rgb kHeader{32, 58, 88};
constexpr Rgb kRed{237, 66, 69};
constexpr Rgb kGreen{87, 242, 135};

// Orange and gold: no colour of the window's own, only of the colour emoji ⏹ and 🔒 (a monochrome
// glyph would take the text's white).
bool emoji_orange(const unsigned char* p) {
  return p[0] > 200 && p[1] > 110 && p[1] < 220 && p[2] < 70;
}

// The boxes when there is exactly one.
std::vector<Box> only_one(std::vector<Box> boxes) {
  return boxes.size() == 1 ? boxes : std::vector<Box>{};
}

std::filesystem::path shots_folder() {
  const char* binary = std::getenv("CVX_BINARY_DIR");
  std::filesystem::path folder = std::filesystem::path(binary ? binary : ".") / "gui-screenshots";
  std::filesystem::create_directories(folder);
  return folder;
}

std::string http_get(const std::string& url) {
  app::HttpRequest request;
  request.url = url;
  request.timeout = 5s;
  auto response = app::http_request(request);
  return response ? response->body : std::string();
}

// The value of the last `"key":"…"` in a JSON text (enough for the stand-in's state).
std::string last_string(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const std::size_t at = json.rfind(marker);
  if (at == std::string::npos) return {};
  const std::size_t start = at + marker.size();
  return json.substr(start, json.find('"', start) - start);
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class HostWindow {
 public:
  HostWindow(const cvx::test::XSession& x, const std::filesystem::path& home,
             std::optional<std::string> argument)
      : x_(x) {
    std::vector<std::string> argv{CVX_PROGRAM_PATH};
    if (argument) argv.push_back(*argument);
    process_ = std::make_unique<ChildProcess>(
        argv,
        cvx::test::EnvChanges{{"DISPLAY", x.display()},
                              {"APPDATA", (home / "appdata").string()},
                              {"LOCALAPPDATA", (home / "local").string()},
                              {"CORVALUMETRIX_HOOK", ""},
                              {"CORVALUMETRIX_ICE_LOOPBACK", "1"},
                              {"CORVALUMETRIX_LOG", (home / "log.txt").string()},
                              {"WINDIR", std::nullopt}},
        home / "program.out");
    EXPECT_TRUE(eventually([&] { return !(id_ = x.find_window("^Corvalumetrix$")).empty(); }, 30s));
  }

  const std::string& id() const { return id_; }
  ChildProcess& process() { return *process_; }

  // The pointer moves off the buttons first; the window redraws in its own time after that, so
  // a shot may still show a hovered button (see steady).
  Shot shoot(const std::string& name) {
    x_.xdotool("mousemove --window " + id_ + " 3 3");
    const std::filesystem::path png = shots_folder() / (name + ".png");
    cvx::test::run_capture("import -display " + x_.display() + " -window " + id_ + " " + png.string() +
                           " 2>/dev/null");
    const std::filesystem::path raw = shots_folder() / (name + ".ppm");
    cvx::test::run_capture("convert " + png.string() + " -depth 8 ppm:" + raw.string() + " 2>/dev/null");
    Shot shot;
    std::ifstream in(raw, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> shot.width >> shot.height >> maxval;
    in.get();
    shot.rgb.resize(static_cast<std::size_t>(shot.width) * shot.height * 3);
    in.read(reinterpret_cast<char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
    std::filesystem::remove(raw);
    EXPECT_EQ(magic, "P6") << name;
    return shot;
  }

  // The boxes that `find` picks in the window (none: not there yet), once they are the same in two
  // shots in a row: the window has finished drawing what the test is about to click. The shot is
  // the last one. Nothing when that does not happen within `limit`.
  struct Steady {
    Shot shot;
    std::vector<Box> boxes;
  };
  template <class Find>
  std::optional<Steady> steady(const std::string& name, Find find, std::chrono::milliseconds limit) {
    Steady last;
    const bool settled = eventually(
        [&] {
          Shot shot = shoot(name);
          std::vector<Box> boxes = find(shot);
          const bool same = !boxes.empty() && boxes == last.boxes;
          last = {std::move(shot), std::move(boxes)};
          return same;
        },
        limit);
    if (!settled) return std::nullopt;
    return last;
  }

  void click(const Box& box) {
    x_.xdotool("mousemove --window " + id_ + " " + std::to_string(box.cx()) + " " + std::to_string(box.cy()) +
               " click 1");
  }

 private:
  const cvx::test::XSession& x_;
  std::unique_ptr<ChildProcess> process_;
  std::string id_;
};

// A fresh home folder whose settings send directly and without sound, which keeps a test to one
// browser and no sound server.
std::filesystem::path new_home() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cvx-gui-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  const std::filesystem::path home = pattern;
  app::Settings settings;
  settings.sfu = false;
  settings.audio = false;
  settings.fps = 30;
  settings.max_height = 720;
  std::filesystem::create_directories(home / "appdata" / "Corvalumetrix");
  std::ofstream(home / "appdata" / "Corvalumetrix" / "config.json") << app::render_settings(settings);
  return home;
}

TEST(HostWindowProgram, WelcomeHomeLiveWithAViewerAndEnd) {
  cvx::test::XSession x;
  cvx::test::CommunityServer server;
  const std::filesystem::path home = new_home();
  ASSERT_FALSE(home.empty());
  std::cout << "screenshots: " << shots_folder() << "\n";

  {
    HostWindow welcome(x, home, std::nullopt);
    EXPECT_EQ(x.window_size(welcome.id()), (std::pair{480, 560}));
    auto shown = welcome.steady(
        "welcome", [](const Shot& s) { return only_one(s.areas(kHeader)); }, kFirstFrameLimit);
    ASSERT_TRUE(shown) << "\"Tenho um link\"";
    EXPECT_TRUE(shown->shot.areas(kRed).empty());  // no "▶  Transmitir" without an access
  }

  HostWindow window(x, home, server.site() + "/host#t=link-token");
  // Tall enough for the whole live panel.
  x.xdotool("windowsize " + window.id() + " 480 1040");
  ASSERT_TRUE(eventually([&] { return x.window_size(window.id()).second == 1040; }, 10s));

  // The first frame comes once start-up has listed the GPUs and the sources. The section header
  // spans the window; the chosen "30 fps" shares its colour.
  auto home_shot = window.steady(
      "home",
      [](const Shot& s) {
        auto headers = s.areas(kHeader);
        auto advanced =
            std::find_if(headers.begin(), headers.end(), [](const Box& b) { return b.width() > 400; });
        auto red = only_one(s.areas(kRed));
        if (red.empty() || advanced == headers.end()) return std::vector<Box>{};
        return std::vector<Box>{red[0], *advanced};
      },
      kFirstFrameLimit);
  ASSERT_TRUE(home_shot) << "the \"▶  Transmitir\" button and \"Opções avançadas\"";
  const Box home_red = home_shot->boxes[0];
  window.click(home_shot->boxes[1]);
  // The open section pushes the button down.
  const auto red = window.steady(
      "options",
      [&](const Shot& s) {
        auto boxes = only_one(s.areas(kRed));
        return !boxes.empty() && boxes[0].y0 > home_red.y1 ? boxes : std::vector<Box>{};
      },
      20s);
  ASSERT_TRUE(red) << "the \"▶  Transmitir\" button below the open section";
  EXPECT_GE(red->boxes[0].height(), 40);
  window.click(red->boxes[0]);
  std::string viewer_url;
  ASSERT_TRUE(eventually(
      [&] {
        return !(viewer_url = last_string(http_get(server.site() + "/control/state"), "viewerUrl")).empty();
      },
      60s));

  ChildProcess viewer({"node", std::string(CVX_TOOLS_DIR) + "/viewers/viewers.js", "--url", viewer_url,
                       "--name", "Bia", "--until-frames", "150", "--timeout", "120"},
                      {}, home / "viewer.out");
  ASSERT_TRUE(eventually(
      [&] { return http_get(server.site() + "/control/state").find("\"pending\":[{") != std::string::npos; },
      60s));
  // "Copiar" on the link row, then "Aceitar" and "Recusar" on the viewer's row.
  const auto pending = window.steady(
      "pending",
      [](const Shot& s) {
        auto buttons = s.areas(kButton);
        return buttons.size() >= 3 ? buttons : std::vector<Box>{};
      },
      20s);
  ASSERT_TRUE(pending) << "\"Aceitar\"";
  const auto& buttons = pending->boxes;
  EXPECT_GT(buttons[1].y0, buttons[0].y1);
  window.click(buttons[1]);

  // On air with the viewer watching: its dot turns green once its peer connects; "⏹  Encerrar live"
  // spans the window.
  const auto live = window.steady(
      "live",
      [](const Shot& s) {
        auto buttons = s.areas(kButton);
        auto end = std::max_element(buttons.begin(), buttons.end(),
                                    [](const Box& a, const Box& b) { return a.width() < b.width(); });
        auto dots = s.areas(kGreen, 3, 12);
        if (dots.empty() || end == buttons.end() || end->width() <= 400) return std::vector<Box>{};
        dots.insert(dots.begin(), *end);
        return dots;
      },
      90s);
  EXPECT_TRUE(live) << "the watcher's connected dot and \"⏹  Encerrar live\"";
  const auto code = viewer.wait_for(150s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << "the viewer decoded no picture; see " << (home / "viewer.out");
  ASSERT_TRUE(live);

  const Box end = live->boxes[0];
  // The emoji are drawn in their own colours: ⏹ on the button, 🔒 before "Trancar a sala".
  const int stop_pixels = live->shot.count(emoji_orange, end);
  EXPECT_GE(stop_pixels, 30) << "the ⏹ emoji on \"Encerrar live\"";
  EXPECT_GE(live->shot.count(emoji_orange) - stop_pixels, 8) << "the 🔒 emoji";
  window.click(end);

  EXPECT_TRUE(eventually(
      [&] {
        return http_get(server.site() + "/control/host/frames").find("close-room") != std::string::npos;
      },
      20s));
  ASSERT_TRUE(eventually([&] { return window.shoot("ended").areas(kButton).size() == 1; }, 20s))
      << "\"Voltar\"";
  window.shoot("ended");

  window.process().kill();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh home folder whose settings keep an access to `site`: its wake address is "/wake".
std::filesystem::path home_with_access_to(const cvx::test::HttpTestServer& site) {
  const std::filesystem::path home = new_home();
  if (home.empty()) return home;
  app::Settings settings;
  settings.sfu = false;
  settings.audio = false;
  settings.last_site = site.url("");
  settings.app_token = "tok";
  settings.wake_url = site.url("/wake");
  std::ofstream(home / "appdata" / "Corvalumetrix" / "config.json", std::ios::trunc)
      << app::render_settings(settings);
  return home;
}

// True once the site has been asked for `target`.
bool asked(const cvx::test::HttpTestServer& site, const std::string& target) {
  const auto requests = site.requests();
  return std::ranges::any_of(requests, [&](const auto& r) { return r.target == target; });
}

// Closing the window while a request to the site stalls (the update's version request, shown
// first; then, with no release published, the lives list request): the transfer ends at once, the
// program ends with 0 within the ending's bound after its threads have ended, and the program file
// is as it was.
TEST(HostWindowProgram, ClosingWhileARequestToTheSiteStallsEndsItAndTheProgram) {
  struct Case {
    const char* name;
    std::string stalled;  // the request held without an answer; the others get 404
    std::string logged;   // the update's line in the program's log
  };
  const std::vector<Case> cases = {
      {"version request", "/app/version.json", "atualização: versão do app: transferência interrompida\n"},
      {"lives list request", "/api/app/lives", "atualização: versão do app: status HTTP 404\n"},
  };
  cvx::test::XSession x;
  const std::string program = file_bytes(CVX_PROGRAM_PATH);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cvx::test::HttpTestServer site([&c](const cvx::test::HttpTestRequest& r) {
      if (r.target == c.stalled) return cvx::test::HttpTestReply{"", true};
      return cvx::test::http_reply(404, "");
    });
    const std::filesystem::path home = home_with_access_to(site);
    ASSERT_FALSE(home.empty());

    HostWindow window(x, home, std::nullopt);
    ASSERT_TRUE(eventually([&] { return asked(site, c.stalled); }, 60s)) << "the request reaches the site";
    std::this_thread::sleep_for(200ms);

    const auto closed = std::chrono::steady_clock::now();
    x.xdotool("windowactivate --sync " + window.id() + " key --clearmodifiers alt+F4");
    const auto code = window.process().wait_for(30s);
    ASSERT_TRUE(code.has_value()) << "the program did not end after its window closed";
    EXPECT_EQ(*code, 0) << "see " << (home / "program.out");
    // The ending's bound, with room for the window's own close on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - closed, app::kProgramEndLimit + 10s);
    EXPECT_EQ(file_bytes(home / "log.txt"), c.logged) << "no thread was left running";
    EXPECT_EQ(file_bytes(CVX_PROGRAM_PATH), program);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
}

// Closing the window while a live still wakes the server (a bot that keeps answering "starting")
// or opens its connection (the WebSocket opening is held): neither reads the End that closing
// sends, and the program's ending stops them at once, so the program ends within a second of the
// close, with no thread left running for the ending to name.
TEST(HostWindowProgram, ClosingWhileALiveWakesOrConnectsEndsItAtOnce) {
  struct Case {
    const char* name;
    std::string held;  // what the live waits for
  };
  const std::vector<Case> cases = {{"bot answers starting", "/wake"}, {"connection stalls", "/ws"}};
  cvx::test::XSession x;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cvx::test::HttpTestServer site([&c](const cvx::test::HttpTestRequest& r) {
      if (r.target == "/wake") {
        return c.held == "/wake" ? cvx::test::http_reply(202, "")
                                 : cvx::test::http_reply(200, R"({"hostToken":"host-token"})");
      }
      if (r.target == "/ws") return cvx::test::HttpTestReply{"", true};
      return cvx::test::http_reply(404, "");
    });
    const std::filesystem::path home = home_with_access_to(site);
    ASSERT_FALSE(home.empty());

    HostWindow window(x, home, std::nullopt);
    const auto home_shot = window.steady(
        "waking-home", [](const Shot& s) { return only_one(s.areas(kRed)); }, kFirstFrameLimit);
    ASSERT_TRUE(home_shot) << "the \"▶  Transmitir\" button";
    window.click(home_shot->boxes[0]);
    ASSERT_TRUE(eventually([&] { return asked(site, c.held); }, 60s)) << "the live reaches " << c.held;
    std::this_thread::sleep_for(200ms);

    x.xdotool("windowactivate --sync " + window.id() + " key --clearmodifiers alt+F4");
    const auto closed = std::chrono::steady_clock::now();
    const auto code = window.process().wait_for(30s);
    ASSERT_TRUE(code.has_value()) << "the program did not end after its window closed";
    const auto took = std::chrono::steady_clock::now() - closed;
    EXPECT_EQ(*code, 0) << "see " << (home / "program.out");
    EXPECT_EQ(file_bytes(home / "log.txt").find("sem espera"), std::string::npos)
        << file_bytes(home / "log.txt");
    // The window's own 400 ms for End, and its close.
    EXPECT_LT(took, 1s);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
}

// Closing the window during a live, as a person does (the window manager's close): the live gets
// End, close-room reaches the server before the program is gone, and the program ends cleanly,
// after the live's thread has stopped its video, encoder and peers. Several times in a row, since
// an ending that races the process's own end fails only now and then.
TEST(HostWindowProgram, ClosingTheWindowDuringALiveClosesTheRoomAndEndsCleanlyEveryTime) {
  constexpr int kRounds = 6;
  cvx::test::XSession x;
  cvx::test::CommunityServer server;
  const std::filesystem::path home = new_home();
  ASSERT_FALSE(home.empty());
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    HostWindow window(x, home, server.site() + "/host#t=link-token");
    const auto home_shot = window.steady(
        "close-home", [](const Shot& s) { return only_one(s.areas(kRed)); }, kFirstFrameLimit);
    ASSERT_TRUE(home_shot) << "the \"▶  Transmitir\" button";
    window.click(home_shot->boxes[0]);
    // On air: this round's room is ready (the stand-in keeps the closed ones) and the video runs.
    ASSERT_TRUE(eventually(
        [&] { return occurrences(http_get(server.site() + "/control/state"), "\"viewerUrl\"") == round; },
        60s));

    // The window manager asks the window to close (the program's own close path, no kill).
    x.xdotool("windowactivate --sync " + window.id() + " key --clearmodifiers alt+F4");
    const auto code = window.process().wait_for(30s);
    ASSERT_TRUE(code.has_value()) << "the program did not end after its window closed";
    EXPECT_EQ(*code, 0) << "see " << (home / "program.out");
    // The frames of the last host to connect: this round's program.
    const std::string frames = http_get(server.site() + "/control/host/frames");
    EXPECT_EQ(occurrences(frames, "close-room"), 1) << frames;
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace cvx::gui
