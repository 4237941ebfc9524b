#pragma once
// Wall-clock time behind a seam so tests fix "now".
#include <chrono>
#include <cstdint>

namespace glyphbarn_lib::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_unix_seconds() const = 0;
  // The current time with the clock's full precision (a fixed clock: its whole second).
  virtual std::chrono::system_clock::time_point now() const {
    return std::chrono::system_clock::time_point(std::chrono::seconds(now_unix_seconds()));
  }
};

class SystemClock : public Clock {
 public:
  std::int64_t now_unix_seconds() const override;
  std::chrono::system_clock::time_point now() const override;
};

}  // namespace glyphbarn_lib::platform
