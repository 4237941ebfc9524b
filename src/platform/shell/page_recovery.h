#pragma once
// What the window does when its page's process ends: it reloads the page at once, at most
// `max_reloads` times within `window_seconds`; past that it stops and tells the user, so a page
// that keeps ending does not reload in a loop. Time comes from the clock seam.
#include <cstdint>
#include <deque>

#include "platform/clock.h"

namespace glyphbarn_lib::platform {

class PageRecovery {
 public:
  static constexpr int kMaxReloads = 3;
  static constexpr std::int64_t kWindowSeconds = 60;

  explicit PageRecovery(const Clock& clock, int max_reloads = kMaxReloads, std::int64_t window_seconds = kWindowSeconds)
      : clock_(clock), max_reloads_(max_reloads), window_seconds_(window_seconds) {}

  // Records one ended page process; true when the page may be reloaded now (the reload is
  // counted), false when the limit is passed.
  bool page_ended();
  // Reloads counted within the window that ends now.
  int recent_reloads();

 private:
  void forget_old(std::int64_t now);

  const Clock& clock_;
  int max_reloads_;
  std::int64_t window_seconds_;
  std::deque<std::int64_t> reloads_;  // times of the counted reloads, oldest first
};

}  // namespace glyphbarn_lib::platform
