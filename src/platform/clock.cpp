/*
 * SystemClock reads the system wall clock: now_unix_seconds cuts it to whole seconds since the
 * epoch, while now keeps full precision.
 */
#include "platform/clock.h"

#include <chrono>

namespace glyphbarn_lib::platform {

std::int64_t SystemClock::now_unix_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace glyphbarn_lib::platform

namespace glyphbarn_lib::platform {

std::chrono::system_clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }

}  // namespace glyphbarn_lib::platform
