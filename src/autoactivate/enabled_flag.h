#pragma once
// Whether on-demand activation serves requests. One flag shared by the set-up hook and
// set_settings (writers) and the auto-activation request handler (reader); registered in the
// application handle by type.
#include <atomic>

namespace glyphbarn_lib::autoactivate {

struct EnabledFlag {
  explicit EnabledFlag(bool on = true) : on(on) {}
  std::atomic<bool> on;
};

}  // namespace glyphbarn_lib::autoactivate
