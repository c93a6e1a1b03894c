#pragma once

// A throw-away certificate authority for TLS tests, made in memory with OpenSSL the first time a
// test asks for it. Nothing is kept anywhere.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cvx::test {

struct TestPki {
  std::string ca_pem;           // the test root
  std::string server_cert_pem;  // for 127.0.0.1, signed by the test root
  std::string server_key_pem;
  std::string other_name_cert_pem;  // for "other.invalid" only, signed by the test root
  std::string other_name_key_pem;
  std::string self_signed_cert_pem;  // for 127.0.0.1, signed by nobody we know
  std::string self_signed_key_pem;
};

namespace detail {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

inline void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

inline Key new_key() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "EC key");
  return key;
}

// A certificate for `key` named `common_name`, valid for two days, with these extensions
// ("name", "value" in OpenSSL's configuration syntax), signed by `issuer` (itself when null).
inline Certificate new_certificate(EVP_PKEY* key, const std::string& common_name,
                                   const std::vector<std::pair<const char*, std::string>>& extensions,
                                   X509* issuer, EVP_PKEY* issuer_key) {
  Certificate cert(X509_new(), &X509_free);
  check(cert && X509_set_version(cert.get(), 2), "certificate");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [extension_name, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf(nullptr, &context, extension_name, value.c_str());
    check(extension != nullptr, extension_name);
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
  return cert;
}

template <class Write>
std::string pem(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  check(bio && write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

inline std::string cert_pem(X509* cert) {
  return pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

inline std::string key_pem(EVP_PKEY* key) {
  return pem(
      [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

inline TestPki make_test_pki() {
  const Key ca_key = new_key();
  const Certificate ca = new_certificate(
      ca_key.get(), "cvx test root",
      {{"basicConstraints", "critical,CA:TRUE"}, {"keyUsage", "critical,keyCertSign,cRLSign"}}, nullptr,
      nullptr);
  auto leaf = [&](const std::string& name, const std::string& san) {
    Key key = new_key();
    Certificate cert = new_certificate(key.get(), name,
                                       {{"basicConstraints", "CA:FALSE"},
                                        {"keyUsage", "digitalSignature"},
                                        {"extendedKeyUsage", "serverAuth"},
                                        {"subjectAltName", san}},
                                       ca.get(), ca_key.get());
    return std::pair{cert_pem(cert.get()), key_pem(key.get())};
  };
  TestPki pki;
  pki.ca_pem = cert_pem(ca.get());
  std::tie(pki.server_cert_pem, pki.server_key_pem) = leaf("server", "IP:127.0.0.1");
  std::tie(pki.other_name_cert_pem, pki.other_name_key_pem) = leaf("other", "DNS:other.invalid");
  const Key self_key = new_key();
  const Certificate self =
      new_certificate(self_key.get(), "127.0.0.1", {{"subjectAltName", "IP:127.0.0.1"}}, nullptr, nullptr);
  pki.self_signed_cert_pem = cert_pem(self.get());
  pki.self_signed_key_pem = key_pem(self_key.get());
  return pki;
}

}  // namespace detail

inline const TestPki& test_pki() {
  static const TestPki pki = detail::make_test_pki();
  return pki;
}

}  // namespace cvx::test
