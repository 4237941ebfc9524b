#pragma once
// An unbounded first-in-first-out channel between threads. Senders never block; the receiver
// waits, optionally until a deadline. Closing wakes the receiver, which still gets what was
// queued before; a send to a closed channel is dropped.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace glyphbarn_lib::util {

template <class T>
class Channel {
 public:
  enum class Wait { Item, Timeout, Closed };

  // False when the channel is closed (the value is dropped).
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  // Blocks until a value arrives (it is returned) or the channel is closed and empty (nullopt).
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
    return pop_locked();
  }

  // Waits for a value at most until `deadline`.
  template <class Clock, class Duration>
  Wait recv_until(std::chrono::time_point<Clock, Duration> deadline, T& out) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; })) return Wait::Timeout;
    auto v = pop_locked();
    if (!v) return Wait::Closed;
    out = std::move(*v);
    return Wait::Item;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    return v;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace glyphbarn_lib::util
