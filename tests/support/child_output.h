#pragma once

#include <string>
#include <string_view>

namespace cvx::test {

// The output of a child test program, fit to print inside a test's own output. CTest counts a test
// as skipped whenever its output holds GoogleTest's skip marker, whatever its exit code, so a
// failing test that printed a skipping child's output would be counted as a skip: the marker is
// written in lower case.
inline std::string child_test_output(std::string_view output) {
  static constexpr std::string_view kMarker = "[  SKIPPED ]";
  static constexpr std::string_view kShown = "[  skipped ]";
  std::string text(output);
  for (std::size_t at = text.find(kMarker); at != std::string::npos; at = text.find(kMarker, at))
    text.replace(at, kMarker.size(), kShown);
  return text;
}

}  // namespace cvx::test
