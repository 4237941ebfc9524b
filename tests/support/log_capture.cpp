/*
 * Attaches a 256-message ring-buffer sink to a named logger while the capture lives, then detaches
 * it and restores the logger's level.
 */
#include "support/log_capture.h"

#include <algorithm>

#include "util/log.h"

namespace gbtest {

LogCapture::LogCapture(const std::string& target, spdlog::level::level_enum level)
    : logger_(glyphbarn_lib::log::get(target)),
      sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)),
      old_level_(logger_->level()) {
  sink_->set_pattern("%v");
  sink_->set_level(level);
  logger_->sinks().push_back(sink_);
  // Lowered only when the logger would filter out messages the sink should see; a more verbose
  // logger is left as it was.
  if (old_level_ > level) logger_->set_level(level);
}

LogCapture::~LogCapture() {
  auto& sinks = logger_->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  logger_->set_level(old_level_);
}

std::vector<std::string> LogCapture::lines() const { return sink_->last_formatted(); }

}  // namespace gbtest
