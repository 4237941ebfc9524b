#pragma once
// Hands the allocator's free memory back to the system once the commands have been quiet for a
// moment. A big answer (12,000 families, a health report) leaves tens of MiB free in the heap
// arenas of the threads that built and sent it, which the allocator otherwise keeps for good.
#include <atomic>
#include <chrono>
#include <functional>

#include "core/runtime.h"

namespace glyphbarn_lib {

class QuietTrim {
 public:
  using Clock = std::chrono::steady_clock;
  // `trim` runs on the worker pool (by default it returns the heap's free pages to the system).
  explicit QuietTrim(std::chrono::milliseconds quiet = std::chrono::milliseconds(500), std::function<void()> trim = {});

  // After each command has answered: the trim runs once no command has answered for `quiet`.
  void touch(Runtime& runtime);

 private:
  void arm(Runtime& runtime, std::chrono::milliseconds delay);
  void fire(Runtime& runtime);

  const std::chrono::milliseconds quiet_;
  const std::function<void()> trim_;
  std::atomic<Clock::rep> last_{0};
  std::atomic<bool> armed_{false};
};

}  // namespace glyphbarn_lib
