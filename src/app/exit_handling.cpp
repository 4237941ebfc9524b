#include "app/exit_handling.h"

#include <algorithm>

#include "core/app_handle.h"
#include "db/db.h"
#include "library/activation.h"
#include "platform/font_manager.h"
#include "settings/settings.h"

namespace glyphbarn_lib {

void withdraw_activations_at_exit(AppHandle& app) {
  if (settings::snapshot_settings(app).keep_active_on_quit) return;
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

}  // namespace glyphbarn_lib
