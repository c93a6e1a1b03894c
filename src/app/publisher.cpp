/*
 * Reads the publisher from a DER certificate's subject with OpenSSL and compares two publishers.
 * certificate_publisher parses the whole buffer and takes O and CN through single_entry, which
 * turns every defect into nothing. It takes C, serialNumber and jurisdictionC through
 * optional_entry and passes on its errors, wrapped with the field's name. check_same_publisher
 * runs it on the running program's certificate and the release's, then compares the results.
 */
#include "app/publisher.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>

namespace cvx::app {
namespace {

// An entry the name may leave out, as UTF-8. Given twice, empty or holding a NUL, it names nothing
// for certain: an error.
core::Result<std::optional<std::string>> optional_entry(const X509_NAME* name, int nid) {
  // A second search that starts after the first hit finds a repeated entry; -1 starts from the
  // beginning.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return std::optional<std::string>{};
  if (X509_NAME_get_index_by_NID(name, nid, index) >= 0) return core::fail("repetido");
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  // The entry's string type is converted to UTF-8; a zero length, an empty entry, fails like a
  // conversion error, and the buffer is freed on both paths.
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length <= 0) {
    OPENSSL_free(utf8);
    return core::fail("vazio ou ilegível");
  }
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  // A reader stopping at the NUL would see a shorter name than the one compared here.
  if (text.find('\0') != std::string::npos) return core::fail("contém NUL");
  return std::optional<std::string>{std::move(text)};
}

// The one entry of this kind in the name; nothing when it is missing, repeated, empty or holds a
// NUL.
std::optional<std::string> single_entry(const X509_NAME* name, int nid) {
  auto entry = optional_entry(name, nid);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

}  // namespace

core::Result<Publisher> certificate_publisher(std::span<const std::uint8_t> der) {
  const unsigned char* cursor = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), &X509_free);
  // d2i_X509 moves cursor past what it read, so bytes left after the certificate are refused too.
  if (!certificate || cursor != der.data() + der.size()) return core::fail("certificado ilegível");
  const X509_NAME* subject = X509_get_subject_name(certificate.get());
  auto organization = single_entry(subject, NID_organizationName);
  auto common_name = single_entry(subject, NID_commonName);
  if (!organization || !common_name)
    return core::fail("o certificado não nomeia um editor (uma organização e um nome)");
  auto country = optional_entry(subject, NID_countryName);
  if (!country) return std::unexpected(std::move(country.error()).wrapped("o país do editor no certificado"));
  auto number = optional_entry(subject, NID_serialNumber);
  if (!number)
    return std::unexpected(
        std::move(number.error()).wrapped("o número de registro do editor no certificado"));
  auto jurisdiction = optional_entry(subject, NID_jurisdictionCountryName);
  if (!jurisdiction)
    return std::unexpected(
        std::move(jurisdiction.error()).wrapped("o país de registro do editor no certificado"));
  Publisher publisher{std::move(*organization), std::move(*common_name), std::move(*country), std::nullopt};
  // A serialNumber or jurisdictionC alone is accepted but gives no registration.
  if (*number && *jurisdiction)
    publisher.registration = Registration{std::move(**number), std::move(**jurisdiction)};
  return publisher;
}

core::Result<void> check_same_publisher(std::span<const std::uint8_t> running_der,
                                        std::span<const std::uint8_t> release_der) {
  auto ours = certificate_publisher(running_der);
  if (!ours) return std::unexpected(std::move(ours.error()).wrapped("o certificado deste programa"));
  auto theirs = certificate_publisher(release_der);
  if (!theirs) return std::unexpected(std::move(theirs.error()).wrapped("o certificado da versão nova"));
  // A registration appears when a certificate becomes an extended-validation one; once ours
  // carries it, every release must carry the same.
  const bool same_names = theirs->organization == ours->organization &&
                          theirs->common_name == ours->common_name && theirs->country == ours->country;
  // Without a registration of ours, any release passes this test; with one, the release's must
  // equal it. Ours absent and theirs {"123", "BR"} passes; the reverse fails.
  const bool same_registration = !ours->registration || theirs->registration == ours->registration;
  if (!same_names || !same_registration) return core::fail("a versão nova foi assinada por outro editor");
  return {};
}

}  // namespace cvx::app
