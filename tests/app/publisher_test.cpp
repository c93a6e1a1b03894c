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
    EXPECT_EQ(X509_NAME_add_entry_by_txt(name, field.c_str(), V_ASN1_UTF8STRING,
                                         reinterpret_cast<const unsigned char*>(value.data()),
                                         static_cast<int>(value.size()), -1, 0),
              1)
        << field;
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

// The same publisher under an extended-validation certificate: its registration number and the
// country of its registration.
Subject with_registration(const std::string& number, const std::string& jurisdiction) {
  Subject subject = kOurs;
  subject.push_back({"serialNumber", number});
  subject.push_back({"jurisdictionC", jurisdiction});
  return subject;
}

const Subject kOursExtended = with_registration("12.345.678/0001-90", "BR");

TEST(Publisher, AReleaseIsAcceptedOnlyFromTheSamePublisher) {
  struct Case {
    const char* name;
    Subject release;
    bool accepted;
    Subject running = kOurs;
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
      {"names that differ only in case",
       {{"C", "BR"}, {"O", "corvalumetrix ltda"}, {"CN", "Corvalumetrix Ltda"}},
       false},
      {"no organisation", {{"C", "BR"}, {"CN", "Corvalumetrix Ltda"}}, false},
      {"no common name", {{"C", "BR"}, {"O", "Corvalumetrix Ltda"}}, false},
      {"an empty organisation", {{"C", "BR"}, {"O", ""}, {"CN", "Corvalumetrix Ltda"}}, false},
      {"a second organisation beside ours",
       {{"C", "BR"}, {"O", "Corvalumetrix Ltda"}, {"O", "Outra Empresa"}, {"CN", "Corvalumetrix Ltda"}},
       false},
      {"the same names from another country",
       {{"C", "PT"}, {"O", "Corvalumetrix Ltda"}, {"CN", "Corvalumetrix Ltda"}},
       false},
      {"the same names without a country",
       {{"O", "Corvalumetrix Ltda"}, {"CN", "Corvalumetrix Ltda"}},
       false},
      {"a second country beside ours",
       {{"C", "BR"}, {"C", "PT"}, {"O", "Corvalumetrix Ltda"}, {"CN", "Corvalumetrix Ltda"}},
       false},
      {"a renewed extended-validation certificate", kOursExtended, true, kOursExtended},
      {"another registration number", with_registration("98.765.432/0001-10", "BR"), false, kOursExtended},
      {"the same number registered in another country", with_registration("12.345.678/0001-90", "PT"), false,
       kOursExtended},
      {"the same names without the registration", kOurs, false, kOursExtended},
      {"an extended-validation release where ours has no registration", kOursExtended, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes ours = certificate(c.running);
    const Bytes release = certificate(c.release);
    ASSERT_NE(release, ours);  // never byte-equal: each has a key of its own
    auto checked = check_same_publisher(ours, release);
    EXPECT_EQ(checked.has_value(), c.accepted) << (checked ? "" : checked.error().with_causes());
  }
}

TEST(Publisher, ReadsTheSubjectsNamesAndRefusesWhatIsNotACertificate) {
  EXPECT_EQ(certificate_publisher(certificate(kOurs)),
            (Publisher{"Corvalumetrix Ltda", "Corvalumetrix Ltda", "BR", std::nullopt}));
  EXPECT_EQ(certificate_publisher(certificate({{"O", "Édition Ünïcode"}, {"CN", "名前"}})),
            (Publisher{"Édition Ünïcode", "名前", std::nullopt, std::nullopt}));
  EXPECT_EQ(certificate_publisher(certificate(kOursExtended)),
            (Publisher{"Corvalumetrix Ltda", "Corvalumetrix Ltda", "BR",
                       Registration{"12.345.678/0001-90", "BR"}}));
  // Half a registration is none.
  EXPECT_EQ(certificate_publisher(certificate({{"O", "Corvalumetrix Ltda"},
                                               {"CN", "Corvalumetrix Ltda"},
                                               {"serialNumber", "12.345.678/0001-90"}})),
            (Publisher{"Corvalumetrix Ltda", "Corvalumetrix Ltda", std::nullopt, std::nullopt}));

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
