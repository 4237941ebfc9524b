#pragma once
// Wall-clock time behind a seam so tests fix "now".
#include <cstdint>

namespace glyphbarn_lib::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_unix_seconds() const = 0;
};

class SystemClock : public Clock {
 public:
  std::int64_t now_unix_seconds() const override;
};

}  // namespace glyphbarn_lib::platform
