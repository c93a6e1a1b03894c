/*
 * Tests the HTTP client against local test servers. It checks that the request leaves exactly as
 * built and that every status comes back as an answer. It also checks that redirects are not
 * followed, that a body over the cap is dropped while its status is kept, and that one time limit
 * covers the whole exchange. A stop token must end a stalled exchange at any stage, bad URLs and
 * headers must be refused before anything is sent, and TLS may trust only the built-in roots plus
 * a given anchor. Each test starts its own HttpTestServer, whose handler turns the request target
 * into a reply and whose requests() records what arrived, so each test checks both the client's
 * result and what reached the server.
 */
#include "app/http_client.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/name_lookup_stall.h"
#include "app/trusted_roots.h"
#include "platform/paths.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"
#include "support/full_listener.h"
#include "support/http_test_server.h"
#include "support/test_pki.h"

namespace cvx::app {
namespace {

using test::http_reply;
using test::HttpTestReply;
using test::HttpTestRequest;
using test::HttpTestServer;

// Builds a JSON POST with a 10 second limit; the first status test expects this exact Content-Type
// to reach the server unchanged.
HttpRequest post(std::string url, std::string body) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  r.body = std::move(body);
  r.timeout = std::chrono::seconds(10);
  return r;
}

// The built-in roots come as one PEM text. Counting the BEGIN markers, searching from offset 0 and
// then from one past each hit, must give trusted_root_count(), and the text must start with a
// certificate and contain no private key.
TEST(TrustedRoots, AreBuiltInAsPemBlocks) {
  EXPECT_GT(trusted_root_count(), 50u);
  const std::string& pem = trusted_roots_pem();
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  std::size_t blocks = 0;
  for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, trusted_root_count());
  EXPECT_EQ(pem.find("PRIVATE KEY"), std::string::npos);
}

TEST(HttpClient, SendsTheExactRequestAndReturnsEveryStatusAsAnAnswer) {
  HttpTestServer server([](const HttpTestRequest& r) {
    // The target names the status to send, so "/404" is answered with 404; a 204 gets an empty
    // body because that status carries none.
    int status = std::stoi(r.target.substr(1));
    return http_reply(status, status == 204 ? "" : "body of " + r.target);
  });
  // The body holds a newline, an escaped quote and a two-byte UTF-8 character, so Content-Length
  // must count bytes, which is body.size() here, not characters.
  const std::string body = "{\n  \"token\": \"t\\\"ó\"\n}";
  for (int status : {200, 202, 204, 302, 401, 403, 404, 429, 500, 503}) {
    SCOPED_TRACE(status);
    // Error statuses such as 401, 429 or 503 still come back as a response with status and body,
    // not as an error.
    auto response = http_request(post(server.url("/" + std::to_string(status)), body));
    ASSERT_TRUE(response) << response.error().with_causes();
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, status == 204 ? "" : "body of /" + std::to_string(status));
    EXPECT_FALSE(response->body_error);
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 10u);
  const HttpTestRequest& r = requests.front();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.header_values("Content-Type"), std::vector<std::string>{"application/json; charset=utf-8"});
  // A fixed Content-Length with no Expect header and no chunked encoding means the body went out
  // in one piece, without waiting for a 100 Continue.
  EXPECT_EQ(r.header_values("Content-Length"), std::vector<std::string>{std::to_string(body.size())});
  EXPECT_TRUE(r.header_values("Expect").empty());
  EXPECT_TRUE(r.header_values("Transfer-Encoding").empty());
}

// A 302 carrying a Location header comes back as it is: exactly one request, the original GET to
// /start, reaches the server.
TEST(HttpClient, DoesNotFollowRedirects) {
  HttpTestServer server(
      [&](const HttpTestRequest&) { return http_reply(302, "", "Location: /elsewhere\r\n"); });
  HttpRequest get;
  get.url = server.url("/start");
  auto response = http_request(get);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 302);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/start");
}

// With max_body_size at 1000, the sizes 0, 999 and 1000 arrive whole. The sizes 1001 and 100000
// keep status 401 but give an empty body and a body_error.
TEST(HttpClient, KeepsTheStatusButNotABodyOverTheCap) {
  HttpTestServer server([](const HttpTestRequest& r) {
    return http_reply(401, std::string(std::stoul(r.target.substr(1)), 'x'));
  });
  for (std::size_t size : {0u, 999u, 1000u, 1001u, 100000u}) {
    SCOPED_TRACE(size);
    HttpRequest get;
    get.url = server.url("/" + std::to_string(size));
    get.max_body_size = 1000;
    auto response = http_request(get);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
    if (size <= 1000) {
      EXPECT_FALSE(response->body_error);
      EXPECT_EQ(response->body.size(), size);
    } else {
      EXPECT_TRUE(response->body_error);
      EXPECT_EQ(response->body, "");
    }
  }
}

