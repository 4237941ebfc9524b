#pragma once
// The asynchronous runtime: a worker pool for tasks (cores, but at least 4), a separate
// blocking pool for file, font and database work, and a network pool so slow downloads never
// starve commands. Every body run here is wrapped so one fault never ends the application.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

namespace glyphbarn_lib {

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

  // Runs `fn` on the blocking pool; the future carries its result or exception.
  template <class F>
  auto blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    boost::asio::post(blocking_pool_, [task] { (*task)(); });
    return fut;
  }

  // Runs `fn` on the worker pool and waits for it from a plain thread.
  template <class F>
  auto block_on(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    boost::asio::post(worker_pool_, [task] { (*task)(); });
    return fut.get();
  }

  // Calls `fn` on the worker pool after `delay`; `cancel()` on the returned timer stops it.
  std::shared_ptr<boost::asio::steady_timer> after(std::chrono::milliseconds delay,
                                                   std::function<void()> fn);

  // Stops accepting work and waits for running bodies (tests; the application never joins).
  void join();

 private:
  unsigned workers_;
  boost::asio::thread_pool worker_pool_;
  boost::asio::thread_pool blocking_pool_;
  boost::asio::thread_pool network_pool_;
};

// Runs `fn`, logging instead of propagating any exception (thread bodies, posted work).
void run_guarded(const char* what, const std::function<void()>& fn) noexcept;

}  // namespace glyphbarn_lib
