#include "platform/linux/named_registry.h"

#include <semaphore.h>
#include <sys/mman.h>

namespace cvx::platform::linux_ {

NamedHold& NamedHold::operator=(NamedHold&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = std::exchange(other.registry_, nullptr);
    kind_ = other.kind_;
    name_ = std::move(other.name_);
  }
  return *this;
}

void NamedHold::own() {
  if (registry_) registry_->own(kind_, name_);
}

void NamedHold::release() {
  if (registry_) std::exchange(registry_, nullptr)->release(kind_, name_);
}

NamedRegistry& NamedRegistry::instance() {
  static NamedRegistry registry;
  return registry;
}

NamedHold NamedRegistry::hold(NamedKind kind, const std::string& name) {
  std::lock_guard lock(mutex_);
  ++entries_[{kind, name}].count;
  return NamedHold(this, kind, name);
}

int NamedRegistry::holders(NamedKind kind, const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find({kind, name});
  return it == entries_.end() ? 0 : it->second.count;
}

void NamedRegistry::own(NamedKind kind, const std::string& name) {
  std::lock_guard lock(mutex_);
  entries_[{kind, name}].owned = true;
}

void NamedRegistry::release(NamedKind kind, const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find({kind, name});
  if (it == entries_.end()) return;
  if (--it->second.count > 0) return;
  // Removed under the lock, so a new holder of the same name cannot slip in between.
  if (it->second.owned) {
    if (kind == NamedKind::Semaphore) {
      sem_unlink(name.c_str());
    } else {
      shm_unlink(name.c_str());
    }
  }
  entries_.erase(it);
}

}  // namespace cvx::platform::linux_
