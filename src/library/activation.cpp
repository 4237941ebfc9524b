#include "library/activation.h"

#include <algorithm>
#include <exception>

#include "core/app_handle.h"
#include "db/db.h"
#include "library/writer.h"
#include "platform/font_manager.h"
#include "util/json.h"
#include "util/log.h"

namespace glyphbarn_lib::library {

std::size_t register_font_files(platform::FontManager& font_manager, const std::vector<std::string>& paths, int scope) {
  require_queue("registering font files");
  std::size_t failures = 0;
  std::vector<std::string> with_url;
  with_url.reserve(paths.size());
  for (const auto& p : paths) {
    if (platform::has_file_url(p))
      with_url.push_back(p);
    else
      ++failures;
  }
  failures += font_manager.register_fonts(with_url, scope).size();
  return failures;
}

namespace {

// Unregisters each path from the scope read for it beforehand (`scopes`, parallel to `paths`):
// session files from the session scope, everything else (persistent, none, a stale entry) from
// the persistent scope. Paths without a file URL are not handed over.
void unregister_in_scopes(platform::FontManager& font_manager, const std::vector<std::string>& paths,
                          const std::vector<int>& scopes) {
  std::vector<std::string> persistent, session;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!platform::has_file_url(paths[i])) continue;
    (scopes[i] == platform::kScopeSession ? session : persistent).push_back(paths[i]);
  }
  if (!persistent.empty()) (void)font_manager.unregister_fonts(persistent, platform::kScopePersistent);
  if (!session.empty()) (void)font_manager.unregister_fonts(session, platform::kScopeSession);
}

std::vector<int> scopes_of(platform::FontManager& font_manager, const std::vector<std::string>& paths) {
  std::vector<int> scopes;
  scopes.reserve(paths.size());
  for (const auto& p : paths)
    scopes.push_back(platform::has_file_url(p) ? font_manager.scope_of(p) : platform::kScopeNone);
  return scopes;
}

// Puts the font manager back as it was before a chunk whose flags could not be written, so that
// no other application keeps (or loses) a font the library does not record as such: files the
// chunk registered are withdrawn, files it withdrew are registered again in their former scope.
void undo_chunk(platform::FontManager& font_manager, const std::vector<std::string>& chunk,
                const std::vector<int>& before, const std::vector<int>& after) {
  std::vector<std::string> made, persistent, session;
  std::vector<int> made_scopes;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    if (before[i] == platform::kScopeNone && after[i] != platform::kScopeNone) {
      made.push_back(chunk[i]);
      made_scopes.push_back(after[i]);
    } else if (before[i] != platform::kScopeNone && after[i] == platform::kScopeNone) {
      (before[i] == platform::kScopeSession ? session : persistent).push_back(chunk[i]);
    }
  }
  if (!made.empty()) unregister_in_scopes(font_manager, made, made_scopes);
  if (!persistent.empty()) (void)font_manager.register_fonts(persistent, platform::kScopePersistent);
  if (!session.empty()) (void)font_manager.register_fonts(session, platform::kScopeSession);
}

}  // namespace

void unregister_font_files(platform::FontManager& font_manager, const std::vector<std::string>& paths) {
  require_queue("unregistering font files");
  unregister_in_scopes(font_manager, paths, scopes_of(font_manager, paths));
}

void emit_fonts_changed(AppHandle& app) {
  try {
    (void)app.emit("fonts://changed", util::json::Json(nullptr));
  } catch (...) {
  }
}

std::expected<std::uint64_t, std::string> activate_families(AppHandle& app, const std::vector<std::string>& families,
                                                            bool on) {
  require_queue(on ? "activating families" : "deactivating families");
  auto db = app.state<db::Db>();
  auto pairs = db->family_paths(families);
  if (!pairs) return std::unexpected(pairs.error());

  std::vector<std::string> paths;
  for (auto& [path, active] : *pairs)
    if (active != on) paths.push_back(std::move(path));
  const std::uint64_t total = paths.size();
  if (total == 0) {
    emit_fonts_changed(app);
    return 0;
  }

  auto font_manager = app.state<platform::FontManager>();
  std::uint64_t failed = 0;
  for (std::size_t start = 0, chunk_no = 0; start < paths.size(); start += kActivationChunk, ++chunk_no) {
    const std::size_t end = std::min(paths.size(), start + kActivationChunk);
    const std::vector<std::string> chunk(paths.begin() + static_cast<std::ptrdiff_t>(start),
                                         paths.begin() + static_cast<std::ptrdiff_t>(end));
    // What each file was before, so that a chunk the library cannot record can be undone.
    const std::vector<int> before = scopes_of(*font_manager, chunk);
    if (on)
      (void)register_font_files(*font_manager, chunk, platform::kScopePersistent);
    else
      unregister_in_scopes(*font_manager, chunk, before);

    // The scope decides, whatever the font manager reported.
    const std::vector<int> after = scopes_of(*font_manager, chunk);
    std::vector<std::string> succeeded;
    std::uint64_t chunk_failed = 0;
    std::vector<std::string> unverified;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      bool ok = platform::has_file_url(chunk[i]) ? ((after[i] != platform::kScopeNone) == on) : !on;
      if (ok)
        succeeded.push_back(chunk[i]);
      else
        ++chunk_failed;
      if (!ok && on && before[i] == platform::kScopeNone && platform::has_file_url(chunk[i]))
        unverified.push_back(chunk[i]);
    }
    // A file that does not read back as registered stays unflagged: whatever of it the font
    // manager may hold after all (the read-back itself failed) is withdrawn.
    if (!unverified.empty()) (void)font_manager->unregister_fonts(unverified, platform::kScopePersistent);
    if (auto written = db->set_active_paths(succeeded, on); !written) {
      undo_chunk(*font_manager, chunk, before, after);
      log::get("glyphbarn_lib::library")
          ->warn("could not record the {} of {} files ({}); their registrations were put back",
                 on ? "activation" : "deactivation", chunk.size(), written.error());
      return std::unexpected(written.error());
    }
    failed += chunk_failed;

    util::json::OJson progress = util::json::OJson::object();
    progress["done"] = std::min<std::uint64_t>(total, chunk_no * kActivationChunk + chunk.size());
    progress["total"] = total;
    app.emit("activation://progress", progress);
  }
  emit_fonts_changed(app);
  return failed;
}

std::expected<std::uint64_t, std::string> set_families_active(AppHandle& app, std::vector<std::string> families,
                                                              bool on) {
  try {
    return writer_of(app).run([&app, &families, on] { return activate_families(app, families, on); });
  } catch (const std::exception& e) {
    return std::unexpected(std::string("activation failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("activation failed: unknown error"));
  }
}

}  // namespace glyphbarn_lib::library
