#include "live/live_thread.h"

#include <cstdlib>
#include <exception>
#include <future>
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
    std::thread([params = std::move(params), status = std::move(status), repaint = std::move(repaint),
                 receiver = std::move(receiver), tuning = std::move(tuning)]() mutable {
      platform::name_this_thread("live");
      run_live_thread(std::move(params), std::move(status), std::move(repaint), std::move(receiver),
                      std::move(tuning));
    }).detach();
  } catch (...) {
    // The system cannot start a thread: no recovery path of our own.
    std::abort();
  }
  return std::move(sender);
}

}  // namespace cvx::live