TEST(HttpClient, TimeLimitCoversTheWholeExchange) {
  HttpTestServer server([](const HttpTestRequest& r) {
    if (r.target == "/silent") return HttpTestReply{"", true};
    // The status arrives, the promised body never does.
    return HttpTestReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", true};
  });
  // Room for a loaded machine to connect and read the status line. A limit that covered only the
  // connection, or only up to the status line, would leave one of these requests waiting for ever.
  HttpRequest get;
  get.timeout = std::chrono::seconds(3);
  get.url = server.url("/silent");
  // The silent target fails the whole call with "timed out", because no status ever arrives.
  auto silent = http_request(get);
  ASSERT_FALSE(silent);
  EXPECT_NE(silent.error().message.find("timed out"), std::string::npos) << silent.error().message;

  get.url = server.url("/cut");
  // The cut target promises 100 bytes and sends 4, so the call succeeds with status 200, the
  // timeout lands in body_error, and the partial "part" is dropped.
  auto cut = http_request(get);
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(cut->status, 200);
  ASSERT_TRUE(cut->body_error);
  EXPECT_NE(cut->body_error->message.find("timed out"), std::string::npos) << cut->body_error->message;
  EXPECT_EQ(cut->body, "");
}

TEST(HttpClient, AStopEndsTheExchangeAtOnceWhereverItStalled) {
  HttpTestServer server([](const HttpTestRequest& r) {
    if (r.target == "/silent") return HttpTestReply{"", true};
    return HttpTestReply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npart", true};
  });
  test::FullListener full;
  HttpTestServer tls_unanswered([](const HttpTestRequest&) { return HttpTestReply{}; });
  const std::unique_ptr<test::NameLookupStall> lookup = test::stall_name_lookups();
  // requests_held(n) returns a check that becomes true once the server has recorded n requests.
  // Because the cases run in order, 1 means /silent has arrived and 2 means /cut has arrived.
  const auto requests_held = [&](std::size_t n) {
    return [&server, n] { return server.requests().size() >= n; };
  };
  // Where no counter can show that the exchange is waiting, the check simply turns true after 300
  // ms.
  const auto a_while = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  };
  struct Case {
    const char* name;
    std::string url;
    std::function<bool()> stalled;  // true once the exchange waits where the case says
    bool status_arrives = false;
  };
  std::vector<Case> cases = {
      {"connection", "http://127.0.0.1:" + std::to_string(full.port()) + "/", a_while},
      {"TLS handshake", "https://127.0.0.1:" + std::to_string(tls_unanswered.port()) + "/",
       [&tls_unanswered] { return tls_unanswered.connections() > 0; }},
      {"status", server.url("/silent"), requests_held(1)},
      {"body", server.url("/cut"), requests_held(2), true},
  };
  // The resolver's own thread may still be inside the look-up: libcurl must not wait for it.
  if (lookup) cases.insert(cases.begin(), Case{"name look-up", "http://" + lookup->host() + "/", a_while});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own stop source, so a stop requested in one case never reaches the next.
    std::stop_source ending;
    HttpRequest get;
    get.url = c.url;
    // The two-minute limit is far above the 20 second bound checked below, so an early end can
    // only come from the stop.
    get.timeout = std::chrono::minutes(2);
    get.stop = ending.get_token();
    std::atomic<bool> returned{false};
    // After stopping, the thread waits up to 3000 × 10 ms = 30 s for the call to return before it
    // releases the look-up stall.
    std::thread stopper([&] {
      // Once the exchange waits there, so that the stop meets it.
      while (!c.stalled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ending.request_stop();
      // A call that waits for the look-up all the same is let go, late, so that the test ends.
      for (int i = 0; i < 3000 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (lookup) lookup->release();
    });
    const auto started = std::chrono::steady_clock::now();
    auto response = http_request(get);
    const auto took = std::chrono::steady_clock::now() - started;
    // Set before join so that the stopper's waiting loop ends as soon as the call has returned.
    returned = true;
    stopper.join();
    // libcurl looks at the stop at least about once a second while nothing arrives.
    EXPECT_LT(took, std::chrono::seconds(20));
    // Only the body case already has its status when the stop lands, so the stop shows in
    // body_error; every earlier stage fails the whole call with kTransferStopped.
    if (c.status_arrives) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->status, 200);
      ASSERT_TRUE(response->body_error);
      EXPECT_EQ(response->body_error->message, kTransferStopped);
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().message, kTransferStopped);
    }
  }

  // Already stopped: nothing is sent.
  std::stop_source ended;
  ended.request_stop();
  HttpRequest late;
  late.url = server.url("/late");
  late.stop = ended.get_token();
  auto refused = http_request(late);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kTransferStopped);
  // A token stopped before the call makes it fail with nothing sent: the server still holds only
  // the two requests from the status and body cases.
  EXPECT_EQ(server.requests().size(), 2u);
}

