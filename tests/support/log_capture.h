#pragma once
// Captures what one logger target writes while the capture lives, at warning level and above
// (or the level given), so tests can check the exact text of a logged warning.
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace gbtest {

class LogCapture {
 public:
  explicit LogCapture(const std::string& target, spdlog::level::level_enum level = spdlog::level::warn);
  ~LogCapture();
  std::vector<std::string> lines() const;  // messages only, oldest first

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace gbtest
