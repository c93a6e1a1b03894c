#include "live/bot_calls.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/http_test_server.h"

namespace cvx::live {
namespace {

using test::http_reply;
using test::HttpTestReply;
using test::HttpTestRequest;
using test::HttpTestServer;

// Answers each path from a table: "/case/<n>..." gets case n.
struct Case {
  int status;
  std::string body;
};

HttpTestServer serve_cases(const std::vector<Case>& cases) {
  return HttpTestServer([cases](const HttpTestRequest& r) {
    std::size_t n = std::stoul(r.target.substr(std::string("/case/").size()));
    return http_reply(cases.at(n).status, cases.at(n).body);
  });
}

std::string describe(const WakeResult& r) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, WakeResult::Ready>) return "Ready(" + v.host_token + ")";
        if constexpr (std::is_same_v<V, WakeResult::Starting>) return "Starting";
        if constexpr (std::is_same_v<V, WakeResult::Unauthorized>) return "Unauthorized(" + v.text + ")";
        if constexpr (std::is_same_v<V, WakeResult::Forbidden>) return "Forbidden(" + v.text + ")";
        if constexpr (std::is_same_v<V, WakeResult::Failed>) return "Failed";
      },
      r.value);
}

std::string describe(const LivesResult& r) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, LivesResult::Lives>) {
          std::string out = "Lives[";
          for (const LiveInfo& l : v.lives) {
            out += l.room + "," + l.host + "," + std::to_string(l.viewers) + "," + l.token + ";";
          }
          return out + "]";
        }
        if constexpr (std::is_same_v<V, LivesResult::Unavailable>) return "Unavailable";
        if constexpr (std::is_same_v<V, LivesResult::Refused>) return "Refused(" + v.text + ")";
      },
      r.value);
}

static_assert(kWakeTimeout == std::chrono::seconds(20));
static_assert(kLivesTimeout == std::chrono::seconds(8));
static_assert(kMaxAnswerBody == 10485760);

TEST(BotCalls, PostThePrettyPrintedTokenWithItsContentType) {
  HttpTestServer server([](const HttpTestRequest&) { return http_reply(202, ""); });
  const std::string token = "ab\"c\\d\nó/\x01";
  const std::string body = "{\n  \"token\": \"ab\\\"c\\\\d\\nó/\\u0001\"\n}";
  EXPECT_EQ(token_request_body(token), body);

  EXPECT_EQ(describe(request_host_token(server.url("/wake/here?x=1"), token)), "Starting");
  fetch_lives(server.url("/site"), token);
  fetch_lives(server.url("/site///"), token);
  fetch_lives("http://127.0.0.1:" + std::to_string(server.port()), token);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/wake/here?x=1");
  EXPECT_EQ(requests[1].target, "/site/api/app/lives");
  EXPECT_EQ(requests[2].target, "/site/api/app/lives");
  EXPECT_EQ(requests[3].target, "/api/app/lives");
  for (const HttpTestRequest& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.header_values("Content-Type"), std::vector<std::string>{"application/json; charset=utf-8"});
    EXPECT_EQ(r.header_values("Content-Length"), std::vector<std::string>{std::to_string(body.size())});
  }
}

TEST(BotCalls, WakeAnswersMapToTheirOutcomes) {
  const std::vector<std::pair<Case, std::string>> table = {
      {{200, R"({"hostToken":"h-123"})"}, "Ready(h-123)"},
      {{200, R"({"error":"x","hostToken":"h","extra":[1,{"a":null}]})"}, "Ready(h)"},
      {{200, R"({"hostToken":""})"}, "Failed"},
      {{200, R"({})"}, "Failed"},
      {{200, R"({"hostToken":null})"}, "Failed"},
      {{200, "not json"}, "Failed"},
      {{200, R"({"hostToken":"a","hostToken":"b"})"}, "Failed"},
      {{200, R"({"hostToken":"a"} x)"}, "Failed"},
      {{200, R"({"hostToken":5})"}, "Failed"},
      {{202, ""}, "Starting"},
      {{202, "whatever"}, "Starting"},
      {{401, R"({"error":"token revogado"})"}, "Unauthorized(token revogado)"},
      {{401, ""}, "Unauthorized(o servidor recusou)"},
      {{401, R"({"hostToken":"h"})"}, "Unauthorized(o servidor recusou)"},
      {{401, R"({"error":""})"}, "Unauthorized()"},
      {{401, R"({"error":"a","error":"b"})"}, "Unauthorized(o servidor recusou)"},
      {{403, R"({"error":"banido"})"}, "Forbidden(banido)"},
      {{403, "<html>"}, "Forbidden(o servidor recusou)"},
      {{404, R"({"hostToken":"h"})"}, "Failed"},
      {{500, R"({"hostToken":"h"})"}, "Failed"},
      {{204, ""}, "Failed"},
      {{429, R"({"error":"devagar"})"}, "Failed"},
      {{503, ""}, "Failed"},
  };
  std::vector<Case> cases;
  for (const auto& [c, expected] : table) cases.push_back(c);
  HttpTestServer server = serve_cases(cases);
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(std::to_string(table[i].first.status) + " " + table[i].first.body);
    EXPECT_EQ(describe(request_host_token(server.url("/case/" + std::to_string(i)), "tok")), table[i].second);
  }
}

