#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace cvx::core {

// A failure as a value: the message of what went wrong here and, in order, the messages of
// what caused it (outermost first).
struct Failure {
  std::string message;
  std::vector<std::string> causes;

  // "message: cause1: cause2"
  std::string with_causes() const;

  // A new failure whose message is `context` and whose causes are this failure's message and causes.
  Failure wrapped(std::string context) const&;
  Failure wrapped(std::string context) &&;

  bool operator==(const Failure&) const = default;
};

template <class T>
using Result = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(std::string message) {
  return std::unexpected(Failure{std::move(message), {}});
}

inline std::unexpected<Failure> fail(std::string message, std::vector<std::string> causes) {
  return std::unexpected(Failure{std::move(message), std::move(causes)});
}

// Wraps the failure of `result` (if any) with a context message.
template <class T>
Result<T> with_context(Result<T> result, std::string context) {
  if (result) return result;
  return std::unexpected(std::move(result.error()).wrapped(std::move(context)));
}

}  // namespace cvx::core
