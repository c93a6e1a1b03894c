#include "app/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/trusted_roots.h"
#include "core/ascii.h"

namespace cvx::app {
namespace {

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
  void operator()(char* text) const { curl_free(text); }
};

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The host ends up in the request's Host header: whitespace or control characters in it would
// let a URL write header lines of its own.
core::Result<void> check_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return core::fail("sem memória para a URL");
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return core::fail(fmt::format("URL inválida: {}", curl_url_strerror(rc)));
  }
  char* raw_scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw_scheme, 0) != CURLUE_OK) {
    return core::fail("URL inválida: sem esquema");
  }
  std::unique_ptr<char, CurlText> scheme(raw_scheme);
  if (std::string_view(scheme.get()) != "http" && std::string_view(scheme.get()) != "https") {
    return core::fail(fmt::format("URL inválida: esquema {} não suportado", scheme.get()));
  }
  char* raw_host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw_host, CURLU_URLDECODE) != CURLUE_OK) {
    return core::fail("URL inválida: sem host");
  }
  std::unique_ptr<char, CurlText> host(raw_host);
  std::string_view host_text(host.get());
  if (host_text.empty()) return core::fail("URL inválida: sem host");
  if (core::has_space_or_control(host_text))
    return core::fail("URL inválida: host com espaço ou caractere de controle");
  return {};
}

struct BodySink {
  std::string body;
  std::size_t max = 0;
  bool too_long = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  std::size_t n = size * count;
  if (n > sink->max - sink->body.size()) {
    sink->too_long = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body.append(data, n);
  return n;
}

// libcurl calls it often while data flows and about once a second while nothing does.
int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

core::Result<HttpResponse> http_request(const HttpRequest& request) {
  if (auto ok = check_url(request.url); !ok) return std::unexpected(ok.error());
  if (request.method.empty() || has_line_break_or_nul(request.method) ||
      request.method.find(' ') != std::string::npos) {
    return core::fail("método HTTP inválido");
  }
  for (const HttpHeader& h : request.headers) {
    if (h.name.empty() || has_line_break_or_nul(h.name) || has_line_break_or_nul(h.value) ||
        h.name.find(':') != std::string::npos) {
      return core::fail("cabeçalho HTTP inválido");
    }
  }

  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return core::fail("não consegui criar o cliente HTTP");
  CURL* h = curl.get();

  std::string roots = trusted_roots_pem();
  if (!request.extra_trusted_pem.empty()) {
    roots += '\n';
    roots += request.extra_trusted_pem;
  }
  curl_blob roots_blob{roots.data(), roots.size(), CURL_BLOB_NOCOPY};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  for (const HttpHeader& hd : request.headers) {
    // "Name;" is curl's way to send a header with an empty value.
    if (!add_header(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value)) {
      return core::fail("sem memória para os cabeçalhos");
    }
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  if (!add_header("Expect:")) return core::fail("sem memória para os cabeçalhos");

  BodySink sink;
  sink.max = request.max_body_size;
  std::stop_token stop = request.stop;
  if (stop.stop_requested()) return core::fail(std::string(kTransferStopped));
  char error_text[CURL_ERROR_SIZE] = {};

  CURLcode set = CURLE_OK;
  auto opt = [&set](CURLcode rc) {
    if (set == CURLE_OK) set = rc;
  };
  opt(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text));
  opt(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  opt(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  opt(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  opt(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  // curl reads 0 as "no limit": a limit of zero or less still ends the call.
  opt(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<std::int64_t>(request.timeout.count(), 1))));
  // Straight to the server, like the WebSocket: no proxy from the environment.
  opt(curl_easy_setopt(h, CURLOPT_PROXY, ""));
  opt(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  opt(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  // Only the built-in roots: drop the bundle and folder compiled into libcurl.
  opt(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
  opt(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
  opt(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots_blob));
  opt(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  opt(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body));
  opt(curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink));
  opt(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &check_stop));
  opt(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop));
  opt(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  // An exchange ended during a name look-up (its stop or its time limit) leaves the resolver's
  // thread to finish the look-up on its own, instead of waiting for it.
  opt(curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L));
  if (request.method == "GET" && !request.body) {
    opt(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  } else if (request.method == "HEAD" && !request.body) {
    opt(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
  } else {
    if (request.body) {
      opt(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())));
      opt(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data()));
    }
    if (request.method != "POST" || !request.body) {
      opt(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
  }
  if (set != CURLE_OK) {
    return core::fail(fmt::format("não consegui configurar o cliente HTTP: {}", curl_easy_strerror(set)));
  }

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  std::string message = rc == CURLE_ABORTED_BY_CALLBACK ? std::string(kTransferStopped)
                        : error_text[0] != '\0'         ? std::string(error_text)
                                                        : curl_easy_strerror(rc);
  if (rc != CURLE_OK && status == 0) return core::fail(std::move(message));

  HttpResponse response;
  response.status = status;
  if (sink.too_long) {
    response.body_error =
        core::Failure{fmt::format("a resposta passou de {} bytes", request.max_body_size), {}};
  } else if (rc != CURLE_OK) {
    // The status arrived, the body did not (cut off, or the time limit ran out while reading).
    response.body_error = core::Failure{std::move(message), {}};
  } else {
    response.body = std::move(sink.body);
  }
  return response;
}

}  // namespace cvx::app
