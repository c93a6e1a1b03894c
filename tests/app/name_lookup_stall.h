#pragma once

// A host name whose look-up hangs until it is released, where a test can make one.

#include <memory>
#include <string>

namespace cvx::test {

class NameLookupStall {
 public:
  virtual ~NameLookupStall() = default;
  // A name the system's resolver holds up until release() or the end of this object.
  virtual const std::string& host() const = 0;
  virtual void release() = 0;
};

// Nothing where the system resolves names out of the test's reach (one implementation per system).
std::unique_ptr<NameLookupStall> stall_name_lookups();

}  // namespace cvx::test
