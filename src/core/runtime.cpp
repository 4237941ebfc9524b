#include "core/runtime.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "util/log.h"

namespace glyphbarn_lib {

namespace {
unsigned default_workers() { return std::max(4u, std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime() : Runtime(default_workers(), 64, 8) {}

Runtime::Runtime(unsigned workers, unsigned blocking, unsigned network)
    : workers_(workers), worker_pool_(workers), blocking_pool_(blocking), network_pool_(network) {}

Runtime::~Runtime() { join(); }

void Runtime::spawn(std::function<void()> fn) {
  boost::asio::post(worker_pool_, [fn = std::move(fn)] { run_guarded("task", fn); });
}

void Runtime::spawn_blocking(std::function<void()> fn) {
  boost::asio::post(blocking_pool_, [fn = std::move(fn)] { run_guarded("blocking work", fn); });
}

void Runtime::spawn_network(std::function<void()> fn) {
  boost::asio::post(network_pool_, [fn = std::move(fn)] { run_guarded("network work", fn); });
}

std::shared_ptr<boost::asio::steady_timer> Runtime::after(std::chrono::milliseconds delay,
                                                          std::function<void()> fn) {
  auto timer = std::make_shared<boost::asio::steady_timer>(worker_pool_.get_executor(), delay);
  timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code& ec) {
    if (!ec) run_guarded("timer", fn);
  });
  return timer;
}

void Runtime::join() {
  worker_pool_.join();
  blocking_pool_.join();
  network_pool_.join();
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

}  // namespace glyphbarn_lib
