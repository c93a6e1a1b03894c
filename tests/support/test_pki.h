#pragma once

// A throw-away certificate authority for TLS tests, made with the openssl command in a
// temporary folder the first time a test asks for it. Nothing is kept in the tree.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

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

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void run_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline TestPki make_test_pki() {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("cvx-test-pki-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string d = dir.string();
  auto q = [&](const char* name) { return "'" + d + "/" + name + "'"; };
  const std::string quiet = " >/dev/null 2>&1";
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  run_or_throw("openssl req -x509" + key + " -keyout " + q("ca.key") + " -out " + q("ca.pem") +
               " -days 2 -subj '/CN=cvx test root' -addext 'basicConstraints=critical,CA:TRUE'"
               " -addext 'keyUsage=critical,keyCertSign,cRLSign'" +
               quiet);
  auto leaf = [&](const std::string& name, const std::string& san) {
    std::ofstream(dir / (name + ".ext")) << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                            "extendedKeyUsage=serverAuth\nsubjectAltName="
                                         << san << "\n";
    run_or_throw("openssl req" + key + " -keyout " + q((name + ".key").c_str()) + " -out " +
                 q((name + ".csr").c_str()) + " -subj '/CN=" + name + "'" + quiet);
    run_or_throw("openssl x509 -req -in " + q((name + ".csr").c_str()) + " -CA " + q("ca.pem") + " -CAkey " +
                 q("ca.key") + " -CAcreateserial -days 2 -extfile " + q((name + ".ext").c_str()) + " -out " +
                 q((name + ".pem").c_str()) + quiet);
  };
  leaf("server", "IP:127.0.0.1");
  leaf("other", "DNS:other.invalid");
  run_or_throw("openssl req -x509" + key + " -keyout " + q("self.key") + " -out " + q("self.pem") +
               " -days 2 -subj '/CN=127.0.0.1' -addext 'subjectAltName=IP:127.0.0.1'" + quiet);

  TestPki pki;
  pki.ca_pem = read_text_file(dir / "ca.pem");
  pki.server_cert_pem = read_text_file(dir / "server.pem");
  pki.server_key_pem = read_text_file(dir / "server.key");
  pki.other_name_cert_pem = read_text_file(dir / "other.pem");
  pki.other_name_key_pem = read_text_file(dir / "other.key");
  pki.self_signed_cert_pem = read_text_file(dir / "self.pem");
  pki.self_signed_key_pem = read_text_file(dir / "self.key");
  fs::remove_all(dir);
  return pki;
}

}  // namespace detail

inline const TestPki& test_pki() {
  static const TestPki pki = detail::make_test_pki();
  return pki;
}

}  // namespace cvx::test
