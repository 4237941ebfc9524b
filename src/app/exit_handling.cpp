#include "app/exit_handling.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "core/app_handle.h"
#include "core/paths.h"
#include "db/db.h"
#include "library/activation.h"
#include "library/writer.h"
#include "platform/font_manager.h"
#include "platform/system_env.h"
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

// The note that a quit's withdrawal is due, in the data folder (the managed folder's parent).
std::optional<std::filesystem::path> withdrawal_note(AppHandle& app) {
  auto paths = app.try_state<Paths>();
  if (!paths) return std::nullopt;
  return paths->library_dir.parent_path() / "withdraw-at-start";
}

}  // namespace

bool withdraw_activations_at_exit(AppHandle& app, std::chrono::milliseconds wait) {
  if (settings::snapshot_settings(app).keep_active_on_quit) return true;
  if (!app.try_state<db::Db>()) return true;
  // Noted on disk first: a process that ends before the writer is done leaves the rest to the
  // next start, instead of a start that restores every activation again.
  util::Env& env = platform::env_of(app);
  const auto note = withdrawal_note(app);
  if (note)
    if (auto r = env.atomic_write(*note, "", 0600); !r)
      log::get()->warn("can't note the withdrawal at quit: {}", r.error());
  // Through the queue, after every change received before the quit: an activation still queued
  // is done, then withdrawn with the rest.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  library::writer_of(app).post([&app, &env, note, done] {
    try {
      withdraw_active_files(app);
      if (note) (void)env.remove(*note);
    } catch (...) {
      done->set_value();
      throw;
    }
    done->set_value();
  });
  if (finished.wait_for(wait) == std::future_status::ready) return true;
  log::get()->warn("quitting before the writer withdrew the active fonts (waited {} ms); the next start will",
                   wait.count());
  return false;
}

bool finish_withdrawal_left_at_quit(AppHandle& app) {
  library::require_queue("withdrawing the activations a quit left");
  const auto note = withdrawal_note(app);
  if (!note || !app.try_state<db::Db>()) return false;
  util::Env& env = platform::env_of(app);
  if (!env.stat(*note, false)) return false;
  log::get()->info("withdrawing the active fonts the last quit left registered");
  withdraw_active_files(app);
  (void)env.remove(*note);
  return true;
}

}  // namespace glyphbarn_lib
