#include "live/live_thread.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/exception_text.h"
#include "core/thread_registry.h"
#include "platform/process_snapshot.h"

namespace cvx::live {
namespace {

namespace asio = boost::asio;

// The ends of the threads "live" of this process. Never destroyed: a thread still running when the
// process ends must find it in place.
struct LiveThreads {
  std::mutex mutex;
  std::vector<core::ThreadEnd> ends;
};

LiveThreads& live_threads() {
  static auto* threads = new LiveThreads;
  return *threads;
}

core::Result<std::string> run_runtime(LiveParams params, std::shared_ptr<SharedLiveStatus> status,
                                      RepaintCallback repaint, core::Receiver<LiveCommand> commands,
                                      LiveTuning tuning, std::stop_token stop) {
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
                         LiveContext{blocking.get_executor(), std::move(tuning), std::move(stop)}),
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
                     core::Receiver<LiveCommand> commands, LiveTuning tuning, std::stop_token stop) {
  core::Result<std::string> outcome = core::fail("erro desconhecido");
  try {
    outcome = run_runtime(std::move(params), status, repaint, std::move(commands), std::move(tuning),
                          std::move(stop));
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
  LiveThreads& threads = live_threads();
  std::lock_guard lock(threads.mutex);
  std::erase_if(threads.ends, [](const core::ThreadEnd& end) { return end.ended(); });
  auto end = core::program_threads().start(
      "live", [params = std::move(params), status = std::move(status), repaint = std::move(repaint),
               receiver = std::move(receiver), tuning = std::move(tuning)](std::stop_token stop) mutable {
        // The live ends on its End command, which closing the window sends; the stop ends it where
        // it reads no command.
        try {
          platform::name_this_thread("live");
        } catch (...) {
        }
        // Everything the live holds is released inside this call, before the end is marked.
        run_live_thread(std::move(params), std::move(status), std::move(repaint), std::move(receiver),
                        std::move(tuning), std::move(stop));
      });
  // The system cannot start a thread: no recovery path of our own.
  if (!end) std::abort();
  threads.ends.push_back(std::move(*end));
  return std::move(sender);
}

bool wait_for_live_threads(std::chrono::milliseconds limit) {
  std::vector<core::ThreadEnd> ends;
  {
    LiveThreads& threads = live_threads();
    std::lock_guard lock(threads.mutex);
    ends = threads.ends;
  }
  return core::wait_for_ends(ends, limit);
}

}  // namespace cvx::live
