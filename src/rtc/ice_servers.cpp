#include "rtc/ice_servers.h"

#include <variant>

#include "core/ascii.h"
#include "signaling/messages.h"

namespace cvx::rtc {
namespace {

std::vector<std::string> urls_to_vec(const signaling::Urls& urls) {
  return std::visit(
      [](const auto& u) -> std::vector<std::string> {
        using T = std::decay_t<decltype(u)>;
        if constexpr (std::is_same_v<T, signaling::Urls::One>) {
          return {u.url};
        } else {
          return u.urls;
        }
      },
      urls.value);
}

// "scheme:rest" without the scheme and its colon; the caller checked the scheme.
std::string_view after_scheme(std::string_view url) {
  return url.substr(url.find(':') + 1);
}

}  // namespace

bool is_usable_ice_url(std::string_view url) {
  if (url.size() < 5) return false;
  const std::string lower = core::ascii_lower(url);
  if (lower.starts_with("stun:")) return true;
  if (lower.starts_with("turn:")) return lower.find("transport=tcp") == std::string::npos;
  return false;
}

std::optional<RtcIceServer> to_rtc_ice_server(const signaling::IceServer& server) {
  RtcIceServer out;
  for (std::string& url : urls_to_vec(server.urls)) {
    if (is_usable_ice_url(url)) out.urls.push_back(std::move(url));
  }
  if (out.urls.empty()) return std::nullopt;
  out.username = server.username.value_or("");
  out.credential = server.credential.value_or("");
  return out;
}

std::vector<RtcIceServer> collect_ice_servers(const std::vector<signaling::IceServer>& servers) {
  std::vector<RtcIceServer> out;
  for (const signaling::IceServer& server : servers) {
    if (auto converted = to_rtc_ice_server(server)) out.push_back(std::move(*converted));
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

WebrtcbinIce to_webrtcbin_ice(const std::vector<RtcIceServer>& servers) {
  WebrtcbinIce out;
  for (const RtcIceServer& server : servers) {
    for (const std::string& url : server.urls) {
      if (!is_usable_ice_url(url)) continue;
      std::string_view rest = after_scheme(url);
      // A leading "//" is tolerated; an empty host cannot be reached.
      if (rest.starts_with("//")) rest.remove_prefix(2);
      const std::string_view host = rest.substr(0, rest.find('?'));
      if (host.empty()) continue;
      if (core::ascii_lower(url).starts_with("stun:")) {
        if (!out.stun_server) out.stun_server = "stun://" + std::string(host);
      } else {
        out.turn_servers.push_back("turn://" + percent_encode(server.username) + ":" +
                                   percent_encode(server.credential) + "@" + std::string(rest));
      }
    }
  }
  return out;
}

}  // namespace cvx::rtc
