/*
 * Test helpers that open a library database and insert face rows straight into the font table. Any
 * failure throws std::runtime_error, so a test stops at the setup step that broke. Inserts run
 * inside the shared test writer's queue, because the library's write sites refuse to run outside
 * it.
 */
#include "support/library_rows.h"

#include <atomic>
#include <stdexcept>

#include "support/writer_queue.h"

namespace gbtest {

std::shared_ptr<glyphbarn_lib::db::Db> open_test_db(const std::string& dir) {
  auto db = glyphbarn_lib::db::Db::open(std::string(dir) + "/library.db");
  if (!db) throw std::runtime_error("open failed: " + db.error());
  return *db;
}

std::int64_t insert_face(glyphbarn_lib::db::Db& db, const FaceRow& r) {
  // Shared by every call in the process, so default paths such as /fonts/face-1.ttf and
  // /fonts/face-2.ttf never repeat, even across databases.
  static std::atomic<int> counter{0};
  std::string path = r.path.empty() ? "/fonts/face-" + std::to_string(++counter) + ".ttf" : r.path;
  // An empty ps_name defaults to family-style; the default row gets Family-Regular.
  std::string ps = r.ps_name.empty() ? r.family + "-" + r.style : r.ps_name;
  // A fixture's row is written as the library writes its own: in the writer's queue.
  auto id = in_queue([&] {
    // Each step returns its error early, so a failed prepare, bind or run reaches the throw below
    // with its message.
    return db.with([&](glyphbarn_lib::db::Connection& c) -> glyphbarn_lib::db::Result<std::int64_t> {
      auto st = c.prepare(
          "INSERT INTO font (path, face_index, hash, source, folder_id, mtime, family, style, full_name, ps_name, "
          "designer, foundry, license, license_url, format, weight, width, italic, variable, color, classification, "
          "scripts, axes, features, active, starred, added) VALUES (?1, ?2, 'h', ?3, ?4, 0, ?5, ?6, ?7, ?8, ?9, ?10, "
          "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25)");
      if (!st) return std::unexpected(st.error());
      auto b = st->bind_all(path, r.face_index, r.source, r.folder_id, r.family, r.style, r.full_name, ps, r.designer,
                            r.foundry, r.license, r.license_url, r.format, static_cast<std::int64_t>(r.weight),
                            static_cast<std::int64_t>(r.width), r.italic, r.variable, r.color, r.classification,
                            r.scripts, r.axes, r.features, r.active, r.starred, r.added);
      if (!b) return std::unexpected(b.error());
      auto run = st->run();
      if (!run) return std::unexpected(run.error());
      // Read on the same connection inside the same with() call, so it is the id of the row just
      // inserted.
      return c.last_insert_rowid();
    });
  });
  if (!id) throw std::runtime_error("insert failed: " + id.error().message);
  return *id;
}

}  // namespace gbtest
