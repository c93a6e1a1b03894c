#pragma once

// The threads of the program: each is joinable, known by name until it ends, and told through one
// stop token when the program is ending.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace cvx::core {

// The end of one registered thread, to wait for from any thread.
class ThreadEnd {
 public:
  bool ended() const;
  // True when the thread ended within `limit`.
  bool wait_for(std::chrono::milliseconds limit) const;
  void wait() const;

 private:
  friend class ThreadRegistry;
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };
  explicit ThreadEnd(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class ThreadRegistry {
 public:
  using Body = std::move_only_function<void(std::stop_token)>;

  ThreadRegistry() = default;
  // Waits for every thread: a registry that is destroyed must have seen them all end.
  ~ThreadRegistry();
  ThreadRegistry(const ThreadRegistry&) = delete;
  ThreadRegistry& operator=(const ThreadRegistry&) = delete;

  // Runs `body` on a new thread known as `name` until it returns; an exception out of the body
  // ends the thread quietly. A thread started after request_stop finds its token stopped.
  // Nothing when the system cannot start a thread.
  std::optional<ThreadEnd> start(std::string name, Body body);

  // Every thread's token (and the tokens of threads started later) reports the stop.
  void request_stop();
  bool stop_requested() const;

  // Waits until every thread has ended, at most `limit`; the names of those still running.
  std::vector<std::string> wait_for_all(std::chrono::milliseconds limit);

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<ThreadEnd::State> end;
    std::thread thread;
  };
  void reap_locked();

  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::list<Entry> entries_;
};

// Waits for each of `ends`, at most `limit` for all of them; true when all ended.
bool wait_for_ends(const std::vector<ThreadEnd>& ends, std::chrono::milliseconds limit);

// The program's registry. Never destroyed: a thread still running when the process ends must find
// it in place.
ThreadRegistry& program_threads();

// Sleeps `duration`, or less when `stop` is requested meanwhile; false when it was.
bool sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop);

}  // namespace cvx::core
