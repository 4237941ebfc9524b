// The scan's rows: the one writer of new font rows, and the flags a changed file carries over.
#include <chrono>
#include <optional>

#include "db/db.h"
#include "db/query.h"
#include "fontfile/face_reader.h"
#include "library/scan.h"
#include "library/writer.h"

namespace glyphbarn_lib::library {

namespace {

constexpr std::string_view kInsertFace =
    "INSERT OR IGNORE INTO font (path, face_index, hash, source, folder_id, mtime, family, style, full_name, "
    "ps_name, version, designer, foundry, license, license_url, copyright, description, format, weight, width, "
    "italic, variable, color, glyphs, codepoints, classification, scripts, axes, features, x_height, active, "
    "added) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
    "?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32)";

// A stored face's flags, read as SQLite converts.
struct StoredFace {
  std::int64_t face_index = 0;
  bool active = false;
  bool starred = false;
  bool system = false;
};
void read_row(db::RowReader& r, StoredFace& face) {
  face.face_index = r.stored_i64();
  face.active = r.stored_i64() != 0;
  face.starred = r.stored_i64() != 0;
  face.system = r.stored_text_view() == "system";
}

constexpr std::string_view kSelectFlags = "SELECT face_index, active, starred, source FROM font WHERE path = ?1";

// The flags the stored rows of `path` carry over to its new ones, through `st` prepared from
// kSelectFlags.
db::Result<CarriedFlags> read_carried(db::Statement& st, std::string_view path) {
  st.reset();
  if (auto b = st.bind_all(path); !b) return std::unexpected(b.error());
  CarriedFlags flags;
  auto read = db::each_row<StoredFace>(st, [&](StoredFace&& face) {
    if (face.active && !face.system) flags.active = true;
    if (face.starred) flags.starred.insert(static_cast<std::uint32_t>(face.face_index));
  });
  if (!read) return std::unexpected(read.error());
  return flags;
}

std::int64_t now_seconds(util::Env& env) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(env.now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

db::Result<void> bind_face(db::Statement& st, std::string_view path, std::string_view hash, std::string_view format,
                           const ParsedFace& f, std::string_view source, std::int64_t folder_id, std::int64_t mtime,
                           std::int64_t added) {
  return st.bind_all(path, static_cast<std::int64_t>(f.face_index), hash, source, folder_id, mtime, f.family, f.style,
                     f.full_name, f.ps_name, f.version, f.designer, f.foundry, f.license, f.license_url, f.copyright,
                     f.description, format, static_cast<std::int64_t>(f.weight), static_cast<std::int64_t>(f.width),
                     f.italic, !f.axes.empty(), f.color, static_cast<std::int64_t>(f.glyphs),
                     static_cast<std::int64_t>(f.codepoints), f.classification, scripts_json(f.scripts),
                     axes_json(f.axes), features_json(f.features), static_cast<double>(f.x_height), source == "system",
                     added);
}

// Writes the faces of one file and, with `replace`, puts them in place of its stored rows, whose
// flags they carry over (active on rows whose source is not "system", and the starred face
// indexes), read here in the same transaction: a star or an activation that took effect while the
// file was read is kept. Inside the caller's transaction, with `st` prepared from kInsertFace and
// `flags` from kSelectFlags (needed only with `replace`).
db::Result<std::size_t> write_file_rows(db::Connection& c, db::Statement& st, db::Statement* flags,
                                        std::string_view path, std::string_view hash, std::string_view format,
                                        const std::vector<ParsedFace>& faces, std::string_view source,
                                        std::int64_t folder_id, std::int64_t mtime, bool replace, std::int64_t added) {
  auto fail = [](const db::Error& e) { return std::unexpected(e); };
  std::optional<CarriedFlags> carried;
  if (replace) {
    auto read = read_carried(*flags, path);
    if (!read) return fail(read.error());
    carried = std::move(*read);
    if (auto n = c.execute("DELETE FROM font WHERE path = ?1", path); !n) return fail(n.error());
  }
  std::size_t inserted = 0;
  for (const auto& face : faces) {
    st.reset();
    if (auto b = bind_face(st, path, hash, format, face, source, folder_id, mtime, added); !b) return fail(b.error());
    auto n = st.run();
    if (!n) return fail(n.error());
    inserted += static_cast<std::size_t>(*n);
  }
  if (carried) {
    if (carried->active) {
      auto n = c.execute("UPDATE font SET active = 1 WHERE path = ?1 AND source != 'system'", path);
      if (!n) return fail(n.error());
    }
    for (std::uint32_t index : carried->starred) {
      auto n = c.execute("UPDATE font SET starred = 1 WHERE path = ?1 AND face_index = ?2", path,
                         static_cast<std::int64_t>(index));
      if (!n) return fail(n.error());
    }
  }
  return inserted;
}

// New rows of one file in a transaction of its own.
db::Result<std::size_t> insert_file_rows(db::Connection& c, std::string_view path, std::string_view hash,
                                         std::string_view format, const std::vector<ParsedFace>& faces,
                                         std::string_view source, std::int64_t folder_id, std::int64_t mtime,
                                         std::int64_t added) {
  auto fail = [](const db::Error& e) { return std::unexpected(e); };
  auto tx = db::Transaction::begin(c);
  if (!tx) return fail(tx.error());
  auto st = c.prepare(kInsertFace);
  if (!st) return fail(st.error());
  auto inserted = write_file_rows(c, *st, nullptr, path, hash, format, faces, source, folder_id, mtime, false, added);
  if (!inserted) return inserted;
  if (auto done = tx->commit(); !done) return fail(done.error());
  return inserted;
}

}  // namespace

std::expected<std::size_t, std::string> insert_faces(db::Db& db, std::string_view path, std::string_view hash,
                                                     std::string_view format, const std::vector<ParsedFace>& faces,
                                                     std::string_view source, std::int64_t folder_id,
                                                     std::int64_t mtime, util::Env& env) {
  require_queue("storing a file's faces");
  const std::int64_t added = now_seconds(env);
  return db::text_result(db.with([&](db::Connection& c) {
    return insert_file_rows(c, path, hash, format, faces, source, folder_id, mtime, added);
  }));
}

std::size_t insert_files(db::Db& db, const std::vector<FileRows>& files, std::string_view source,
                         std::int64_t folder_id, util::Env& env, const std::set<std::string>& removed) {
  require_queue("storing files' faces");
  if (files.empty()) return 0;
  const std::int64_t added = now_seconds(env);
  return db.with([&](db::Connection& c) -> std::size_t {
    auto tx = db::Transaction::begin(c);
    if (!tx) return 0;
    auto st = c.prepare(kInsertFace);
    if (!st) return 0;
    auto flags = c.prepare(kSelectFlags);
    if (!flags) return 0;
    std::size_t stored = 0;
    std::vector<ParsedFace> kept;
    for (const FileRows& f : files) {
      // Families removed since the scan began stay removed: the removal was received later.
      const std::vector<ParsedFace>* faces = &f.file.faces;
      if (!removed.empty()) {
        kept.clear();
        for (const auto& face : f.file.faces)
          if (!removed.contains(removal_key(face.family))) kept.push_back(face);
        if (kept.empty() && !f.replace) continue;
        faces = &kept;
      }
      // A file whose rows fail is taken back to where it began; the others' rows stay.
      if (!c.execute_batch("SAVEPOINT file;")) continue;
      auto rows = write_file_rows(c, *st, &*flags, f.file.path, f.file.hash, f.file.format, *faces, source, folder_id,
                                  f.file.mtime, f.replace, added);
      if (rows && c.execute_batch("RELEASE file;")) {
        ++stored;
        continue;
      }
      // Some errors end the whole transaction at once; the rows released before went with it, and
      // the files after must not go in statement by statement outside it.
      if (!c.execute_batch("ROLLBACK TO file; RELEASE file;")) return 0;
    }
    st = db::Statement();
    flags = db::Statement();
    if (!tx->commit()) return 0;
    return stored;
  });
}

std::expected<CarriedFlagsMap, std::string> stored_flags(db::Db& db, const std::vector<std::string>& paths) {
  return db::text_result(db.with([&](db::Connection& c) -> db::Result<CarriedFlagsMap> {
    auto st = c.prepare(kSelectFlags);
    if (!st) return std::unexpected(st.error());
    CarriedFlagsMap out;
    for (const auto& p : paths) {
      st->reset();
      if (auto b = st->bind_all(p); !b) return std::unexpected(b.error());
      auto read = db::each_row<StoredFace>(*st, [&](StoredFace&& face) {
        CarriedFlags& flags = out[p];
        if (face.active && !face.system) flags.active = true;
        if (face.starred) flags.starred.insert(static_cast<std::uint32_t>(face.face_index));
      });
      if (!read) return std::unexpected(read.error());
    }
    return out;
  }));
}

}  // namespace glyphbarn_lib::library
