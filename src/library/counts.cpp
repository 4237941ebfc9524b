/*
 * Counts the sidebar's lists by reading every face once and grouping by lower-cased family in a
 * hash map. Each family's marks reduce to sums plus a sorted list of each library family's newest
 * add time. "recent" is counted from that list by binary search, so a cache can answer any `now`.
 * library_counts keeps the cache keyed by the database's content stamp and rereads only when the
 * stamp changes. star_families writes the star through the stored spellings of each family inside
 * one transaction.
 */
#include "library/counts.h"

#include <algorithm>
#include <ranges>
#include <string>
#include <unordered_map>
#include <utility>

#include "db/db.h"
#include "db/query.h"
#include "library/family_list.h"
#include "library/writer.h"
#include "util/json.h"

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

// One row per face: its family's grouping key and whether the face puts its family in each
// list. The families are grouped here in one pass (a GROUP BY would sort every face first).
constexpr const char* kCountsSql =
    "SELECT lower(family), source != 'system', active, starred, added,\n"
    "       source = 'system' AND family NOT LIKE '.%', source = 'google', source = 'fontshare',\n"
    "       source = 'fontsquirrel',\n"
    "       classification = 'Icon' AND source NOT IN ('google', 'fontshare', 'fontsquirrel')\n"
    "         AND family NOT LIKE '.%'\n"
    "FROM font";

// Each flag is the OR over every face of one family; library means the family has a face whose
// source is not "system".
struct FamilyMarks {
  bool library = false, active = false, starred = false, system = false, google = false, fontshare = false,
       fontsquirrel = false, icons = false;
  std::int64_t newest = 0;  // of the library faces
};

// The reads below follow the SELECT's column order one by one, so they must change together with
// kCountsSql.
db::Result<CountsBase> read_counts_base(db::Connection& c) {
  std::unordered_map<std::string, FamilyMarks> families;
  families.reserve(4096);
  CountsBase base;
  // One key string is reused across rows instead of allocating one per face.
  std::string key;
  auto st = c.prepare(kCountsSql);
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    db::RowReader r(*st);
    key.assign(r.stored_text_view());
    const bool library = r.stored_i64() != 0;
    const bool active = r.stored_i64() != 0;
    const bool starred = r.stored_i64() != 0;
    const std::int64_t added = r.stored_i64();
    // The first face of a family inserts its marks with every flag false.
    FamilyMarks& f = families[key];
    if (library) {
      // The first library face sets newest outright instead of taking a max with 0, so an added
      // time of -5 stays -5.
      f.newest = f.library ? std::max(f.newest, added) : added;
      f.library = true;
      f.active |= active;
      f.starred |= starred;
      ++base.counts.faces;
    }
    // These marks come from any face, library or system, so one family can count in both the
    // system list and "all".
    f.system |= r.stored_i64() != 0;
    f.google |= r.stored_i64() != 0;
    f.fontshare |= r.stored_i64() != 0;
    f.fontsquirrel |= r.stored_i64() != 0;
    f.icons |= r.stored_i64() != 0;
  }
  auto& n = base.counts;
  // Only families with a library face count in "all" and in newest; active and starred are set
  // only by library faces, so they never exceed "all".
  for (const auto& [name, f] : families) {
    if (f.library) {
      ++n.all;
      base.newest.push_back(f.newest);
    }
    n.active += f.active;
    n.starred += f.starred;
    n.system += f.system;
    n.google += f.google;
    n.fontshare += f.fontshare;
    n.fontsquirrel += f.fontsquirrel;
    n.icons += f.icons;
  }
  // Sorted so that with_recent can binary-search it.
  std::sort(base.newest.begin(), base.newest.end());
  return base;
}

LibraryCounts with_recent(const CountsBase& base, std::int64_t since) {
  LibraryCounts out = base.counts;
  // Families whose newest library face was added at or after since: newest {10, 20, 30} with since
  // 20 puts lower_bound at index 1 and gives 2.
  out.recent =
      static_cast<std::uint32_t>(base.newest.end() - std::lower_bound(base.newest.begin(), base.newest.end(), since));
  return out;
}

}  // namespace

std::expected<LibraryCounts, std::string> library_counts(db::Db& db, std::int64_t now, CountsCache* cache) {
  const std::int64_t since = now - kRecentSeconds;
  return db::text_result(db.with([&](db::Connection& c) -> db::Result<LibraryCounts> {
    if (cache == nullptr) {
      auto base = read_counts_base(c);
      if (!base) return std::unexpected(base.error());
      return with_recent(*base, since);
    }
    auto stamp = db::content_stamp(c);
    if (!stamp) return std::unexpected(stamp.error());
    // The stamp is read in the same connection call as the rows, and the base is reread only when
    // the cache is empty or the stamp differs.
    if (!cache->valid || cache->stamp != *stamp) {
      auto base = read_counts_base(c);
      if (!base) return std::unexpected(base.error());
      *cache = {.valid = true, .stamp = *stamp, .base = std::move(*base)};
    }
    // recent is recomputed on every call, since `now` moves even when the rows do not.
    return with_recent(cache->base, since);
  }));
}

std::expected<void, std::string> star_families(db::Db& db, const std::vector<std::string>& families, bool on) {
  require_queue("starring families");
  // Any letter case, written by the stored spellings: an update by lower(family) reads every row.
  std::vector<std::string> keys;
  // Keys are ASCII-lower-cased to match the family_spellings lookup.
  for (const auto& family : families) keys.push_back(db::ascii_lower(family));
  return db::text_result(db.with([&](db::Connection& c) -> db::Result<void> {
    auto spellings = db::family_spellings(c, keys);
    if (!spellings) return std::unexpected(spellings.error());
    auto tx = db::Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    auto st = c.prepare("UPDATE font SET starred = ?1 WHERE family = ?2");
    if (!st) return std::unexpected(st.error());
    // Each key can map to several stored spellings; all of them are updated, one statement run per
    // spelling.
    for (const auto& family : *spellings | std::views::values | std::views::join) {
      // Reset before rebinding, so the one prepared statement serves every spelling.
      st->reset();
      if (auto b = st->bind_all(on, family); !b) return std::unexpected(b.error());
      if (auto r = st->run(); !r) return std::unexpected(r.error());
    }
    return tx->commit();
  }));
}

}  // namespace glyphbarn_lib::library
