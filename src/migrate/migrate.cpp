#include "migrate/migrate.h"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "core/app_handle.h"
#include "db/db.h"
#include "db/query.h"
#include "library/writer.h"
#include "util/files.h"
#include "util/json.h"
#include "util/log.h"

namespace glyphbarn_lib::migrate {

namespace {

// The files holding a face stored as "Symbol"; none when the version says the work is done.
std::optional<std::vector<std::string>> files_to_check(db::Db& database) {
  return database.with([](db::Connection& c) -> std::optional<std::vector<std::string>> {
    auto version = c.query_i64("PRAGMA user_version");
    if (!version || *version >= 1) return std::nullopt;
    auto paths = db::query<std::string>(c, "SELECT DISTINCT path FROM font WHERE classification = 'Symbol'");
    if (!paths) return std::vector<std::string>{};
    return std::move(*paths);
  });
}

// In the writer's queue: a face's new classification.
bool store_classification(db::Db& database, const std::string& path, std::uint32_t face_index,
                          const std::string& classification) {
  library::require_queue("storing a classification");
  return database
      .with([&](db::Connection& c) {
        return c.execute("UPDATE font SET classification = ?3 WHERE path = ?1 AND face_index = ?2", path,
                         static_cast<std::int64_t>(face_index), classification);
      })
      .has_value();
}

// In the writer's queue: the classification work is done.
void mark_migrated(db::Db& database) {
  library::require_queue("marking the library migrated");
  database.with([](db::Connection& c) { (void)c.execute_batch("PRAGMA user_version = 1"); });
}

}  // namespace

void migrate_database(AppHandle& app) {
  migrate_database(app, [](std::string_view bytes) { return library::read_faces(bytes); });
}

void migrate_database(AppHandle& app, const FaceParser& parse) {
  auto database = app.state<db::Db>();
  // Done once: a library already migrated is not written again at every start.
  const auto files = files_to_check(*database);
  if (!files) return;
  std::size_t changes = 0;
  for (const auto& path : *files) {
    // Read with the mutex released; only regular files within the font size limit.
    auto bytes = util::read_regular_file(path, kMaxFontFileBytes);
    if (!bytes) continue;
    auto faces = parse(*bytes);
    if (!faces) continue;
    for (const auto& face : *faces) {
      if (face.classification != "Icon") continue;
      if (library::writer_of(app).run(
              [&] { return store_classification(*database, path, face.face_index, face.classification); }))
        ++changes;
    }
  }
  library::writer_of(app).run([&] { mark_migrated(*database); });
  if (changes > 0) app.emit("fonts://changed", util::json::Json(nullptr));
}

std::expected<void, std::string> spawn_migration(AppHandle& app) {
  try {
    std::thread([&app] {
      try {
        migrate_database(app);
      } catch (const std::exception& e) {
        log::get()->error("migration failed: {}", e.what());
      } catch (...) {
        log::get()->error("migration failed");
      }
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("failed to spawn thread: ") + e.what());
  }
  return {};
}

}  // namespace glyphbarn_lib::migrate
