#pragma once

// The benchmarks' "first|second|both" arguments.

#include <optional>
#include <string>
#include <vector>

namespace cvx::bench {

// The first value, the second, or both in that order; nothing for any other word.
template <typename T>
std::optional<std::vector<T>> choice(const std::string& given, const char* first_name, T first,
                                     const char* second_name, T second) {
  if (given == first_name) return std::vector<T>{first};
  if (given == second_name) return std::vector<T>{second};
  if (given == "both") return std::vector<T>{first, second};
  return std::nullopt;
}

}  // namespace cvx::bench
