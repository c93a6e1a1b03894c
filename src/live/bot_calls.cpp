#include "live/bot_calls.h"

#include <utility>

#include "app/http_client.h"

namespace cvx::live {
namespace json = core::json;

namespace {

// What both calls make of an answer: the status, and the record read from a body of at most
// 10 MiB (an unreadable or longer body counts as empty text, which then does not read).
struct Answer {
  long status = 0;
  std::string body;
};

std::optional<Answer> post_token(const std::string& url, std::string_view token,
                                 std::chrono::milliseconds timeout, std::stop_token stop) {
  app::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  request.body = token_request_body(token);
  request.timeout = timeout;
  request.stop = std::move(stop);
  request.max_body_size = kMaxAnswerBody;
  auto response = app::http_request(request);
  if (!response) return std::nullopt;
  Answer answer{response->status, {}};
  if (!response->body_error) answer.body = std::move(response->body);
  return answer;
}

std::string refusal_text(const std::optional<std::string>& error) {
  return error ? *error : std::string(kRefusedText);
}

core::Result<LiveInfo> read_live_info(const json::Value& v) {
  LiveInfo info;
  auto ok = json::read_fields(v, {
                                     json::required("room", info.room),
                                     json::required("host", info.host),
                                     json::required("viewers", info.viewers),
                                     json::required("token", info.token),
                                 });
  if (!ok) return std::unexpected(ok.error());
  return info;
}

}  // namespace

std::string token_request_body(std::string_view token) {
  std::string body = "{\n  \"token\": ";
  json::append_string(body, token);
  body += "\n}";
  return body;
}

core::Result<TokenResponse> read_token_response(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  TokenResponse out;
  auto ok = json::read_fields(*value, {
                                          json::optional("hostToken", out.host_token),
                                          json::optional("error", out.error),
                                      });
  if (!ok) return std::unexpected(ok.error());
  return out;
}

core::Result<Body> read_lives_body(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  Body out;
  auto ok = json::read_fields(*value, {
                                          json::custom(
                                              "lives", json::Presence::Optional,
                                              [&out](const json::Value& v) -> core::Result<void> {
                                                auto list = json::read_array<LiveInfo>(v, read_live_info);
                                                if (!list) return std::unexpected(list.error());
                                                out.lives = std::move(*list);
                                                return {};
                                              },
                                              [&out] { out.lives.reset(); }),
                                          json::optional("error", out.error),
                                      });
  if (!ok) return std::unexpected(ok.error());
  return out;
}

std::string lives_url(std::string_view site) {
  while (!site.empty() && site.back() == '/') site.remove_suffix(1);
  std::string url(site);
  url += "/api/app/lives";
  return url;
}

WakeResult request_host_token(const std::string& wake_url, std::string_view token,
                              std::chrono::milliseconds timeout, std::stop_token stop) {
  auto answer = post_token(wake_url, token, timeout, std::move(stop));
  if (!answer) return {WakeResult::Failed{}};
  auto record = read_token_response(answer->body);
  switch (answer->status) {
    case 200:
      if (record && record->host_token && !record->host_token->empty()) {
        return {WakeResult::Ready{std::move(*record->host_token)}};
      }
      return {WakeResult::Failed{}};
    case 202:
      return {WakeResult::Starting{}};
    case 401:
      return {WakeResult::Unauthorized{refusal_text(record ? record->error : std::nullopt)}};
    case 403:
      return {WakeResult::Forbidden{refusal_text(record ? record->error : std::nullopt)}};
    default:
      return {WakeResult::Failed{}};
  }
}

LivesResult fetch_lives(std::string_view site, std::string_view token, std::chrono::milliseconds timeout,
                        std::stop_token stop) {
  auto answer = post_token(lives_url(site), token, timeout, std::move(stop));
  if (!answer) return {LivesResult::Unavailable{}};
  auto record = read_lives_body(answer->body);
  switch (answer->status) {
    case 200:
      if (record && record->lives) return {LivesResult::Lives{std::move(*record->lives)}};
      return {LivesResult::Unavailable{}};
    case 401:
    case 403:
    case 429:
      return {LivesResult::Refused{refusal_text(record ? record->error : std::nullopt)}};
    default:
      return {LivesResult::Unavailable{}};
  }
}

}  // namespace cvx::live
