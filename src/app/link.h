#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "platform/url_scheme.h"

namespace cvx::app {

// The scheme of every app link, registered as the program's URL scheme.
inline constexpr std::string_view kSchemeWord = "corvalumetrix";

// Every byte but ASCII letters, digits and -_.!~*'() becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// Decodes "%XX" escapes; anything else, a malformed escape included, stays as written.
// Invalid UTF-8 in the result becomes U+FFFD. "+" stays "+".
std::string percent_decode(std::string_view text);

// The decoded value of the first "<key>=value" item of a query whose items are separated by
// "&" and "#"; nothing when there is none.
std::optional<std::string> find_link_param(std::string_view query, char key);

// True when the text holds a byte that is not an ASCII letter or digit.
bool has_non_alphanumeric(std::string_view text);

// "corvalumetrix://watch?s=…&r=…&v=…", every value percent-encoded, the site without trailing "/".
std::string build_watch_app_link(std::string_view site, std::string_view room, std::string_view value);

// The server's watch page: "<site>/r/<room>#v=<encoded value>", the site without trailing "/".
std::string build_watch_web_link(std::string_view site, std::string_view room, std::string_view value);

// The watch page address that an app watch link names, or nothing when the argument is not a
// valid app watch link.
std::optional<std::string> parse_watch_link(std::string_view argument);

// A resolved server link.
struct ServerLink {
  std::string ws_url;                // "ws://" or "wss://", the link's host as written, "/ws"
  std::optional<std::string> token;  // never empty when present

  bool operator==(const ServerLink&) const = default;
};

// Resolves a server link (web form with "#t=" or app form with "s=" and "t="). A failure carries
// the text to show the host.
core::Result<ServerLink> resolve_server_link(std::string_view text);

// The values that make the executable at `executable` the handler of the URL scheme, as
// Windows keeps them below HKEY_CURRENT_USER, in writing order.
std::vector<platform::RegistryValue> url_protocol_values(std::string_view executable);

// Registers the running executable as the handler of the URL scheme for the current user.
// Returns the first failure; callers may ignore it, since only opening app links from other
// programs depends on it.
core::Result<void> register_url_protocol();

}  // namespace cvx::app
