#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace cvx::platform::linux_ {

enum class NamedKind { Semaphore, Memory };

class NamedRegistry;

// One handle's share of a name. When the last share of a name this process created goes, the
// name is removed, so nothing outlives its holders.
class NamedHold {
 public:
  NamedHold() = default;
  NamedHold(NamedRegistry* registry, NamedKind kind, std::string name)
      : registry_(registry), kind_(kind), name_(std::move(name)) {}
  NamedHold(NamedHold&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)),
        kind_(other.kind_),
        name_(std::move(other.name_)) {}
  NamedHold& operator=(NamedHold&& other) noexcept;
  NamedHold(const NamedHold&) = delete;
  NamedHold& operator=(const NamedHold&) = delete;
  ~NamedHold() { release(); }

  // This process created (or took over) the name.
  void own();
  void release();

 private:
  NamedRegistry* registry_ = nullptr;
  NamedKind kind_ = NamedKind::Semaphore;
  std::string name_;
};

class NamedRegistry {
 public:
  static NamedRegistry& instance();
  NamedHold hold(NamedKind kind, const std::string& name);
  // Handles this process holds on the name (for tests).
  int holders(NamedKind kind, const std::string& name);

 private:
  friend class NamedHold;
  struct Entry {
    int count = 0;
    bool owned = false;
  };
  void own(NamedKind kind, const std::string& name);
  void release(NamedKind kind, const std::string& name);

  std::mutex mutex_;
  std::map<std::pair<NamedKind, std::string>, Entry> entries_;
};

}  // namespace cvx::platform::linux_