TEST(BotCalls, LivesAnswersMapToTheirOutcomes) {
  const std::string two =
      R"({"error":"ignored","lives":[{"room":"r1","host":"Ana","viewers":3,"token":"w1"},)"
      R"({"token":"w2","viewers":4294967295,"host":"Bia","room":"r2","new":true}]})";
  const std::vector<std::pair<Case, std::string>> table = {
      {{200, R"({"lives":[]})"}, "Lives[]"},
      {{200, two}, "Lives[r1,Ana,3,w1;r2,Bia,4294967295,w2;]"},
      {{200, R"({})"}, "Unavailable"},
      {{200, R"({"lives":null})"}, "Unavailable"},
      {{200,
        R"({"lives":[{"room":"r","host":"h","viewers":1,"token":"t"},{"room":"r","host":"h","viewers":1}]})"},
       "Unavailable"},
      {{200,
        R"({"lives":[{"room":"r","host":"h","viewers":1,"token":"t"},{"room":"r","host":"h","viewers":-1,"token":"t"}]})"},
       "Unavailable"},
      {{200, R"({"lives":[{"room":"r","host":"h","viewers":4294967296,"token":"t"}]})"}, "Unavailable"},
      {{200, R"({"lives":[{"room":"r","host":"h","viewers":1.5,"token":"t"}]})"}, "Unavailable"},
      {{200, R"({"lives":[],"lives":[]})"}, "Unavailable"},
      {{200, "[]"}, "Unavailable"},
      {{429, R"({"error":"devagar"})"}, "Refused(devagar)"},
      {{401, ""}, "Refused(o servidor recusou)"},
      {{403, R"({"error":""})"}, "Refused()"},
      {{403, R"({"lives":[]})"}, "Refused(o servidor recusou)"},
      {{503, R"({"lives":[]})"}, "Unavailable"},
      {{500, ""}, "Unavailable"},
      {{404, ""}, "Unavailable"},
      {{202, R"({"lives":[]})"}, "Unavailable"},
  };
  std::vector<Case> cases;
  for (const auto& [c, expected] : table) cases.push_back(c);
  // Each case is its own "site"; the request goes to <site>/api/app/lives.
  HttpTestServer server([cases](const HttpTestRequest& r) {
    std::size_t n = std::stoul(r.target.substr(std::string("/case/").size()));
    EXPECT_EQ(r.target, "/case/" + std::to_string(n) + "/api/app/lives");
    return http_reply(cases.at(n).status, cases.at(n).body);
  });
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(std::to_string(table[i].first.status) + " " + table[i].first.body);
    EXPECT_EQ(describe(fetch_lives(server.url("/case/" + std::to_string(i) + "/"), "tok")), table[i].second);
  }
}

TEST(BotCalls, ABodyOverTenMebibytesCountsAsEmpty) {
  auto padded = [](std::size_t total) {
    std::string head = R"({"error":"grande","pad":")";
    std::string tail = R"("})";
    return head + std::string(total - head.size() - tail.size(), 'p') + tail;
  };
  HttpTestServer server = serve_cases({{401, padded(kMaxAnswerBody)}, {401, padded(kMaxAnswerBody + 1)}});
  EXPECT_EQ(describe(request_host_token(server.url("/case/0"), "tok")), "Unauthorized(grande)");
  EXPECT_EQ(describe(request_host_token(server.url("/case/1"), "tok")), "Unauthorized(o servidor recusou)");
}

TEST(BotCalls, NoAnswerIsFailedOrUnavailable) {
  HttpTestServer silent([](const HttpTestRequest&) { return HttpTestReply{"", true}; });
  // The real limits are 20 s and 8 s; the same path runs here with a short one.
  EXPECT_EQ(describe(request_host_token(silent.url("/wake"), "tok", std::chrono::milliseconds(300))),
            "Failed");
  EXPECT_EQ(describe(fetch_lives(silent.url("/"), "tok", std::chrono::milliseconds(300))), "Unavailable");
  EXPECT_EQ(silent.requests().size(), 2u);

  // A host with whitespace never reaches the network.
  const std::string port = std::to_string(silent.port());
  EXPECT_EQ(describe(request_host_token("http://127.0.0.1 :" + port + "/wake", "tok")), "Failed");
  EXPECT_EQ(describe(fetch_lives("http://127.0.0.1\t:" + port, "tok")), "Unavailable");
  EXPECT_EQ(describe(request_host_token("not a url", "tok")), "Failed");
  EXPECT_EQ(silent.requests().size(), 2u);
}

}  // namespace
}  // namespace cvx::live
