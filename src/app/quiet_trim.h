#pragma once
// Hands memory back to the system once the commands have been quiet for a while. A big answer
// (12,000 families, a health report) leaves tens of MiB free in the heap arenas of the threads
// that built and sent it, which the allocator otherwise keeps for good: that goes after half a
// second. A family list or a search walks every face row of the library's database, so its
// connections end up mapping the whole file (110 MB at 50,000 faces with real licence texts);
// the map serves a burst of lists, whose next one would otherwise copy each page in (twice the
// time) or fault the map in again (three times): it goes once the commands have been quiet for
// a few seconds.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/app_handle.h"

namespace glyphbarn_lib {

class QuietTrim {
 public:
  using Clock = std::chrono::steady_clock;
  using Release = std::function<void(AppHandle&)>;
  struct Stage {
    std::chrono::milliseconds quiet;
    Release release;  // runs on the worker pool
  };

  // The heap's free pages after 500 ms; the database's map and spare cache pages (then the
  // heap's again) after 3 s.
  static std::vector<Stage> default_stages();

  explicit QuietTrim(std::vector<Stage> stages = default_stages());
  QuietTrim(std::chrono::milliseconds quiet, Release release)
      : QuietTrim(std::vector<Stage>{{quiet, std::move(release)}}) {}

  // After each command has answered: each stage runs once no command has answered for its
  // quiet time, once per burst of commands.
  void touch(AppHandle& app);

 private:
  void arm(AppHandle& app, std::size_t stage, std::chrono::milliseconds delay);
  void fire(AppHandle& app, std::size_t stage);

  const std::vector<Stage> stages_;
  const std::unique_ptr<std::atomic<bool>[]> armed_;
  std::atomic<Clock::rep> last_{0};
};

}  // namespace glyphbarn_lib
