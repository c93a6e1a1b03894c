#include "app/tls_library.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/http_client.h"
#include "support/http_test_server.h"
#include "support/test_pki.h"

namespace cvx::app {
namespace {

// Registered before OpenSSL starts, so it runs after any exit handler OpenSSL registers. Once
// OpenSSL has been cleaned up it refuses to start again.
void exit_if_openssl_was_cleaned_up() {
  if (OPENSSL_init_crypto(0, nullptr) != 1) {
    std::fputs("OpenSSL was cleaned up among the exit handlers\n", stderr);
    std::fflush(stderr);
    std::_Exit(3);
  }
}

// Every use the program makes of OpenSSL: a TLS server and client (asio's context, libcurl)
// and certificates made and read.
void exchange_over_tls() {
  const test::TestPki& pki = test::test_pki();
  test::HttpTestServer server([](const test::HttpTestRequest&) { return test::http_reply(200, "secure"); },
                              test::TestTlsIdentity{pki.server_cert_pem, pki.server_key_pem});
  HttpRequest get;
  get.url = server.url("/");
  get.extra_trusted_pem = pki.ca_pem;
  auto answer = http_request(get);
  if (!answer || answer->body != "secure") {
    std::fputs(("no TLS answer: " + (answer ? answer->body : answer.error().with_causes()) + "\n").c_str(),
               stderr);
    std::fflush(stderr);
    std::_Exit(4);
  }
}

TEST(TlsLibrary, OpenSslIsNotCleanedUpAmongTheExitHandlers) {
  // A fresh process, where OpenSSL starts as it does in the program: no earlier test has started it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(exit_if_openssl_was_cleaned_up);
        init_tls_library();
        exchange_over_tls();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace cvx::app
