// The watch window's rules that hold on every system: whose messages count, and what a failed
// process under the web view does to the window.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/fake_watch_control.h"
#include "app/watch_window.h"

namespace cvx::app {
namespace {

TEST(WatchWindowRules, OriginsOfAddresses) {
  struct Case {
    const char* address;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://srv.example/r/Ab12#v=x", "https://srv.example"},
      {"HTTPS://Srv.Example/r/Ab12", "https://srv.example"},
      {"https://srv.example:443/r", "https://srv.example"},
      {"http://srv.example:80/r", "http://srv.example"},
      {"http://127.0.0.1:8080/r/Ab12", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:08080", "http://127.0.0.1:8080"},
      {"https://srv.example:8443?x", "https://srv.example:8443"},
      {"https://[::1]:9000/r", "https://[::1]:9000"},
      {"https://[::1]/r", "https://[::1]"},
      // The part before '@' is a user name: the host is the one after it.
      {"https://srv.example@evil.example/r", "https://evil.example"},
      {"https://evil.example\\@srv.example/r", "https://evil.example"},
      {"https://srv.example.evil.example/r", "https://srv.example.evil.example"},
      {"about:blank", std::nullopt},
      {"data:text/html,<p>x</p>", std::nullopt},
      {"file:///C:/x.html", std::nullopt},
      {"https:///r", std::nullopt},
      {"https://srv.example:80a/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(web_origin(c.address), c.origin) << c.address;
}

TEST(WatchWindowRules, FullScreenOnlyFromAPageOfTheWatchPagesSite) {
  const std::string watch_page = "https://srv.example/r/Ab12#v=x";
  struct Case {
    const char* source;
    bool obeyed;
  };
  const Case cases[] = {
      {"https://srv.example/r/Ab12#v=x", true},
      {"https://srv.example/outra/pagina", true},
      {"https://SRV.example:443/r/Ab12", true},
      {"http://srv.example/r/Ab12", false},
      {"https://srv.example:8443/r/Ab12", false},
      {"https://video.example/embed", false},
      {"https://srv.example.evil.example/r/Ab12", false},
      {"https://srv.example@evil.example/r/Ab12", false},
      {"about:blank", false},
      {"", false},  // the source could not be read
  };
  for (const Case& c : cases) {
    for (const char* message : {"fullscreen:on", "fullscreen:off"}) {
      std::vector<WatchEvent> sent;
      handle_watch_ipc(message, c.source, watch_page, [&](WatchEvent e) { sent.push_back(std::move(e)); });
      EXPECT_EQ(sent.size(), c.obeyed ? 1u : 0u) << c.source << " " << message;
    }
  }
  // A watch page that is no web address leaves nothing to obey.
  std::vector<WatchEvent> sent;
  handle_watch_ipc("fullscreen:on", "about:blank", "about:blank", [&](WatchEvent e) { sent.push_back(e); });
  EXPECT_TRUE(sent.empty());
}

TEST(WatchWindowRules, FailedProcessesUnderTheWebView) {
  using platform::WebViewProcessFailure;
  struct Case {
    WebViewProcessFailure failure;
    std::vector<std::string> calls;
    std::optional<std::string> ended;
  };
  const Case cases[] = {
      {WebViewProcessFailure::BrowserExited,
       {"exit 0"},
       "o WebView2 parou: o processo do navegador terminou"},
      {WebViewProcessFailure::PageRendererExited, {"reload"}, std::nullopt},
      // Reported again every few seconds while the page is busy; it may well recover.
      {WebViewProcessFailure::PageRendererUnresponsive, {}, std::nullopt},
      {WebViewProcessFailure::Other, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    test::FakeWatchControl control;
    std::optional<core::Failure> ended;
    handle_web_view_process_failure(c.failure, control, ended);
    EXPECT_EQ(control.calls, c.calls) << static_cast<int>(c.failure);
    EXPECT_EQ(ended ? std::optional<std::string>(ended->with_causes()) : std::nullopt, c.ended);
  }
}

}  // namespace
}  // namespace cvx::app
