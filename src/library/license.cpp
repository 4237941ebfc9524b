/*
 * Converts licence records between strict JSON, the output JSON and the license table, and reports
 * a family's licence state. license_from_json checks each field's type against kFields, and
 * read_license parses text first. load_license_info combines the family's stored record with the
 * licence text and open flag taken from its font rows. load_license_records reads every record.
 * store_license inserts, updates or deletes one record, checking the length limits first.
 */
#include "library/license.h"

#include <limits>

#include "db/db.h"
#include "db/query.h"
#include "library/family_list.h"
#include "library/writer.h"
#include "util/files.h"
#include "util/json.h"

namespace glyphbarn_lib::library {

using util::json::Json;
using util::json::OJson;

namespace {
// The order is load-bearing: license_from_json indexes its texts and bools arrays by position in
// this list, so slots 1 to 3 are the booleans and slot 4 is seats.
const std::vector<std::string_view> kFields = {"kind", "desktop", "web",       "app",     "seats", "vendor",
                                               "url",  "invoice", "purchased", "expires", "notes"};

std::string type_error(const Json& v, std::string_view expected) {
  return "invalid type: " + util::json::describe(v) + ", expected " + std::string(expected);
}
}  // namespace

std::expected<License, std::string> license_from_json(const Json& value) {
  if (!value.is_object() && !value.is_array()) return std::unexpected(type_error(value, "struct License"));
  // One optional slot comes back per name in kFields, in the same order; an empty slot leaves the
  // License default in place.
  auto fields = util::json::record_fields(value, kFields);
  if (!fields) return std::unexpected(fields.error());
  License l;
  // A null entry marks a non-text slot. The bools array has only four entries and is read only for
  // indices 1 to 3, so index 4 falls through to the seats branch.
  std::string* texts[] = {&l.kind, nullptr,    nullptr,      nullptr,    nullptr, &l.vendor,
                          &l.url,  &l.invoice, &l.purchased, &l.expires, &l.notes};
  bool* bools[] = {nullptr, &l.desktop, &l.web, &l.app};
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const auto& slot = (*fields)[i];
    if (!slot) continue;
    if (texts[i]) {
      if (!slot->is_string()) return std::unexpected(type_error(*slot, "a string"));
      *texts[i] = slot->get<std::string>();
    } else if (i >= 1 && i <= 3) {
      auto b = util::json::read_bool(*slot);
      if (!b) return std::unexpected(b.error());
      *bools[i] = *b;
    } else {  // seats
      auto n = util::json::read_i64(*slot);
      // Seats must fit a u32. For example, -1 or 4294967296 fails with "invalid value: integer
      // `4294967296`, expected u32", while a value that is not an integer at all returns
      // read_i64's own error.
      if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(n ? "invalid value: integer `" + std::to_string(*n) + "`, expected u32" : n.error());
      l.seats = static_cast<std::uint32_t>(*n);
    }
  }
  // The invoice is opened and revealed as a file.
  if (util::holds_nul(l.invoice)) return std::unexpected(std::string(util::kNulInPathText));
  return l;
}

std::expected<License, std::string> read_license(std::string_view json_text) {
  auto parsed = util::json::parse_strict(json_text);
  if (!parsed) return std::unexpected(parsed.error());
  return license_from_json(*parsed);
}

// Writes keys in kFields order, so a parsed record and its output list fields the same way.
OJson license_json(const License& l) {
  OJson o = OJson::object();
  o["kind"] = l.kind;
  o["desktop"] = l.desktop;
  o["web"] = l.web;
  o["app"] = l.app;
  o["seats"] = l.seats;
  o["vendor"] = l.vendor;
  o["url"] = l.url;
  o["invoice"] = l.invoice;
  o["purchased"] = l.purchased;
  o["expires"] = l.expires;
  o["notes"] = l.notes;
  return o;
}

OJson license_info_json(const LicenseInfo& info) {
  OJson o = OJson::object();
  o["status"] = info.status;
  // Without a stored record, "record" is JSON null rather than an empty object.
  o["record"] = info.record ? license_json(*info.record) : OJson(nullptr);
  o["embedded"] = info.embedded;
  return o;
}

namespace {

// The licence file's name and whether a face's licence is open, over all faces of a family.
struct EmbeddedLicense {
  std::string text;
  bool open = false;
};
void read_row(db::RowReader& r, EmbeddedLicense& row) {
  row.text = r.text();
  // The flag is true only when the aggregated value is present and exactly 1. A family with no
  // font rows gets NULL from MAX and reads as not open.
  row.open = !r.next_is_null() && r.stored_i64() == 1;
}

}  // namespace

// A licence record: its columns in this order.
static void read_row(db::RowReader& r, License& l) {
  // The columns are read in the SELECT's order from kind to notes. Callers start the reader past
  // rowid, or past rowid and family.
  l.kind = r.text();
  l.desktop = r.flag();
  l.web = r.flag();
  l.app = r.flag();
  l.seats = r.u32();
  for (std::string* text : {&l.vendor, &l.url, &l.invoice, &l.purchased, &l.expires, &l.notes}) *text = r.text();
}

