#pragma once
// Requests from other applications for a font that is not available. Linux has no system
// facility that asks a font manager for a missing font, so production's source reports itself
// unavailable; tests inject a queue-backed source through the application handle.
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace glyphbarn_lib::platform {

struct FontRequest {
  // The request's attributes, absent when the requester sent none. The requested PostScript
  // name is the value under "name" (any JSON value: only a string is usable).
  std::optional<util::json::Json> attributes;
  pid_t pid = 0;  // the requesting process
};

// The answer: the files handed back to the requester (empty, or the one registered file).
using FontRequestAnswer = std::vector<std::string>;
using FontRequestHandler = std::function<FontRequestAnswer(const FontRequest&)>;

class FontRequestSource {
 public:
  virtual ~FontRequestSource() = default;
  // Serves requests on the calling thread, one at a time in arrival order, until the source
  // ends. Returns false at once when no request source can be made on this system.
  virtual bool run(const FontRequestHandler& serve) = 0;
};

// Production's source on Linux: unavailable.
class UnavailableFontRequestSource final : public FontRequestSource {
 public:
  bool run(const FontRequestHandler&) override { return false; }
};

// A source fed by tests: `submit` queues a request and gives the answer once it is served.
class QueueFontRequestSource final : public FontRequestSource {
 public:
  std::future<FontRequestAnswer> submit(FontRequest request);
  // Ends `run` after the queued requests.
  void close();
  bool run(const FontRequestHandler& serve) override;

 private:
  struct Item {
    FontRequest request;
    std::promise<FontRequestAnswer> answer;
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool closed_ = false;
};

}  // namespace glyphbarn_lib::platform
