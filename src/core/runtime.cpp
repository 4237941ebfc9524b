#include "core/runtime.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/queue_check.h"
#include "util/log.h"

namespace glyphbarn_lib {

namespace {
thread_local bool in_lane = false;

// Runs a body of the write lane, marking the thread as in the lane meanwhile.
void run_in_lane(const std::function<void()>& fn) {
  in_lane = true;
  fn();
  in_lane = false;
}

unsigned default_workers() { return std::max(4u, std::thread::hardware_concurrency()); }

// The write lane: one thread and one queue. Every post, the lane's own included, goes to the back
// of that queue at once, so bodies run in the order they were posted. (A one-thread asio pool
// keeps what its own thread posts aside until the running body returns, so a body posted from
// inside the lane would run after one another thread posted later.)
class OrderedLane {
 public:
  OrderedLane() : thread_([this] { run(); }) {}
  ~OrderedLane() { join(); }
  OrderedLane(const OrderedLane&) = delete;
  OrderedLane& operator=(const OrderedLane&) = delete;

  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    ready_.notify_one();
  }

  // Runs everything posted, what the bodies post meanwhile included, then ends the thread.
  void join() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_one();
    std::lock_guard joining(join_mutex_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool closing_ = false;
  std::mutex join_mutex_;
  std::thread thread_;  // last: it starts once the queue is there
};

class AsioTimer : public Timer {
 public:
  AsioTimer(boost::asio::thread_pool& pool, std::chrono::milliseconds delay) : timer(pool.get_executor(), delay) {}
  void cancel() override { timer.cancel(); }
  boost::asio::steady_timer timer;
};
}  // namespace

struct Runtime::Pools {
  Pools(unsigned workers, unsigned blocking, unsigned network)
      : worker(workers), blocking(blocking), network(network) {}
  boost::asio::thread_pool worker;
  boost::asio::thread_pool blocking;
  boost::asio::thread_pool network;
  // One thread: its bodies run one at a time, in the order they were posted, and a body that
  // waits for the lane from a pool can never take the thread the lane needs.
  OrderedLane writes;
  // Timers still waiting: join() cancels them, and later ones never fire.
  std::mutex timers_mutex;
  std::vector<std::weak_ptr<AsioTimer>> timers;
  bool stopping = false;
};

Runtime::Runtime() : Runtime(default_workers(), 64, 8) {}

Runtime::Runtime(unsigned workers, unsigned blocking, unsigned network)
    : workers_(workers), pools_(std::make_unique<Pools>(workers, blocking, network)) {}

Runtime::~Runtime() { join(); }

void Runtime::spawn(std::function<void()> fn) {
  boost::asio::post(pools_->worker, [fn = std::move(fn)] { run_guarded("task", fn); });
}

void Runtime::spawn_blocking(std::function<void()> fn) {
  boost::asio::post(pools_->blocking, [fn = std::move(fn)] { run_guarded("blocking work", fn); });
}

void Runtime::spawn_network(std::function<void()> fn) {
  boost::asio::post(pools_->network, [fn = std::move(fn)] { run_guarded("network work", fn); });
}

void Runtime::spawn_ordered(std::function<void()> fn) {
  pools_->writes.post([fn = std::move(fn)] { run_in_lane([&fn] { run_guarded("write", fn); }); });
}

// The packaged task catches what the body throws, so the mark is always taken down.
void Runtime::post_ordered(std::function<void()> fn) {
  pools_->writes.post([fn = std::move(fn)] { run_in_lane(fn); });
}

bool Runtime::in_write_lane() { return in_lane; }

bool in_writer_queue() { return in_lane; }

void require_queue(std::string_view what) {
  if (!in_lane) throw std::logic_error(std::string(what) + " outside the library writer's queue");
}

namespace {
thread_local int auto_activation_passes = 0;
}

AutoActivationPass::AutoActivationPass() { ++auto_activation_passes; }
AutoActivationPass::~AutoActivationPass() { --auto_activation_passes; }

void require_queue_or_auto_activation(std::string_view what) {
  if (auto_activation_passes == 0) require_queue(what);
}

void Runtime::post_worker(std::function<void()> fn) { boost::asio::post(pools_->worker, std::move(fn)); }

void Runtime::post_blocking(std::function<void()> fn) { boost::asio::post(pools_->blocking, std::move(fn)); }

std::shared_ptr<Timer> Runtime::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto timer = std::make_shared<AsioTimer>(pools_->worker, delay);
  std::lock_guard lock(pools_->timers_mutex);
  if (pools_->stopping) return timer;
  std::erase_if(pools_->timers, [](const auto& t) { return t.expired(); });
  pools_->timers.push_back(timer);
  timer->timer.async_wait([timer, fn = std::move(fn)](const boost::system::error_code& ec) {
    if (!ec) run_guarded("timer", fn);
  });
  return timer;
}

void Runtime::join() {
  // A pending timer is work the pools would wait for (a long delay would hold the join).
  {
    std::lock_guard lock(pools_->timers_mutex);
    pools_->stopping = true;
    for (auto& t : pools_->timers)
      if (auto timer = t.lock()) timer->cancel();
    pools_->timers.clear();
  }
  pools_->worker.join();
  pools_->blocking.join();
  pools_->network.join();
  pools_->writes.join();
}

void run_guarded(const char* what, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    log::get()->error("{} failed: {}", what, e.what());
  } catch (...) {
    log::get()->error("{} failed with an unknown exception", what);
  }
}

[[noreturn]] void accept_same_user_connections(int listener, uid_t peer_uid, const char* what,
                                               const std::function<void(int)>& serve) {
  for (;;) {
    run_guarded(what, [&] {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != peer_uid) {
        ::close(fd);
        return;
      }
      try {
        std::thread([fd, &serve] { serve(fd); }).detach();
      } catch (...) {
        ::close(fd);
      }
    });
  }
}

}  // namespace glyphbarn_lib
