#pragma once
// Events on their way to the page: pushed from any thread, delivered on the main thread in one
// queue, so each thread's events arrive in the order that thread sent them. The owner supplies
// `wake` (schedules one drain on the main thread) and calls `drain` there.
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace glyphbarn_lib::platform {

class EventQueue {
 public:
  using Sink = std::function<void(const std::string& name, const std::string& payload_json)>;
  explicit EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  // Any thread. Wakes the main thread when the queue was empty and no drain is pending.
  void push(std::string name, std::string payload_json);
  // Main thread: hands every queued event to `sink`, oldest first; returns the number handed.
  std::size_t drain(const Sink& sink);

 private:
  struct Event {
    std::string name, payload;
  };
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<Event> queue_;
  bool wake_pending_ = false;
};

}  // namespace glyphbarn_lib::platform
