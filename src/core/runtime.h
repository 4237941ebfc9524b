#pragma once
// The asynchronous runtime: a worker pool for tasks (cores, but at least 4), a separate
// blocking pool for file, font and database work, and a network pool so slow downloads never
// starve commands. The write lane is one thread of its own that runs the bodies handed to it
// one at a time, in the order they were handed over: it is the queue of the library's one
// writer (library::Writer), which is its only user. Every body run here is wrapped so one fault
// never ends the application. The pools themselves stay in runtime.cpp: this header is included
// nearly everywhere.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace glyphbarn_lib {

// A delayed call started by Runtime::after; cancel() before it fires stops it.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
};

class Runtime {
 public:
  Runtime();
  Runtime(unsigned workers, unsigned blocking, unsigned network);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  unsigned worker_count() const { return workers_; }

  void spawn(std::function<void()> fn);           // worker pool
  void spawn_blocking(std::function<void()> fn);  // blocking pool
  void spawn_network(std::function<void()> fn);   // network pool
  // Write lane (library::Writer's queue): `fn` runs after every body handed to the lane before
  // it has returned, and before any handed after it starts.
  void spawn_ordered(std::function<void()> fn);
  // Whether the calling thread is running a body of the write lane.
  static bool in_write_lane();

  // Runs `fn` on the blocking pool; the future carries its result or exception.
  template <class F>
  auto blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    post_blocking([task] { (*task)(); });
    return fut;
  }

  // Runs `fn` in the write lane (see spawn_ordered); the future carries its result or
  // exception. Never wait for it from a body that runs in the lane (library::Writer::run runs
  // such a body at once instead).
  template <class F>
  auto ordered(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    post_ordered([task] { (*task)(); });
    return fut;
  }

  // Runs `fn` on the worker pool and waits for it from a plain thread.
  template <class F>
  auto block_on(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    post_worker([task] { (*task)(); });
    return fut.get();
  }

  // Calls `fn` on the worker pool after `delay`; `cancel()` on the returned timer stops it.
  std::shared_ptr<Timer> after(std::chrono::milliseconds delay, std::function<void()> fn);

  // Cancels the timers still waiting (a later after() never fires), then waits until each pool
  // has run everything posted to it, queued work included, the write lane last. Tests and the
  // destructor only: the application ends its process without joining, after its exit handling
  // (whose withdrawal runs in the write lane). A body of the lane never waits for a pool, so the
  // pools can end before it.
  void join();

 private:
  struct Pools;
  // Unguarded posts: the packaged task carries any exception to its future.
  void post_worker(std::function<void()> fn);
  void post_blocking(std::function<void()> fn);
  void post_ordered(std::function<void()> fn);

  unsigned workers_;
  std::unique_ptr<Pools> pools_;
};

// Runs `fn`, logging instead of propagating any exception (thread bodies, posted work).
void run_guarded(const char* what, const std::function<void()>& fn) noexcept;

// Serves a listening local socket for ever: each connection from a process of `peer_uid` is
// handed to `serve` (which owns the descriptor) on a thread of its own; one from another user is
// closed unread. A shortage of descriptors or memory pauses the accepting instead of spinning.
[[noreturn]] void accept_same_user_connections(int listener, uid_t peer_uid, const char* what,
                                               const std::function<void(int)>& serve);

}  // namespace glyphbarn_lib
