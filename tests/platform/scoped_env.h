#pragma once

#include <optional>
#include <string>

#include "platform/environment.h"

namespace cvx::test {

// Sets (or unsets, with nothing) an environment variable for the scope and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), old_(platform::environment_variable(name_)) {
    platform::set_environment_variable(name_, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { platform::set_environment_variable(name_, old_); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace cvx::test
