#include "app/quiet_trim.h"

#include <utility>

#include "platform/memory.h"
#include "util/log.h"

namespace glyphbarn_lib {

QuietTrim::QuietTrim(std::chrono::milliseconds quiet, std::function<void()> trim)
    : quiet_(quiet), trim_(trim ? std::move(trim) : [] {
        const auto started = Clock::now();
        platform::return_free_memory();
        log::get()->debug("returned free memory in {:.1f} ms",
                          std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      }) {}

void QuietTrim::touch(Runtime& runtime) {
  last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  // One timer at a time: a command costs an atomic store, not a timer.
  if (!armed_.exchange(true)) arm(runtime, quiet_);
}

void QuietTrim::arm(Runtime& runtime, std::chrono::milliseconds delay) {
  runtime.after(delay, [this, &runtime] { fire(runtime); });
}

void QuietTrim::fire(Runtime& runtime) {
  const auto since = Clock::now() - Clock::time_point(Clock::duration(last_.load(std::memory_order_relaxed)));
  if (since < quiet_) {
    arm(runtime, std::chrono::ceil<std::chrono::milliseconds>(quiet_ - since));
    return;
  }
  armed_.store(false);
  trim_();
}

}  // namespace glyphbarn_lib
