#include "app/name_lookup_stall.h"

namespace cvx::test {

// Windows resolves names in its own service (under Wine, in the host's library, which reads the
// environment Wine started with): nothing a test can hold up from inside its process.
std::unique_ptr<NameLookupStall> stall_name_lookups() {
  return nullptr;
}

}  // namespace cvx::test
