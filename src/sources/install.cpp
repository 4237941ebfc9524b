/*
 * Downloads and stores web font families from one provider, reports each family's progress as an
 * event, and then activates what was stored. install_web_fonts resolves the provider's download
 * folder and loads the catalogue once. For each requested id it fetches the files, runs
 * store_web_fonts_task on the blocking pool and waits for it, then emits a progress event with or
 * without an error. After the loop it rebuilds the auto-activation index, activates all stored
 * families together and sends a fonts-changed notice.
 */
#include "sources/install.h"

#include <algorithm>
#include <exception>

#include "autoactivate/auto_activator.h"
#include "core/app_handle.h"
#include "core/paths.h"
#include "db/db.h"
#include "fontfile/face_reader.h"
#include "google/google_files.h"
#include "library/activation.h"
#include "library/store.h"
#include "library/writer.h"
#include "platform/system_env.h"
#include "sources/catalog.h"
#include "util/json.h"
#include "util/log.h"
#include "webfonts/catalog_entry.h"
#include "webfonts/family_files.h"

namespace glyphbarn_lib::sources {
namespace {

using webfonts::DownloadedFile;

std::expected<std::vector<DownloadedFile>, std::string> family_files(const std::filesystem::path& cache_dir,
                                                                     std::string_view provider, std::string_view id,
                                                                     const platform::Clock& clock) {
  // Chooses the downloader by exact provider text, as load_catalog does; the Font Squirrel
  // downloader alone takes no clock.
  std::expected<std::vector<DownloadedFile>, std::string> files =
      provider == webfonts::kGoogle         ? google::google_family_files(cache_dir, id, clock)
      : provider == webfonts::kFontshare    ? webfonts::fontshare_family_files(cache_dir, id, clock)
      : provider == webfonts::kFontsquirrel ? webfonts::fontsquirrel_family_files(cache_dir, id)
                                            : std::expected<std::vector<DownloadedFile>, std::string>(
                                                  std::unexpected("unknown font source " + std::string(provider)));
  // A download that succeeds with no files becomes an error, so the family is reported as failed
  // instead of storing nothing.
  if (files && files->empty()) return std::unexpected(std::string(kNoFontFiles));
  return files;
}

void emit_progress(AppHandle& app, WebfontProgress progress) {
  app.emit("webfont://progress", progress.json());  // a failed emit is dropped
}

}  // namespace

util::json::OJson WebfontProgress::json() const {
  util::json::OJson out = util::json::OJson::object();
  out["family"] = family;
  out["done"] = done;
  out["total"] = total;
  // A missing error is written as JSON null, so the key appears in every event.
  out["error"] = error ? util::json::OJson(*error) : util::json::OJson(nullptr);
  return out;
}

StoredFamily store_web_fonts_task(AppHandle& app, const std::vector<DownloadedFile>& files,
                                  const std::filesystem::path& dir, const std::string& source, std::int64_t folder_id,
                                  std::uint64_t ticket) {
  auto db = app.state<db::Db>();
  const library::StoreDestination destination{dir, source, folder_id};
  StoredFamily out;
  for (const auto& file : files) {
    // Only the first face's family of each readable file is recorded; a file that does not read as
    // a font still goes on to the store step.
    if (auto faces = library::read_faces(std::string_view(file.data)); faces && !faces->empty())
      out.families.insert(faces->front().family);
    const auto outcome = library::store_font_file(*db, destination, file.name, file.data, platform::system_env(),
                                                  &library::writer_of(app), ticket);
    // Duplicate counts as stored, so a family already in the library is still reported installed
    // and gets activated.
    if (outcome.kind == library::StoreOutcome::Kind::Added || outcome.kind == library::StoreOutcome::Kind::Duplicate)
      out.stored = true;
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> install_web_fonts(AppHandle& app, std::string_view provider,
                                                                       const std::vector<std::string>& ids,
                                                                       std::uint64_t ticket) {
  auto paths = app.state<Paths>();
  const std::filesystem::path cache_dir = paths->cache_dir;
  auto source = paths->source_dirs.find(std::string(provider));
  // A provider with no configured download folder fails the whole call before any network work.
  if (source == paths->source_dirs.end()) return std::unexpected(std::string("unknown font source"));
  const auto [download_dir, folder_id] = source->second;
  auto clock = clock_of(app);

  auto catalog = load_catalog(cache_dir, provider, false, *clock);
  if (!catalog) return std::unexpected(std::move(catalog.error()));

  std::vector<std::string> installed;
  std::vector<std::string> to_activate;
  // The total counts every requested id, so a skipped id leaves a gap in the done numbers: for ids
  // [a, x, b] with x absent from the catalogue, the events carry done 1 and 3, each of total 3.
  const std::uint64_t total = ids.size();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    auto entry = std::find_if(catalog->begin(), catalog->end(), [&](const auto& e) { return e.id == id; });
    // An id absent from the catalogue emits no event and is not returned.
    if (entry == catalog->end()) continue;
    WebfontProgress progress{entry->family, i + 1, total, std::nullopt};

    auto files = family_files(cache_dir, provider, id, *clock);
    if (!files) {
      progress.error = std::move(files.error());
      emit_progress(app, std::move(progress));
      continue;
    }

    StoredFamily stored;
    try {
      // The task captures the handle and several locals by reference, which relies on .get() below
      // waiting for the task before this scope ends.
      AppHandle* handle = &app;
      const std::string source_id(provider);
      stored = app.runtime()
                   .blocking([handle, &files, &download_dir, &source_id, folder_id, ticket] {
                     return store_web_fonts_task(*handle, *files, download_dir, source_id, folder_id, ticket);
                   })
                   .get();
    } catch (const std::exception& e) {
      // A throwing storing task ends the whole install; families stored for earlier ids stay in
      // the library but this call does not activate them.
      return std::unexpected(std::string("storing the downloaded fonts failed: ") + e.what());
    } catch (...) {
      return std::unexpected(std::string("storing the downloaded fonts failed"));
    }
    // Releases the downloaded bytes before the next family is fetched.
    files->clear();

    // Nothing of the family reached the library: reporting it as installed would be a lie.
    if (!stored.stored) {
      progress.error = std::string(kNothingStored);
      emit_progress(app, std::move(progress));
      continue;
    }
    to_activate.insert(to_activate.end(), stored.families.begin(), stored.families.end());
    installed.push_back(id);
    emit_progress(app, std::move(progress));
  }

  // The index is rebuilt on every call that gets past the catalogue load, even when no family was
  // stored.
  autoactivate::rebuild_auto_activation_index(app);
  if (!to_activate.empty()) {
    // All collected families are activated in one call; if activation fails the call fails,
    // although the fonts remain stored.
    auto activated = library::set_families_active(app, std::move(to_activate), true);
    if (!activated) return std::unexpected(std::move(activated.error()));
  }
  library::emit_fonts_changed(app);
  return installed;
}

}  // namespace glyphbarn_lib::sources
