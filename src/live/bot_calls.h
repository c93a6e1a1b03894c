#pragma once

// The two plain HTTP calls besides the signaling WebSocket: the wake call to the community's
// bot and the list of running lives at the server's site. Both block their thread until they
// have an outcome and never log.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/failure.h"
#include "core/json.h"

namespace cvx::live {

// The bot's answer to the wake call.
struct TokenResponse {
  std::optional<std::string> host_token;  // "hostToken"
  std::optional<std::string> error;       // "error"
};

// One running live in the site's list.
struct LiveInfo {
  std::string room;
  std::string host;
  std::uint32_t viewers = 0;
  std::string token;  // the watch value that opens this live's watch page

  bool operator==(const LiveInfo&) const = default;
};

// The site's answer to the lives request.
struct Body {
  std::optional<std::vector<LiveInfo>> lives;  // absent or null: no list
  std::optional<std::string> error;
};

struct WakeResult {
  struct Ready {
    std::string host_token;
  };
  struct Starting {};
  struct Unauthorized {
    std::string text;
  };
  struct Forbidden {
    std::string text;
  };
  struct Failed {};

  std::variant<Ready, Starting, Unauthorized, Forbidden, Failed> value;
};

struct LivesResult {
  struct Lives {
    std::vector<LiveInfo> lives;  // in the site's order; may be empty
  };
  struct Unavailable {};
  struct Refused {
    std::string text;
  };

  std::variant<Lives, Unavailable, Refused> value;
};

inline constexpr std::chrono::seconds kWakeTimeout{20};
inline constexpr std::chrono::seconds kLivesTimeout{8};
inline constexpr std::size_t kMaxAnswerBody = 10 * 1024 * 1024;

// The refusal text when the answer names none.
inline constexpr std::string_view kRefusedText = "o servidor recusou";

// {"token": …} pretty-printed with a two-space indent, no final line feed.
std::string token_request_body(std::string_view token);

core::Result<TokenResponse> read_token_response(std::string_view text);
core::Result<Body> read_lives_body(std::string_view text);

// The site without its trailing "/" characters, followed by "/api/app/lives".
std::string lives_url(std::string_view site);

// POSTs the app token to the wake address; blocks for at most `timeout`, and ends at once
// (Failed) when `stop` is requested.
WakeResult request_host_token(const std::string& wake_url, std::string_view token,
                              std::chrono::milliseconds timeout = kWakeTimeout, std::stop_token stop = {});

// POSTs the app token to the site's lives list; blocks for at most `timeout`, and ends at once
// (Unavailable) when `stop` is requested.
LivesResult fetch_lives(std::string_view site, std::string_view token,
                        std::chrono::milliseconds timeout = kLivesTimeout, std::stop_token stop = {});

}  // namespace cvx::live