std::expected<LicenseInfo, std::string> load_license_info(db::Db& db, const std::string& family) {
  // Families match case-insensitively through lower() on both sides, so "Inter" and "inter" find
  // the same record and faces.
  return db::text_result(db.with([&](db::Connection& c) -> db::Result<LicenseInfo> {
    LicenseInfo info;
    auto st = db::prepare_bound(
        c,
        "SELECT rowid, kind, desktop, web, app, seats, vendor, url, invoice, purchased, expires, notes FROM license "
        "WHERE family = lower(?1)",
        family);
    if (!st) return std::unexpected(st.error());
    auto found = st->step();
    if (!found) return std::unexpected(found.error());
    if (*found) {
      // A record another program wrote with a value of the wrong type reads as none (logged):
      // the family's other facts still answer.
      License record;
      // Starting at column 1 skips rowid, which is kept only to name the row in the unreadable-row
      // note.
      db::RowReader r(*st, 1);
      read_row(r, record);
      if (r.error())
        db::note_unreadable_row("license", st->column_int64(0), *r.error());
      else
        info.record = std::move(record);
    }
    st->reset();
    auto embedded =
        db::query_first<EmbeddedLicense>(c,
                                         std::string("SELECT COALESCE(MAX(NULLIF(license, '')), ''), MAX(") +
                                             kOpenLicenseSql + ") FROM font WHERE lower(family) = lower(?1)",
                                         family);
    if (!embedded) return std::unexpected(embedded.error());
    bool is_open = false;
    if (*embedded) {
      info.embedded = std::move((*embedded)->text);
      is_open = (*embedded)->open;
    }
    // A readable record wins regardless of the faces. For example, with no record but one face
    // whose open flag is 1, the status is "open"; with neither, it is "unknown".
    info.status = info.record ? "licensed" : is_open ? "open" : "unknown";
    return info;
  }));
}

namespace {
struct StoredLicense {
  std::int64_t rowid = 0;
  std::string family;
  License record;
};
void read_row(db::RowReader& r, StoredLicense& row) {
  row.rowid = r.i64();
  row.family = r.text();
  read_row(r, row.record);
}
}  // namespace

std::expected<std::map<std::string, License>, std::string> load_license_records(db::Db& db) {
  auto rows = db::text_result(db.with([](db::Connection& c) {
    return db::query_readable<StoredLicense>(
        c, "license",
        "SELECT rowid, family, kind, desktop, web, app, seats, vendor, url, invoice, purchased, expires, notes "
        "FROM license");
  }));
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, License> out;
  // Records are keyed by the family text as stored. store_license stores it lowercased, and the ON
  // CONFLICT(family) target keeps one row per family.
  for (auto& row : *rows) out.emplace(std::move(row.family), std::move(row.record));
  return out;
}

std::expected<void, std::string> store_license(db::Db& db, const std::string& family,
                                               const std::optional<License>& license) {
  require_queue("storing a licence");
  if (license) {
    const auto& l = *license;
    // Only the text fields are length-checked, and this happens before touching the database.
    // Notes have their own larger limit, but both failures give the same message.
    for (const std::string* t : {&l.kind, &l.vendor, &l.url, &l.invoice, &l.purchased, &l.expires})
      if (t->size() > kLicenseFieldLimit) return std::unexpected("License fields are too long.");
    if (l.notes.size() > kLicenseNotesLimit) return std::unexpected("License fields are too long.");
  }
  return db::text_result(db.with([&](db::Connection& c) -> db::Result<void> {
    db::Result<std::int64_t> r;
    if (license) {
      const auto& l = *license;
      // This is an upsert keyed on the lowercased family, so case variants of one name overwrite a
      // single row. Seats are widened to int64 for binding.
      r = c.execute(
          "INSERT INTO license (family, kind, desktop, web, app, seats, vendor, url, invoice, purchased, expires, "
          "notes)\n                     VALUES (lower(?1),?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)\n"
          "                     ON CONFLICT(family) DO UPDATE SET kind=?2, desktop=?3, web=?4, app=?5, seats=?6, "
          "vendor=?7, url=?8,\n                       invoice=?9, purchased=?10, expires=?11, notes=?12",
          family, l.kind, l.desktop, l.web, l.app, static_cast<std::int64_t>(l.seats), l.vendor, l.url, l.invoice,
          l.purchased, l.expires, l.notes);
    } else {
      // Passing no licence deletes the family's record; deleting a family that has none still
      // succeeds.
      r = c.execute("DELETE FROM license WHERE family = lower(?1)", family);
    }
    if (!r) return std::unexpected(r.error());
    return {};
  }));
}

}  // namespace glyphbarn_lib::library
