#include "app/link.h"

#include <fmt/format.h>

#include "core/utf8.h"
#include "platform/paths.h"

namespace cvx::app {
namespace {

constexpr std::string_view kWatchPrefix = "corvalumetrix://watch";
constexpr std::string_view kAppPrefix = "corvalumetrix://";

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Links arrive typed, pasted or from a shell: surrounding white space and quotes are not theirs.
std::string_view trim_link(std::string_view text) {
  // begin keeps the value text.size() until the first non-white scalar is seen, and end ends up
  // just past the last one. For two blanks, a quoted x and one blank, begin is 2 and end is 5,
  // giving the quoted x and then x alone.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = core::next_scalar(text, pos);
    if (!core::is_unicode_whitespace(c)) {
      if (begin == text.size()) begin = start;
      end = pos;
    }
  }
  // Empty or all-white text leaves begin past end. Quotes are stripped after the white space, so
  // white space inside the quotes stays.
  if (begin >= end) return {};
  text = text.substr(begin, end - begin);
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

std::string_view without_trailing_slashes(std::string_view site) {
  while (site.ends_with('/')) site.remove_suffix(1);
  return site;
}

}  // namespace

// Works byte by byte, so each byte of a multi-byte UTF-8 character gets its own escape: "é"
// becomes "%C3%A9" and a space "%20".
std::string percent_encode(std::string_view text) {
  static constexpr std::string_view kKept = "-_.!~*'()";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_ascii_alphanumeric(c) || kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more bytes after the "%": a trailing "%4" or a "%zz" stays as written,
    // while "a%2Fb" gives "a/b".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // Decoding runs on the joined bytes, so the escapes of one character, such as %C3%A9, form a
  // valid character before the UTF-8 check.
  return core::decode_utf8_lossy(bytes);
}

// Items split at both "&" and "#", so a fragment item counts too, and the first match wins: with
// key 's', "x=1&s=a%20b#t=2" gives "a b". An item "s=" gives an empty string, not nothing.
std::optional<std::string> find_link_param(std::string_view query, char key) {
  while (true) {
    const std::size_t end = query.find_first_of("&#");
    const std::string_view piece = query.substr(0, end);
    if (piece.size() >= 2 && piece[0] == key && piece[1] == '=') return percent_decode(piece.substr(2));
    if (end == std::string_view::npos) return std::nullopt;
    query.remove_prefix(end + 1);
  }
}

bool has_non_alphanumeric(std::string_view text) {
  for (const char c : text) {
    if (!is_ascii_alphanumeric(c)) return true;
  }
  return false;
}

std::string build_watch_app_link(std::string_view site, std::string_view room, std::string_view value) {
  return fmt::format("corvalumetrix://watch?s={}&r={}&v={}", percent_encode(without_trailing_slashes(site)),
                     percent_encode(room), percent_encode(value));
}

// The room goes in as written; parse_watch_link passes only rooms of letters and digits.
std::string build_watch_web_link(std::string_view site, std::string_view room, std::string_view value) {
  return fmt::format("{}/r/{}#v={}", without_trailing_slashes(site), room, percent_encode(value));
}

std::optional<std::string> parse_watch_link(std::string_view argument) {
  const std::string_view text = trim_link(argument);
  if (!text.starts_with(kWatchPrefix)) return std::nullopt;
  const std::size_t question = text.find('?', kWatchPrefix.size());
  if (question == std::string_view::npos) return std::nullopt;
  const std::string_view query = text.substr(question + 1);

  const auto site = find_link_param(query, 's');
  const auto room = find_link_param(query, 'r');
  const auto value = find_link_param(query, 'v');
  if (!site || !room || !value) return std::nullopt;
  if (value->empty()) return std::nullopt;
  std::string_view rest;
  if (site->starts_with("https://")) {
    rest = std::string_view(*site).substr(8);
  } else if (site->starts_with("http://")) {
    rest = std::string_view(*site).substr(7);
  } else {
    return std::nullopt;
  }
  if (rest.empty()) return std::nullopt;
  if (room->empty() || room->size() > 16 || has_non_alphanumeric(*room)) return std::nullopt;
  return build_watch_web_link(*site, *room, *value);
}

core::Result<ServerLink> resolve_server_link(std::string_view text) {
  text = trim_link(text);

  // Without a "?" the query is empty, so the link fails for lack of the site.
  if (text.starts_with(kAppPrefix)) {
    const std::size_t question = text.find('?');
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : text.substr(question + 1);
    const auto site = find_link_param(query, 's');
    if (!site) return core::fail("link do app sem o endereço do site");
    if (site->size() < 4 || !site->starts_with("http"))
      return core::fail("link do app com endereço inválido");
    std::optional<std::string> token = find_link_param(query, 't');
    if (token && token->empty()) token.reset();
    // The site starts with "http", not the app prefix, so this recursion goes only one level deep.
    auto resolved = resolve_server_link(*site);
    if (!resolved) return resolved;
    // Only the app link's own token counts; one inside the site's fragment is dropped.
    return ServerLink{std::move(resolved->ws_url), std::move(token)};
  }

  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return core::fail("link sem http:// ou https://");
  const std::string_view scheme = text.substr(0, separator);
  std::string_view ws_scheme;
  if (scheme == "http") {
    ws_scheme = "ws";
  } else if (scheme == "https") {
    ws_scheme = "wss";
  } else {
    return core::fail(fmt::format("esquema não suportado: {}", scheme));
  }
  const std::string_view rest = text.substr(separator + 3);
  const std::size_t hash = rest.find('#');
  const std::string_view address = rest.substr(0, hash);
  const std::string_view fragment =
      hash == std::string_view::npos ? std::string_view() : rest.substr(hash + 1);
  const std::string_view host = address.substr(0, address.find_first_of("/?"));
  if (host.empty()) return core::fail("link sem endereço");

  std::optional<std::string> token;
  // Fragment items split at "&" only, and the first "t=" item wins.
  for (std::string_view items = fragment;;) {
    const std::size_t end = items.find('&');
    const std::string_view piece = items.substr(0, end);
    if (piece.starts_with("t=")) {
      token = percent_decode(piece.substr(2));
      break;
    }
    if (end == std::string_view::npos) break;
    items.remove_prefix(end + 1);
  }
  if (token && token->empty()) token.reset();
  return ServerLink{fmt::format("{}://{}/ws", ws_scheme, host), std::move(token)};
}

// The key's unnamed value names the scheme, and the empty "URL Protocol" value marks it as a URL
// scheme; the quotes keep a path with spaces as one argument, and "%1" receives the link.
std::vector<platform::RegistryValue> url_protocol_values(std::string_view executable) {
  const std::string key = fmt::format("Software\\Classes\\{}", kSchemeWord);
  const std::string quoted = fmt::format("\"{}\"", executable);
  return {
      {key, std::nullopt, "URL:Corvalumetrix"},
      {key, "URL Protocol", ""},
      {key + "\\DefaultIcon", std::nullopt, quoted + ",0"},
      {key + "\\shell\\open\\command", std::nullopt, quoted + " \"%1\""},
  };
}

core::Result<void> register_url_protocol() {
  // An exception from any step becomes a failure with its text as the detail.
  try {
    auto path = platform::executable_path();
    if (!path) return std::unexpected(path.error());
    const std::string executable = platform::path_text(*path);
    return platform::register_url_scheme(platform::UrlSchemeRegistration{
        std::string(kSchemeWord), "Corvalumetrix", executable, url_protocol_values(executable)});
  } catch (const std::exception& e) {
    return core::fail("não consegui registrar o esquema corvalumetrix", {e.what()});
  }
}

}  // namespace cvx::app
