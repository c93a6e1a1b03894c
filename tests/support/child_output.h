#pragma once

#include <string>
#include <string_view>

namespace cvx::test {

// The output of a child test program, fit to print inside a test's own output. CTest counts a case
// as skipped when its output holds the case's own skip line, whatever its exit code; a child that
// runs the same case again (the loss test in its own network namespace) prints that line, so a
// failing case would count as a skip: the marker is written in lower case.
inline std::string child_test_output(std::string_view output) {
  static constexpr std::string_view kMarker = "[  SKIPPED ]";
  static constexpr std::string_view kShown = "[  skipped ]";
  std::string text(output);
  for (std::size_t at = text.find(kMarker); at != std::string::npos; at = text.find(kMarker, at))
    text.replace(at, kMarker.size(), kShown);
  return text;
}

}  // namespace cvx::test
