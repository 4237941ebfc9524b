/*
 * Pushes append under the mutex and raise at most one wake per drain. wake_pending_ is set by the
 * first push after a drain and cleared by the drain that takes the batch.
 */
#include "platform/shell/event_queue.h"

namespace glyphbarn_lib::platform {

void EventQueue::push(std::string name, std::string payload_json) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(name), std::move(payload_json)});
    if (!wake_pending_) wake = wake_pending_ = true;
  }
  // Called outside the lock, so `wake_` never runs while the mutex is held.
  if (wake) wake_();
}

std::size_t EventQueue::drain(const Sink& sink) {
  std::deque<Event> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    wake_pending_ = false;
  }
  for (const auto& e : batch) sink(e.name, e.payload);
  return batch.size();
}

}  // namespace glyphbarn_lib::platform
