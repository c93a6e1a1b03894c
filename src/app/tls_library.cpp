#include "app/tls_library.h"

#include <openssl/crypto.h>

namespace cvx::app {

void init_tls_library() {
  // The first initialisation decides whether OpenSSL registers its clean-up; later ones (libcurl's,
  // libssl's) cannot add it back.
  (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace cvx::app
