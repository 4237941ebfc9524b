#include "platform/shell/page_recovery.h"

namespace glyphbarn_lib::platform {

void PageRecovery::forget_old(std::int64_t now) {
  // A reload older than the window no longer counts; one "in the future" (the wall clock was
  // set back) does not either.
  std::erase_if(reloads_, [&](std::int64_t t) { return now - t >= window_seconds_ || t > now; });
}

bool PageRecovery::page_ended() {
  const auto now = clock_.now_unix_seconds();
  forget_old(now);
  if (static_cast<int>(reloads_.size()) >= max_reloads_) return false;
  reloads_.push_back(now);
  return true;
}

int PageRecovery::recent_reloads() {
  forget_old(clock_.now_unix_seconds());
  return static_cast<int>(reloads_.size());
}

}  // namespace glyphbarn_lib::platform
