#include "library/activation.h"

#include <algorithm>

#include "db/db.h"
#include "core/app_handle.h"
#include "platform/font_manager.h"
#include "util/json.h"

namespace glyphbarn_lib::library {

std::size_t register_font_files(platform::FontManager& font_manager, const std::vector<std::string>& paths,
                                int scope) {
  std::size_t failures = 0;
  std::vector<std::string> with_url;
  with_url.reserve(paths.size());
  for (const auto& p : paths) {
    if (platform::has_file_url(p)) with_url.push_back(p);
    else ++failures;
  }
  failures += font_manager.register_fonts(with_url, scope).size();
  return failures;
}

void unregister_font_files(platform::FontManager& font_manager, const std::vector<std::string>& paths) {
  std::vector<std::string> persistent, session;
  for (const auto& p : paths) {
    if (platform::has_file_url(p) && font_manager.scope_of(p) == platform::kScopeSession) session.push_back(p);
    else persistent.push_back(p);
  }
  std::erase_if(persistent, [](const std::string& p) { return !platform::has_file_url(p); });
  if (!persistent.empty()) (void)font_manager.unregister_fonts(persistent, platform::kScopePersistent);
  if (!session.empty()) (void)font_manager.unregister_fonts(session, platform::kScopeSession);
}

void emit_fonts_changed(AppHandle& app) {
  try {
    (void)app.emit("fonts://changed", util::json::Json(nullptr));
  } catch (...) {
  }
}

std::expected<std::uint64_t, std::string> activate_families(AppHandle& app, const std::vector<std::string>& families,
                                                            bool on) {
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
    if (on) (void)register_font_files(*font_manager, chunk, platform::kScopePersistent);
    else unregister_font_files(*font_manager, chunk);

    // The scope decides, whatever the font manager reported.
    std::vector<std::string> succeeded;
    std::uint64_t chunk_failed = 0;
    for (const auto& p : chunk) {
      bool ok = platform::has_file_url(p) ? ((font_manager->scope_of(p) != platform::kScopeNone) == on) : !on;
      if (ok) succeeded.push_back(p);
      else ++chunk_failed;
    }
    if (auto written = db->set_active_paths(succeeded, on); !written) return std::unexpected(written.error());
    failed += chunk_failed;

    util::json::OJson progress = util::json::OJson::object();
    progress["done"] = std::min<std::uint64_t>(total, chunk_no * kActivationChunk + chunk.size());
    progress["total"] = total;
    app.emit("activation://progress", progress);
  }
  emit_fonts_changed(app);
  return failed;
}

}  // namespace glyphbarn_lib::library
