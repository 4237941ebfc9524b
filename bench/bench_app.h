#pragma once
// The application handle of the benchmark drivers: no window, main-thread work runs at once,
// events are only counted.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/app_handle.h"

namespace gbbench {

class BenchApp : public glyphbarn_lib::AppHandle {
 public:
  BenchApp() : AppHandle(std::make_shared<glyphbarn_lib::Runtime>()) {}
  void post_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  std::size_t events = 0;

 protected:
  void deliver_event(std::string, std::string) override { ++events; }
};

}  // namespace gbbench
