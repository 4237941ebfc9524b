// The database side of the folder scan: stored modification times, deletion of a file's rows,
// and the one writer of new font rows.
#include <chrono>

#include "db/db.h"
#include "library/face_reader.h"
#include "library/scan.h"

namespace glyphbarn_lib::db {

namespace {

constexpr std::string_view kInsertFace =
    "INSERT OR IGNORE INTO font (path, face_index, hash, source, folder_id, mtime, family, style, full_name, "
    "ps_name, version, designer, foundry, license, license_url, copyright, description, format, weight, width, "
    "italic, variable, color, glyphs, codepoints, classification, scripts, axes, features, x_height, active, "
    "added) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
    "?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32)";

std::int64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

Result<void> bind_face(Statement& st, std::string_view path, std::string_view hash, std::string_view format,
                       const library::ParsedFace& f, std::string_view source, std::int64_t folder_id,
                       std::int64_t mtime, std::int64_t added) {
  return st.bind_all(path, static_cast<std::int64_t>(f.face_index), hash, source, folder_id, mtime, f.family,
                     f.style, f.full_name, f.ps_name, f.version, f.designer, f.foundry, f.license,
                     f.license_url, f.copyright, f.description, format, static_cast<std::int64_t>(f.weight),
                     static_cast<std::int64_t>(f.width), f.italic, !f.axes.empty(), f.color,
                     static_cast<std::int64_t>(f.glyphs), static_cast<std::int64_t>(f.codepoints),
                     f.classification, library::scripts_json(f.scripts), library::axes_json(f.axes),
                     library::features_json(f.features), static_cast<double>(f.x_height), source == "system",
                     added);
}

// Inserts the faces of one file and restores its carried flags, all in one transaction.
std::expected<std::size_t, std::string> insert_file_rows(Connection& c, std::string_view path,
                                                         std::string_view hash, std::string_view format,
                                                         const std::vector<library::ParsedFace>& faces,
                                                         std::string_view source, std::int64_t folder_id,
                                                         std::int64_t mtime, const library::CarriedFlags* carried) {
  auto fail = [](const Error& e) { return std::unexpected(sql_error_text(e)); };
  auto tx = Transaction::begin(c);
  if (!tx) return fail(tx.error());
  const std::int64_t added = now_seconds();
  std::size_t inserted = 0;
  auto st = c.prepare(kInsertFace);
  if (!st) return fail(st.error());
  for (const auto& face : faces) {
    st->reset();
    if (auto b = bind_face(*st, path, hash, format, face, source, folder_id, mtime, added); !b) return fail(b.error());
    auto n = st->run();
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
  if (auto done = tx->commit(); !done) return fail(done.error());
  return inserted;
}

}  // namespace

std::expected<std::map<std::string, std::int64_t>, std::string> Db::folder_file_times(std::int64_t folder_id) {
  return with([&](Connection& c) -> std::expected<std::map<std::string, std::int64_t>, std::string> {
    auto st = c.prepare("SELECT DISTINCT path, mtime FROM font WHERE folder_id = ?1");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    if (auto b = st->bind_all(folder_id); !b) return std::unexpected(sql_error_text(b.error()));
    std::map<std::string, std::int64_t> out;
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(sql_error_text(row.error()));
      if (!*row) break;
      out.emplace(st->column_text(0), st->column_int64(1));
    }
    return out;
  });
}

std::expected<void, std::string> Db::delete_font_paths(const std::vector<std::string>& paths) {
  return with([&](Connection& c) -> std::expected<void, std::string> {
    auto tx = Transaction::begin(c);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    auto st = c.prepare("DELETE FROM font WHERE path = ?1");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    for (const auto& p : paths) {
      st->reset();
      if (auto b = st->bind_all(p); !b) return std::unexpected(sql_error_text(b.error()));
      if (auto n = st->run(); !n) return std::unexpected(sql_error_text(n.error()));
    }
    if (auto done = tx->commit(); !done) return std::unexpected(sql_error_text(done.error()));
    return {};
  });
}

std::expected<std::size_t, std::string> Db::insert_faces(std::string_view path, std::string_view hash,
                                                         std::string_view format,
                                                         const std::vector<library::ParsedFace>& faces,
                                                         std::string_view source, std::int64_t folder_id,
                                                         std::int64_t mtime) {
  return with([&](Connection& c) {
    return insert_file_rows(c, path, hash, format, faces, source, folder_id, mtime, nullptr);
  });
}

}  // namespace glyphbarn_lib::db

namespace glyphbarn_lib::library {

std::expected<std::size_t, std::string> insert_faces_carrying(db::Db& db, std::string_view path, std::string_view hash,
                                                              std::string_view format,
                                                              const std::vector<ParsedFace>& faces,
                                                              std::string_view source, std::int64_t folder_id,
                                                              std::int64_t mtime, const CarriedFlags* carried) {
  return db.with([&](db::Connection& c) {
    return db::insert_file_rows(c, path, hash, format, faces, source, folder_id, mtime, carried);
  });
}

std::expected<CarriedFlagsMap, std::string> stored_flags(db::Db& db, const std::vector<std::string>& paths) {
  return db.with([&](db::Connection& c) -> std::expected<CarriedFlagsMap, std::string> {
    auto st = c.prepare("SELECT face_index, active, starred, source FROM font WHERE path = ?1");
    if (!st) return std::unexpected(db::sql_error_text(st.error()));
    CarriedFlagsMap out;
    for (const auto& p : paths) {
      st->reset();
      if (auto b = st->bind_all(p); !b) return std::unexpected(db::sql_error_text(b.error()));
      while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(db::sql_error_text(row.error()));
        if (!*row) break;
        CarriedFlags& flags = out[p];
        if (st->column_int64(1) != 0 && st->column_text(3) != "system") flags.active = true;
        if (st->column_int64(2) != 0) flags.starred.insert(static_cast<std::uint32_t>(st->column_int64(0)));
      }
    }
    return out;
  });
}

}  // namespace glyphbarn_lib::library
