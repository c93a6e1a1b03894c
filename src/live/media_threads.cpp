#include "live/media_threads.h"

#include <utility>

#include "platform/process_snapshot.h"

namespace cvx::live {

VideoThreadHandle& VideoThreadHandle::operator=(VideoThreadHandle&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = std::move(other.thread_);
    result_ = std::move(other.result_);
  }
  return *this;
}

VideoThreadHandle::~VideoThreadHandle() {
  join();
}

std::optional<VideoThreadResult> VideoThreadHandle::join() {
  if (!thread_.joinable()) return std::nullopt;
  thread_.join();
  auto result = std::move(*result_);
  result_.reset();
  return result;
}

VideoThreadHandle VideoThreadHandle::start(std::move_only_function<VideoThreadResult()> body) {
  VideoThreadHandle handle;
  handle.result_ = std::make_shared<std::optional<VideoThreadResult>>();
  handle.thread_ = std::thread([result = handle.result_, body = std::move(body)]() mutable {
    platform::name_this_thread("video");
    try {
      *result = body();
    } catch (...) {
      // An abnormal end: the joiner finds no result.
    }
  });
  return handle;
}

}  // namespace cvx::live
