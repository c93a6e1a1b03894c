#pragma once

// A test that needs a tool of the machine (Xvfb, an X display, Chromium, node, iptables) skips
// without it when a developer runs its suite by hand. scripts/test sets CVX_REQUIRE_PREREQUISITES:
// there a missing tool fails the test, so a run that passes has run every test it could.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace cvx::test {

inline bool prerequisites_required() {
  const char* value = std::getenv("CVX_REQUIRE_PREREQUISITES");
  return value && *value && std::string_view(value) != "0";
}

}  // namespace cvx::test

// Ends the test (or its SetUp) unless `available`: a failure under scripts/test, a skip otherwise.
#define CVX_REQUIRE_PREREQUISITE(available, what)                                            \
  do {                                                                                       \
    if (!(available)) {                                                                      \
      if (::cvx::test::prerequisites_required()) FAIL() << "missing prerequisite: " << what; \
      GTEST_SKIP() << what;                                                                  \
    }                                                                                        \
  } while (0)
