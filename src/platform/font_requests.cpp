/*
 * Queues font requests from any thread and serves them in arrival order on the thread that calls
 * run; submit returns a future that run fulfils, and close ends run once the queue drains.
 */
#include "platform/font_requests.h"

namespace glyphbarn_lib::platform {

std::future<FontRequestAnswer> QueueFontRequestSource::submit(FontRequest request) {
  Item item{std::move(request), {}};
  auto answer = item.answer.get_future();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(item));
  }
  cv_.notify_one();
  return answer;
}

void QueueFontRequestSource::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool QueueFontRequestSource::run(const FontRequestHandler& serve) {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      // The queue is empty here only after close, so requests submitted before close are still
      // served.
      if (queue_.empty()) return true;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      // An exception from serve reaches the submitter through its future instead of ending run.
      item.answer.set_value(serve(item.request));
    } catch (...) {
      item.answer.set_exception(std::current_exception());
    }
  }
}

}  // namespace glyphbarn_lib::platform
