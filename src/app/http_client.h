#pragma once

// A small blocking HTTP client: one fresh connection set-up per call, an overall time limit,
// redirects never followed, TLS verified against the program's built-in roots only.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"

namespace cvx::app {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", ...
  std::string url;             // http:// or https://
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;  // sent with its exact length when present
  // Covers the whole exchange: name resolution, connecting, sending, status, headers and body.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // A longer body is not kept: the answer then carries `body_error`.
  std::size_t max_body_size = 10 * 1024 * 1024;
  // A stop ends the exchange at once, wherever it is, a name look-up included (within about a
  // second while nothing arrives): a failure, or the body error when the status had arrived.
  std::stop_token stop;
  // Extra PEM trust anchors added to the built-in roots; for tests against a local CA only.
  std::string extra_trusted_pem;
};

struct HttpResponse {
  long status = 0;
  std::string body;  // empty when `body_error` is set
  // Set when the answer arrived but its body could not be read whole (too long, cut off).
  std::optional<core::Failure> body_error;
};

// The failure text of an exchange ended by its stop.
inline constexpr std::string_view kTransferStopped = "transferência interrompida";

// Sends one request and waits for its answer. Every status, 4xx and 5xx included, is an
// answer; a failure means no answer arrived (bad URL, name resolution, connection, TLS,
// time limit). Safe to call from several threads at once.
core::Result<HttpResponse> http_request(const HttpRequest& request);

}  // namespace cvx::app
