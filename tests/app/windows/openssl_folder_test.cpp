// The OpenSSL inside the Windows program reads its configuration (and looks for certificates) in a
// folder compiled into it: it must be a folder an ordinary user cannot create, never a path of the
// machine that built it.

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr const char* kFolder = "C:/Program Files/Common Files/SSL";

TEST(OpenSslOnWindows, TheConfigurationFolderIsTheProtectedSystemOne) {
  EXPECT_EQ(std::string(OpenSSL_version(OPENSSL_DIR)), std::string("OPENSSLDIR: \"") + kFolder + "\"");
  EXPECT_EQ(std::string(X509_get_default_cert_area()), kFolder);
  if (std::getenv("OPENSSL_CONF") == nullptr) {
    const std::unique_ptr<char, void (*)(void*)> file(CONF_get1_default_config_file(),
                                                      [](void* p) { OPENSSL_free(p); });
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(file.get()), std::string(kFolder) + "/openssl.cnf");
  }
}

}  // namespace
