#include "app/exit_handling.h"

#include <algorithm>
#include <future>
#include <memory>

#include "core/app_handle.h"
#include "db/db.h"
#include "library/activation.h"
#include "library/writer.h"
#include "platform/font_manager.h"
#include "settings/settings.h"
#include "util/log.h"

namespace glyphbarn_lib {

namespace {

// In the writer's queue: unregisters every active library file and flags off those the font
// manager no longer has.
void withdraw_active_files(AppHandle& app) {
  auto db = app.try_state<db::Db>();
  if (!db) return;
  auto active = db->active_paths();
  if (!active) return;
  auto fm = app.try_state<platform::FontManager>();
  std::vector<std::string> withdrawn;
  if (fm) {
    for (std::size_t at = 0; at < active->size(); at += library::kActivationChunk) {
      auto end = std::min(active->size(), at + library::kActivationChunk);
      library::unregister_font_files(*fm, {active->begin() + at, active->begin() + end});
    }
    for (const auto& path : *active)
      if (fm->scope_of(path) == platform::kScopeNone) withdrawn.push_back(path);
  } else {
    withdrawn = *active;
  }
  (void)db->set_active_paths(withdrawn, false);
}

}  // namespace

bool withdraw_activations_at_exit(AppHandle& app, std::chrono::milliseconds wait) {
  if (settings::snapshot_settings(app).keep_active_on_quit) return true;
  if (!app.try_state<db::Db>()) return true;
  // Through the queue, after every change received before the quit: an activation still queued
  // is done, then withdrawn with the rest.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  library::writer_of(app).post([&app, done] {
    try {
      withdraw_active_files(app);
    } catch (...) {
      done->set_value();
      throw;
    }
    done->set_value();
  });
  if (finished.wait_for(wait) == std::future_status::ready) return true;
  log::get()->warn("quitting before the writer withdrew the active fonts (waited {} ms)", wait.count());
  return false;
}

}  // namespace glyphbarn_lib
