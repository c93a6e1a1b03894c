/*
 * Runs named threads whose end is tracked twice: in a shared ThreadEnd::State that every ThreadEnd
 * handle waits on, and in the registry's entry list, which each ending thread signals through
 * changed_. A finishing thread sets ended while holding both the registry mutex and its state
 * mutex, so reading ended under either lock is enough. Ended entries are joined and removed
 * lazily, by start, wait_for_all and the destructor.
 */
#include "core/thread_registry.h"

#include <algorithm>
#include <utility>

namespace cvx::core {

bool ThreadEnd::ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

bool ThreadEnd::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->ended; });
}

void ThreadEnd::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->ended; });
}

ThreadRegistry::~ThreadRegistry() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock,
                [&] { return std::ranges::all_of(entries_, [](const Entry& e) { return e.end->ended; }); });
  reap_locked();
}

std::optional<ThreadEnd> ThreadRegistry::start(std::string name, Body body) {
  auto end = std::make_shared<ThreadEnd::State>();
  std::lock_guard lock(mutex_);
  // Joining ended threads first keeps finished entries from piling up; std::list keeps the
  // reference to the new entry valid while others are erased.
  reap_locked();
  Entry& entry = entries_.emplace_back(Entry{std::move(name), end, {}});
  try {
    // The thread marks its end under the registry's mutex, held here until the entry holds it.
    entry.thread = std::thread([this, end, body = std::move(body), stop = stop_.get_token()]() mutable {
      try {
        body(stop);
      } catch (...) {
        // A thread body never lets an exception out.
      }
      std::lock_guard ended(mutex_);
      {
        std::lock_guard state(end->mutex);
        end->ended = true;
      }
      end->changed.notify_all();
      changed_.notify_all();
    });
  } catch (...) {
    // std::thread throws when no thread can be started; the entry is removed so no wait counts a
    // thread that never ran.
    entries_.pop_back();
    return std::nullopt;
  }
  return ThreadEnd(std::move(end));
}

void ThreadRegistry::request_stop() {
  stop_.request_stop();
}

bool ThreadRegistry::stop_requested() const {
  return stop_.stop_requested();
}

std::vector<std::string> ThreadRegistry::wait_for_all(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  (void)changed_.wait_for(lock, limit, [&] {
    return std::ranges::all_of(entries_, [](const Entry& e) { return e.end->ended; });
  });
  // Whether or not the wait timed out, ended threads are joined and the rest are reported by name.
  reap_locked();
  std::vector<std::string> running;
  for (const Entry& entry : entries_) running.push_back(entry.name);
  return running;
}

// Joins the threads that have ended (they have only to return).
void ThreadRegistry::reap_locked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->end->ended) {
      ++it;
      continue;
    }
    if (it->thread.joinable()) it->thread.join();
    it = entries_.erase(it);
  }
}

bool wait_for_ends(const std::vector<ThreadEnd>& ends, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const ThreadEnd& end : ends) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // All ends share one deadline: with limit 100 ms and a first thread taking 70 ms, the next
    // gets about 30 ms, and past the deadline each gets zero, which still succeeds for a thread
    // already ended.
    if (!end.wait_for(std::max(left, std::chrono::milliseconds(0)))) return false;
  }
  return true;
}

ThreadRegistry& program_threads() {
  static auto* threads = new ThreadRegistry;
  return *threads;
}

bool sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  (void)woken.wait_for(lock, stop, duration, [] { return false; });
  // The wait's predicate is always false, so it ends only at the timeout or on a stop request; the
  // token, not the wait's result, tells which.
  return !stop.stop_requested();
}

}  // namespace cvx::core
