/*
 * Failure's text form joins its message and causes with ": ", and wrapping puts the current
 * message at the front of the causes under a new context message.
 */
#include "core/failure.h"

namespace cvx::core {

std::string Failure::with_causes() const {
  std::string text = message;
  for (const auto& cause : causes) {
    text += ": ";
    text += cause;
  }
  return text;
}

Failure Failure::wrapped(std::string context) const& {
  // Copies, then reuses the rvalue overload, so this failure is left unchanged.
  return Failure(*this).wrapped(std::move(context));
}

Failure Failure::wrapped(std::string context) && {
  Failure outer{std::move(context), {}};
  outer.causes.reserve(causes.size() + 1);
  outer.causes.push_back(std::move(message));
  for (auto& cause : causes) outer.causes.push_back(std::move(cause));
  return outer;
}

}  // namespace cvx::core