// Each URL here must be refused before any connection is made. They cover a scheme other than http
// or https, a space in the host, an encoded CR LF or space in the host, an empty host and text
// that is no URL. A header value holding CR LF is refused the same way.
TEST(HttpClient, RefusesBadUrlsAndHeadersBeforeSendingAnything) {
  HttpTestServer server([](const HttpTestRequest&) { return http_reply(200, "ok"); });
  const std::string port = std::to_string(server.port());
  for (std::string url : {"ftp://127.0.0.1:" + port + "/", "http://127.0.0.1 :" + port + "/",
                          "http://127.0.0.1%0d%0aX:" + port + "/", "http://127.0.0.1%20:" + port + "/",
                          std::string("http:///x"), std::string("no url")}) {
    SCOPED_TRACE(url);
    HttpRequest get;
    get.url = url;
    EXPECT_FALSE(http_request(get));
  }
  HttpRequest injected;
  injected.url = server.url("/");
  injected.headers = {{"X-Test", "a\r\nX-Other: b"}};
  EXPECT_FALSE(http_request(injected));
  EXPECT_TRUE(server.requests().empty());

  // A port nobody listens on gives no answer.
  boost::asio::io_context io;
  // Binding to port 0 picks a free port; closing the acceptor after reading that port leaves a
  // port where the connection is refused.
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  HttpRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port()) + "/";
  closed.close();
  EXPECT_FALSE(http_request(refused));
}

TEST(HttpClient, TrustsOnlyTheBuiltInRootsAndTheGivenAnchor) {
  const test::TestPki& pki = test::test_pki();
  auto answer_ok = [](const HttpTestRequest&) { return http_reply(200, "secure"); };
  // The three servers share one handler and differ only in certificate: one matches the host and
  // is trusted through the test CA, one is for another name, and one is self-signed.
  HttpTestServer good(answer_ok, test::TestTlsIdentity{pki.server_cert_pem, pki.server_key_pem});
  HttpTestServer other_name(answer_ok,
                            test::TestTlsIdentity{pki.other_name_cert_pem, pki.other_name_key_pem});
  HttpTestServer self_signed(answer_ok,
                             test::TestTlsIdentity{pki.self_signed_cert_pem, pki.self_signed_key_pem});

  HttpRequest get;
  get.url = good.url("/");
  // extra_trusted_pem adds the test CA as an anchor next to the built-in roots.
  get.extra_trusted_pem = pki.ca_pem;
  auto trusted = http_request(get);
  ASSERT_TRUE(trusted) << trusted.error().with_causes();
  EXPECT_EQ(trusted->body, "secure");

  get.url = other_name.url("/");
  EXPECT_FALSE(http_request(get)) << "certificate for another name";
  get.url = self_signed.url("/");
  EXPECT_FALSE(http_request(get)) << "certificate of an unknown issuer";

  // Without the anchor the test root is unknown, even where OpenSSL's defaults would find it.
  get.url = good.url("/");
  get.extra_trusted_pem.clear();
  test::TempDir dir;
  const std::filesystem::path ca_file = dir.path() / "cvx-test-root.pem";
  test::write_text(ca_file, pki.ca_pem);
  const auto untrusted = [&] {
    // SSL_CERT_FILE points OpenSSL's default store at the test root for this one call; the request
    // must still fail, so the client must not be reading that default.
    test::ScopedEnv roots("SSL_CERT_FILE", platform::path_text(ca_file));
    return http_request(get);
  }();
  EXPECT_FALSE(untrusted);
  // Only the first, trusted request reached the handler; the refused handshakes never produced a
  // request.
  EXPECT_EQ(good.requests().size(), 1u);
}

}  // namespace
}  // namespace cvx::app
