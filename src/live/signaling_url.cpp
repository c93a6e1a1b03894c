#include "live/signaling_url.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/ascii.h"

namespace cvx::live {

core::Result<SignalingAddress> parse_signaling_url(std::string_view url) {
  // The scheme is whatever comes before the first "://". It is compared without regard to case, so
  // "WSS" also turns TLS on.
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return core::fail("URL inválida: falta o esquema ws ou wss");
  std::string_view scheme = url.substr(0, scheme_end);
  SignalingAddress out;
  if (core::ascii_iequals(scheme, "wss")) {
    out.tls = true;
  } else if (!core::ascii_iequals(scheme, "ws")) {
    return core::fail("URL inválida: o esquema não é ws nem wss");
  }

  std::string_view rest = url.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view target = rest.substr(authority.size());
  target = target.substr(0, target.find('#'));
  if (authority.find('@') != std::string_view::npos) {
    return core::fail("URL inválida: usuário e senha na URL não são aceitos");
  }

  std::string_view host;
  std::string_view port;
  bool has_port = false;
  // A bracketed IPv6 host: "[::1]:8080" gives the host "::1" and the port "8080". Only a ':' may
  // follow the ']'.
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return core::fail("URL inválida: endereço IPv6 sem ']'");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return core::fail("URL inválida: lixo depois do endereço IPv6");
      port = after.substr(1);
      has_port = true;
    }
  } else {
    // The first colon splits host from port. An unbracketed "h:1:2" therefore gets the port "1:2",
    // which fails the digit check below.
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      has_port = true;
    }
  }
  if (host.empty()) return core::fail("URL inválida: sem host");
  if (core::has_space_or_control(host))
    return core::fail("URL inválida: host com espaço ou caractere de controle");
  if (has_port && !port.empty()) {
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535) {
      return core::fail("URL inválida: porta fora de 1 a 65535");
    }
  }
  if (core::has_space_or_control(target))
    return core::fail("URL inválida: caminho com espaço ou caractere de controle");

  out.host = std::string(host);
  out.port = port.empty() ? std::string(out.tls ? "443" : "80") : std::string(port);
  // Keeps the authority verbatim, so the brackets and any trailing ':' reach the Host header.
  out.host_header = std::string(authority);
  // An empty target becomes "/", and "?x" becomes "/?x".
  if (target.empty() || target.front() == '?') {
    out.target = fmt::format("/{}", target);
  } else {
    out.target = std::string(target);
  }
  return out;
}

}  // namespace cvx::live
