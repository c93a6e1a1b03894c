#include "app/publisher.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/test_pki.h"

namespace cvx::app {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Subject = std::vector<std::pair<std::string, std::string>>;  // short name ("O", "CN"), value

// A code-signing certificate with this subject and a key of its own, as DER. Who issued it does
// not matter here: the system has already judged the chain.
Bytes certificate(const Subject& subject) {
  const auto key = test::detail::new_key();
  test::detail::Certificate cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [field, value] : subject) {
    X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size()), -1, 0);
  }
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509_sign(cert.get(), key.get(), EVP_sha256());
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  Bytes bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

const Subject kOurs = {{"C", "BR"}, {"O", "Corvalumetrix Ltda"}, {"CN", "Corvalumetrix Ltda"}};

TEST(Publisher, AReleaseIsAcceptedOnlyFromTheSamePublisher) {
  struct Case {
    const char* name;
    Subject release;
    bool accepted;
  };
  const Case cases[] = {
      {"the same subject under a renewed certificate with a new key", kOurs, true},
      {"the same names, other fields changed at the renewal",
       {{"C", "BR"}, {"L", "São Paulo"}, {"O", "Corvalumetrix Ltda"}, {"CN", "Corvalumetrix Ltda"}},
       true},
      {"another organisation", {{"C", "BR"}, {"O", "Outra Empresa"}, {"CN", "Outra Empresa"}}, false},
      {"the same common name under another organisation",
       {{"C", "BR"}, {"O", "Outra Empresa"}, {"CN", "Corvalumetrix Ltda"}},
       false},
      {"the same organisation under another common name",
       {{"C", "BR"}, {"O", "Corvalumetrix Ltda"}, {"CN", "Outro Nome"}},
       false},
      {"names that differ only in case", {{"O", "corvalumetrix ltda"}, {"CN", "Corvalumetrix Ltda"}}, false},
      {"no organisation", {{"C", "BR"}, {"CN", "Corvalumetrix Ltda"}}, false},
      {"no common name", {{"C", "BR"}, {"O", "Corvalumetrix Ltda"}}, false},
      {"an empty organisation", {{"O", ""}, {"CN", "Corvalumetrix Ltda"}}, false},
      {"a second organisation beside ours",
       {{"O", "Corvalumetrix Ltda"}, {"O", "Outra Empresa"}, {"CN", "Corvalumetrix Ltda"}},
       false},
  };
  const Bytes ours = certificate(kOurs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes release = certificate(c.release);
    ASSERT_NE(release, ours);  // never byte-equal: each has a key of its own
    auto checked = check_same_publisher(ours, release);
    EXPECT_EQ(checked.has_value(), c.accepted) << (checked ? "" : checked.error().with_causes());
  }
}

TEST(Publisher, ReadsTheSubjectsNamesAndRefusesWhatIsNotACertificate) {
  EXPECT_EQ(certificate_publisher(certificate(kOurs)),
            (Publisher{"Corvalumetrix Ltda", "Corvalumetrix Ltda"}));
  EXPECT_EQ(certificate_publisher(certificate({{"O", "Édition Ünïcode"}, {"CN", "名前"}})),
            (Publisher{"Édition Ünïcode", "名前"}));

  Bytes truncated = certificate(kOurs);
  truncated.resize(truncated.size() / 2);
  Bytes trailing = certificate(kOurs);
  trailing.push_back(0);
  for (const Bytes& bad : {Bytes{}, truncated, trailing}) {
    auto read = certificate_publisher(bad);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "certificado ilegível");
  }

  // Where the running program's own certificate names no publisher, no release is accepted.
  const Bytes nameless = certificate({{"CN", "Corvalumetrix Ltda"}});
  auto checked = check_same_publisher(nameless, nameless);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().with_causes(),
            "o certificado deste programa: o certificado não nomeia um editor (uma organização e um nome)");
}

}  // namespace
}  // namespace cvx::app
