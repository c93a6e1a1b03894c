#include "live/live_thread.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/exception_text.h"
#include "platform/process_snapshot.h"

namespace cvx::live {
namespace {

namespace asio = boost::asio;

// The threads "live" of this process. Never destroyed: a thread still running when the process
// ends must find it in place.
struct LiveThreads {
  struct Entry {
    std::thread thread;
    bool ended = false;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::list<Entry> entries;

  // Joins the threads that have ended (they have only to return). Called under the mutex.
  void reap() {
    for (auto it = entries.begin(); it != entries.end();) {
      if (!it->ended) {
        ++it;
        continue;
      }
      if (it->thread.joinable()) it->thread.join();
      it = entries.erase(it);
    }
  }
};

LiveThreads& live_threads() {
  static auto* threads = new LiveThreads;
  return *threads;
}

core::Result<std::string> run_runtime(LiveParams params, std::shared_ptr<SharedLiveStatus> status,
                                      RepaintCallback repaint, core::Receiver<LiveCommand> commands,
                                      LiveTuning tuning) {
  asio::thread_pool blocking(kLiveBlockingThreads);
  std::optional<core::Result<std::string>> outcome;
  {
    asio::io_context io(kLiveWorkerThreads);
    auto guard = asio::make_work_guard(io);
    std::promise<core::Result<std::string>> done;
    auto finished = done.get_future();
    asio::co_spawn(
        io,
        run_live_session(std::move(params), std::move(status), std::move(repaint), std::move(commands),
                         LiveContext{blocking.get_executor(), std::move(tuning)}),
        [&done](std::exception_ptr error, core::Result<std::string> result) {
          if (error) result = core::fail(core::exception_text(error));
          done.set_value(std::move(result));
        });
    std::thread workers[kLiveWorkerThreads];
    for (auto& worker : workers) {
      worker = std::thread([&io] {
        for (;;) {
          try {
            io.run();
            return;
          } catch (...) {
            // A task that threw out of its handler is lost; the runtime goes on.
          }
        }
      });
    }
    outcome = finished.get();
    // Shutdown: remaining tasks are cancelled with the io_context; its blocking tasks (the video
    // watchers) return once their video threads have stopped.
    guard.reset();
    io.stop();
    for (auto& worker : workers) worker.join();
    blocking.join();
  }
  return std::move(*outcome);
}

}  // namespace

void run_live_thread(LiveParams params, std::shared_ptr<SharedLiveStatus> status, RepaintCallback repaint,
                     core::Receiver<LiveCommand> commands, LiveTuning tuning) {
  core::Result<std::string> outcome = core::fail("erro desconhecido");
  try {
    outcome = run_runtime(std::move(params), status, repaint, std::move(commands), std::move(tuning));
  } catch (...) {
    outcome = core::fail(core::exception_text(std::current_exception()));
  }
  std::string text = outcome ? std::move(*outcome) : outcome.error().with_causes();
  {
    std::lock_guard lock(status->mutex);
    status->status.phase = LivePhase{LivePhase::Ended{std::move(text)}};
  }
  repaint();
}

core::UnboundedSender<LiveCommand> start_live(LiveParams params, std::shared_ptr<SharedLiveStatus> status,
                                              RepaintCallback repaint, LiveTuning tuning) {
  auto [sender, receiver] = core::make_unbounded_channel<LiveCommand>();
  try {
    LiveThreads& threads = live_threads();
    std::lock_guard lock(threads.mutex);
    threads.reap();
    LiveThreads::Entry& entry = threads.entries.emplace_back();
    // The thread marks its end under the mutex held here, so the entry holds the thread by then.
    entry.thread = std::thread([&threads, &entry, params = std::move(params), status = std::move(status),
                                repaint = std::move(repaint), receiver = std::move(receiver),
                                tuning = std::move(tuning)]() mutable {
      try {
        platform::name_this_thread("live");
      } catch (...) {
      }
      // Everything the live holds is released inside this call, before the end is marked.
      run_live_thread(std::move(params), std::move(status), std::move(repaint), std::move(receiver),
                      std::move(tuning));
      std::lock_guard ended(threads.mutex);
      entry.ended = true;
      threads.changed.notify_all();
    });
  } catch (...) {
    // The system cannot start a thread: no recovery path of our own.
    std::abort();
  }
  return std::move(sender);
}

bool wait_for_live_threads(std::chrono::milliseconds limit) {
  LiveThreads& threads = live_threads();
  std::unique_lock lock(threads.mutex);
  const bool all_ended = threads.changed.wait_for(lock, limit, [&] {
    return std::ranges::all_of(threads.entries, [](const LiveThreads::Entry& e) { return e.ended; });
  });
  threads.reap();
  return all_ended;
}

}  // namespace cvx::live
