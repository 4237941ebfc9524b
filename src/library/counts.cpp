#include "library/counts.h"

#include "db/db.h"
#include "db/query.h"
#include "library/family_list.h"

namespace glyphbarn_lib::library {

util::json::OJson library_counts_json(const LibraryCounts& c) {
  util::json::OJson o = util::json::OJson::object();
  o["all"] = c.all;
  o["active"] = c.active;
  o["starred"] = c.starred;
  o["recent"] = c.recent;
  o["system"] = c.system;
  o["google"] = c.google;
  o["fontshare"] = c.fontshare;
  o["fontsquirrel"] = c.fontsquirrel;
  o["faces"] = c.faces;
  o["icons"] = c.icons;
  return o;
}

namespace {
// One pass over the faces grouped by family (case folded): each group says which lists its
// family belongs to, and the outer sums count the families of each list.
std::string counts_sql() {
  const std::string library = "source != 'system'";
  const std::string icons = "classification = 'Icon' AND source NOT IN ('google', 'fontshare', 'fontsquirrel')";
  return "SELECT IFNULL(SUM(in_all), 0), IFNULL(SUM(in_active), 0), IFNULL(SUM(in_starred), 0),\n"
         "       IFNULL(SUM(in_recent), 0), IFNULL(SUM(in_system), 0), IFNULL(SUM(in_google), 0),\n"
         "       IFNULL(SUM(in_fontshare), 0), IFNULL(SUM(in_fontsquirrel), 0), IFNULL(SUM(faces), 0),\n"
         "       IFNULL(SUM(in_icons), 0)\n"
         "FROM (SELECT MAX(" +
         library +
         ") AS in_all,\n"
         "             MAX(" +
         library +
         " AND active) AS in_active,\n"
         "             MAX(" +
         library +
         " AND starred) AS in_starred,\n"
         "             MAX(" +
         library +
         " AND added >= ?1) AS in_recent,\n"
         "             MAX(source = 'system' AND family NOT LIKE '.%') AS in_system,\n"
         "             MAX(source = 'google') AS in_google,\n"
         "             MAX(source = 'fontshare') AS in_fontshare,\n"
         "             MAX(source = 'fontsquirrel') AS in_fontsquirrel,\n"
         "             SUM(" +
         library +
         ") AS faces,\n"
         "             MAX(" +
         icons +
         " AND family NOT LIKE '.%') AS in_icons\n"
         "      FROM font GROUP BY lower(family))";
}
}  // namespace

// The counts statement's row: its sums in this order.
static void read_row(db::RowReader& r, LibraryCounts& out) {
  for (std::uint32_t* field : {&out.all, &out.active, &out.starred, &out.recent, &out.system, &out.google,
                               &out.fontshare, &out.fontsquirrel, &out.faces, &out.icons})
    *field = r.u32();
}

std::expected<LibraryCounts, std::string> library_counts(db::Db& db, std::int64_t now) {
  static const std::string sql = counts_sql();
  return db::text_result(
      db.with([&](db::Connection& c) { return db::query_one<LibraryCounts>(c, sql, now - kRecentSeconds); }));
}

std::expected<void, std::string> star_families(db::Db& db, const std::vector<std::string>& families, bool on) {
  return db::text_result(db.with([&](db::Connection& c) -> db::Result<void> {
    for (const auto& family : families) {
      auto r = c.execute("UPDATE font SET starred = ?1 WHERE lower(family) = lower(?2)", on, family);
      if (!r) return std::unexpected(r.error());
    }
    return {};
  }));
}

}  // namespace glyphbarn_lib::library
