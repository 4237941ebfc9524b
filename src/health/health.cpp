/*
 * Builds the library health report from one query: rows are read under the database mutex, then
 * non-system files are checked on disk, then the rows are grouped by PostScript name into
 * duplicates (several non-system faces) and conflicts (non-system faces sharing a name with system
 * ones). The write_ functions render a report as compact JSON by appending to one string.
 * delete_path_rows removes non-system rows by file path within a single database hold.
 */
#include "health/health.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>

#include "core/app_handle.h"
#include "core/paths.h"
#include "db/db.h"
#include "db/query.h"
#include "library/activation.h"
#include "library/library_hooks.h"
#include "library/writer.h"
#include "platform/font_manager.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace glyphbarn_lib::health {

// The ORDER BY keeps each name's rows together, then orders them by source text and puts version
// strings in descending text order within a source.
const char* const kHealthQuery =
    "SELECT id, family, style, version, source, active, path, ps_name FROM font\n"
    "                 WHERE ps_name IN (SELECT ps_name FROM font GROUP BY ps_name HAVING COUNT(DISTINCT path) > 1)\n"
    "                    OR source != 'system'\n"
    "                 ORDER BY ps_name, source, version DESC";

namespace {

constexpr std::string_view kSystem = "system";

// Whether a status query that follows links can report on the file.
bool file_reports(const std::string& path) {
  // A path holding NUL would be cut short by c_str and stat a different file, so it counts as
  // unreported.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

struct Row {
  std::string ps_name;
  HealthFace face;
};
// A row of kHealthQuery, read as SQLite converts.
void read_row(db::RowReader& r, Row& row) {
  row.face.id = r.stored_i64();
  row.face.family = r.stored_text();
  row.face.style = r.stored_text();
  row.face.version = r.stored_text();
  row.face.source = r.stored_text();
  // Any nonzero stored value counts as active.
  row.face.active = r.stored_i64() != 0;
  row.face.path = r.stored_text();
  row.ps_name = r.stored_text();
}

void write_face(const HealthFace& f, std::string& out) {
  out += "{\"id\":";
  out += std::to_string(f.id);
  out += ",\"family\":";
  util::json::append_string_literal(f.family, out);
  out += ",\"style\":";
  util::json::append_string_literal(f.style, out);
  out += ",\"version\":";
  util::json::append_string_literal(f.version, out);
  out += ",\"source\":";
  util::json::append_string_literal(f.source, out);
  // The active flag is written as a bare JSON boolean, joined with the next key in one append.
  out += f.active ? ",\"active\":true,\"path\":" : ",\"active\":false,\"path\":";
  util::json::append_string_literal(f.path, out);
  out += '}';
}

}  // namespace

std::expected<HealthReport, std::string> library_health(db::Db& db) {
  HealthReport report;
  // Only the query runs inside db.with; text_result turns its error into text.
  auto rows = db::text_result(db.with([](db::Connection& c) { return db::query<Row>(c, kHealthQuery); }));
  if (!rows) return std::unexpected(rows.error());

  // The files are checked after the mutex is released: at library scale the checks take long
  // enough to hold up every other reader and writer of the library.
  for (const auto& r : *rows)
    if (r.face.source != kSystem && !file_reports(r.face.path)) report.missing.push_back(r.face);

  // Groups by name in byte order; a stable sort keeps row order within a name (the rows
  // usually arrive sorted already).
  auto& all = *rows;
  if (!std::is_sorted(all.begin(), all.end(), [](const Row& a, const Row& b) { return a.ps_name < b.ps_name; }))
    std::stable_sort(all.begin(), all.end(), [](const Row& a, const Row& b) { return a.ps_name < b.ps_name; });
  for (std::size_t begin = 0; begin < all.size();) {
    std::size_t end = begin + 1;
    while (end < all.size() && all[end].ps_name == all[begin].ps_name) ++end;
    const std::string& name = all[begin].ps_name;
    // Groups whose name begins with a dot appear in neither list, though their rows can still be
    // in the missing list.
    if (!name.starts_with('.')) {
      std::size_t k = 0;
      // k counts the name's non-system rows and t all its rows. For example, rows system, A and B
      // (A and B non-system) give k=2 and t=3: A and B form a duplicate group and all three form a
      // conflict group. A lone non-system row (k=1, t=1) gives neither.
      for (std::size_t i = begin; i < end; ++i) k += all[i].face.source != kSystem;
      const std::size_t t = end - begin;
      if (k > 1) {
        DuplicateGroup g{name, {}};
        for (std::size_t i = begin; i < end; ++i)
          if (all[i].face.source != kSystem) g.faces.push_back(all[i].face);
        report.duplicates.push_back(std::move(g));
      }
      if (k >= 1 && k < t) {
        DuplicateGroup g{name, {}};
        for (std::size_t i = begin; i < end; ++i) g.faces.push_back(all[i].face);
        report.conflicts.push_back(std::move(g));
      }
    }
    begin = end;
  }
  return report;
}

void write_health_faces(const std::vector<HealthFace>& faces, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (i) out += ',';
    write_face(faces[i], out);
  }
  out += ']';
}

void write_duplicate_groups(const std::vector<DuplicateGroup>& groups, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i) out += ',';
    out += "{\"psName\":";
    util::json::append_string_literal(groups[i].ps_name, out);
    out += ",\"faces\":";
    write_health_faces(groups[i].faces, out);
    out += '}';
  }
  out += ']';
}

std::string write_health_report(const HealthReport& report) {
  std::string out = "{\"duplicates\":";
  write_duplicate_groups(report.duplicates, out);
  out += ",\"conflicts\":";
  write_duplicate_groups(report.conflicts, out);
  out += ",\"missing\":";
  write_health_faces(report.missing, out);
  out += '}';
  return out;
}

std::expected<std::vector<std::string>, std::string> delete_path_rows(db::Db& db,
                                                                      const std::vector<std::string>& paths) {
  library::require_queue("removing font files' rows");
  return db::text_result(db.with([&](db::Connection& c) -> db::Result<std::vector<std::string>> {
    std::vector<std::string> removed;
    // Prepared once and rebound for each path; LIMIT 1 because only whether a deletable row exists
    // matters.
    auto select = c.prepare("SELECT source FROM font WHERE path = ?1 AND source != 'system' LIMIT 1");
    if (!select) return std::unexpected(select.error());
    for (const auto& path : paths) {
      // A path that cannot be looked up is passed over.
      auto stored = db::query_first<db::AnyRow>(*select, path);
      // A failed lookup or no matching row skips the path, so it is left out of the returned list.
      if (!stored || !*stored) continue;
      // Reset after the lookup so the statement can be bound to the next path.
      select->reset();
      if (auto d = c.execute("DELETE FROM font WHERE path = ?1 AND source != 'system'", path); !d)
        return std::unexpected(d.error());
      removed.push_back(path);
    }
    return removed;
  }));
}

}  // namespace glyphbarn_lib::health
