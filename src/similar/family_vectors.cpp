#include "similar/family_vectors.h"

#include <algorithm>
#include <ctime>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "db/db.h"
#include "db/query.h"
#include "library/writer.h"

namespace glyphbarn_lib::similar {

namespace {

constexpr const char* kSelectVector = "SELECT vec FROM feature WHERE font_id = ?1";
constexpr const char* kSelectLocation = "SELECT path, face_index, hash FROM font WHERE id = ?1";

// A stored vector's text, read where it lies.
struct VectorText {
  std::string_view text;
};
void read_row(db::RowReader& r, VectorText& row) { row.text = r.text_view(); }

// The stored vector of a face through a prepared lookup; none on no row, any error or a text
// that is not a JSON array of numbers.
std::optional<FeatureVector> stored_vector(db::Statement& lookup, std::int64_t face_id) {
  auto row = db::query_first<VectorText>(lookup, face_id);
  if (!row || !*row) return std::nullopt;
  return read_feature_vector((*row)->text);
}

struct Stored {
  std::vector<FeatureVector> vectors;
  std::vector<bool> found;  // a readable row was there
};

// The stored vectors of many faces under one hold of the lock, in one read transaction (in
// autocommit mode every statement would take and release the file locks again) and in id
// order, so the table's pages are visited once each. A text of eight numbers reads in well
// under a microsecond, so it is read where it lies.
Stored stored_vectors(db::Db& db, const std::vector<std::int64_t>& face_ids) {
  Stored out{std::vector<FeatureVector>(face_ids.size()), std::vector<bool>(face_ids.size())};
  std::vector<std::size_t> order(face_ids.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return face_ids[a] < face_ids[b]; });
  db.with([&](db::Connection& c) {
    auto read = db::Transaction::begin(c);
    auto lookup = c.prepare(kSelectVector);
    if (!lookup) return;
    for (auto i : order) {
      if (auto v = stored_vector(*lookup, face_ids[i])) {
        out.vectors[i] = std::move(*v);
        out.found[i] = true;
      }
    }
    lookup = db::Statement();  // finalised before the transaction ends
    if (read) (void)read->commit();
  });
  return out;
}

struct Location {
  std::string path;
  std::uint32_t face_index = 0;
  std::string hash;
};
void read_row(db::RowReader& r, Location& row) {
  row.path = r.text();
  row.face_index = static_cast<std::uint32_t>(r.i64());
  row.hash = r.text();
}

// Where each face lies, for the faces to measure; a face without a row gets no request.
std::vector<MeasureRequest> locate(db::Db& db, const std::vector<std::int64_t>& face_ids) {
  std::vector<MeasureRequest> requests;
  db.with([&](db::Connection& c) {
    auto read = db::Transaction::begin(c);
    auto lookup = c.prepare(kSelectLocation);
    if (!lookup) return;
    for (auto id : face_ids) {
      auto location = db::query_first<Location>(*lookup, id);
      if (location && *location)
        requests.push_back({std::move((*location)->path), id, (*location)->face_index, std::move((*location)->hash)});
    }
    lookup = db::Statement();
    if (read) (void)read->commit();
  });
  return requests;
}

}  // namespace

std::optional<FeatureVector> load_feature_vector(db::Db& db, std::int64_t face_id) {
  auto stored = stored_vectors(db, {face_id});
  if (!stored.found.front()) return std::nullopt;
  return std::move(stored.vectors.front());
}

void store_feature_vectors(db::Db& db, library::Writer& writer, const std::vector<MeasureRequest>& requests,
                           const std::vector<MeasureResult>& results) {
  std::unordered_map<std::int64_t, const MeasureRequest*> asked;
  for (const auto& r : requests) asked.emplace(r.face_id, &r);
  std::vector<std::string> texts;
  texts.reserve(results.size());
  for (const auto& result : results) texts.push_back(write_feature_vector(result.vector));
  auto store = [&] {
    library::require_queue("storing feature vectors");
    db.with([&](db::Connection& c) {
      auto tx = db::Transaction::begin(c);
      // Face ids are reused: a face removed and another stored meanwhile may hold the id now.
      auto st = c.prepare(
          "INSERT OR REPLACE INTO feature (font_id, vec) SELECT ?1, ?2 WHERE EXISTS "
          "(SELECT 1 FROM font WHERE id = ?1 AND path = ?3 AND face_index = ?4 AND hash = ?5)");
      if (!st) return;
      for (std::size_t i = 0; i < results.size(); ++i) {
        auto it = asked.find(results[i].face_id);
        if (it == asked.end()) continue;
        const MeasureRequest& r = *it->second;
        st->reset();
        if (st->bind_all(r.face_id, texts[i], r.path, static_cast<std::int64_t>(r.face_index), r.hash)) (void)st->run();
      }
      st = db::Statement();
      if (tx) (void)tx->commit();
    });
  };
  writer.run(store);
}

void attach_feature_vector(FamilyVectors& list, std::vector<FeatureVector> stored, const std::vector<bool>& found) {
  // Compacted in place: the kept entries move forward within the lists they are in.
  auto& families = list.families;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < families.size(); ++i) {
    if (!found[i] || stored[i].empty()) continue;
    if (kept != i) {
      families[kept] = std::move(families[i]);
      stored[kept] = std::move(stored[i]);
    }
    ++kept;
  }
  families.resize(kept);
  stored.resize(kept);
  list.vectors = std::move(stored);
}

std::expected<FamilyVectors, std::string> load_family_vectors(db::Db& db, library::Writer& writer) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  library::Filter filter;  // empty query and view: every face whose source is not "system"
  auto families = library::query_families(db, filter, now);
  if (!families) return std::unexpected(families.error());
  filter.view = "system";
  auto system = library::query_families(db, filter, now);
  if (!system) return std::unexpected(system.error());
  families->insert(families->end(), std::make_move_iterator(system->begin()), std::make_move_iterator(system->end()));

  std::vector<std::int64_t> ids;
  ids.reserve(families->size());
  for (const auto& f : *families) ids.push_back(f.default_id);

  auto stored = stored_vectors(db, ids);
  std::vector<std::int64_t> missing;  // faces without a readable row
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!stored.found[i]) missing.push_back(ids[i]);
  }
  if (!missing.empty()) {
    auto requests = locate(db, missing);
    if (!requests.empty()) {
      store_feature_vectors(db, writer, requests, compute_feature_vectors(requests));
      // What was stored is read back: a row that could not be written leaves its family out.
      auto again = stored_vectors(db, missing);
      std::size_t k = 0;
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (stored.found[i]) continue;
        stored.vectors[i] = std::move(again.vectors[k]);
        stored.found[i] = again.found[k];
        ++k;
      }
    }
  }

  FamilyVectors list;
  list.families = std::move(*families);
  attach_feature_vector(list, std::move(stored.vectors), stored.found);
  return list;
}

}  // namespace glyphbarn_lib::similar
