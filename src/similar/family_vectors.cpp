#include "similar/family_vectors.h"

#include <ctime>
#include <utility>

#include "db/db.h"

namespace glyphbarn_lib::similar {

namespace {

constexpr const char* kSelectVector = "SELECT vec FROM feature WHERE font_id = ?1";
constexpr const char* kSelectLocation = "SELECT path, face_index FROM font WHERE id = ?1";

// The stored text of a face's vector through a prepared lookup; none on no row or any error.
std::optional<std::string> stored_text(db::Statement& lookup, std::int64_t face_id) {
  lookup.reset();
  if (!lookup.bind(1, face_id)) return std::nullopt;
  auto row = lookup.step();
  if (!row || !*row) return std::nullopt;
  auto text = lookup.get_text(0);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The stored texts of many faces under one hold of the lock, one prepared statement for all.
std::vector<std::optional<std::string>> stored_texts(db::Db& db, const std::vector<std::int64_t>& face_ids) {
  std::vector<std::optional<std::string>> texts(face_ids.size());
  db.with([&](db::Connection& c) {
    auto lookup = c.prepare(kSelectVector);
    if (!lookup) return;
    for (std::size_t i = 0; i < face_ids.size(); ++i) texts[i] = stored_text(*lookup, face_ids[i]);
  });
  return texts;
}

std::optional<FeatureVector> parse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return read_feature_vector(*text);
}

// Where each face lies, for the faces to measure; a face without a row gets no request.
std::vector<MeasureRequest> locate(db::Db& db, const std::vector<std::int64_t>& face_ids) {
  std::vector<MeasureRequest> requests;
  db.with([&](db::Connection& c) {
    auto lookup = c.prepare(kSelectLocation);
    if (!lookup) return;
    for (auto id : face_ids) {
      lookup->reset();
      if (!lookup->bind(1, id)) continue;
      auto row = lookup->step();
      if (!row || !*row) continue;
      auto path = lookup->get_text(0);
      auto index = lookup->get_u32(1);
      if (path && index) requests.push_back({std::move(*path), id, *index});
    }
  });
  return requests;
}

}  // namespace

std::optional<FeatureVector> load_feature_vector(db::Db& db, std::int64_t face_id) {
  return parse(stored_texts(db, {face_id}).front());
}

void store_feature_vector(db::Db& db, const MeasureResult& result) {
  const std::string text = write_feature_vector(result.vector);
  db.with([&](db::Connection& c) {
    (void)c.execute("INSERT OR REPLACE INTO feature (font_id, vec) VALUES (?1, ?2)", result.face_id, text);
  });
}

std::optional<FamilyVector> attach_feature_vector(library::FamilySummary family,
                                                  std::optional<FeatureVector> stored) {
  if (!stored || stored->empty()) return std::nullopt;
  return FamilyVector{std::move(family), std::move(*stored)};
}

std::expected<std::vector<FamilyVector>, std::string> load_family_vectors(db::Db& db) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  library::Filter filter;  // empty query and view: every face whose source is not "system"
  auto families = library::query_families(db, filter, now);
  if (!families) return std::unexpected(families.error());
  filter.view = "system";
  auto system = library::query_families(db, filter, now);
  if (!system) return std::unexpected(system.error());
  families->insert(families->end(), std::make_move_iterator(system->begin()),
                   std::make_move_iterator(system->end()));

  std::vector<std::int64_t> ids;
  ids.reserve(families->size());
  for (const auto& f : *families) ids.push_back(f.default_id);

  // Texts are read under the lock and parsed after it is released.
  const auto texts = stored_texts(db, ids);
  std::vector<std::optional<FeatureVector>> stored(ids.size());
  std::vector<std::size_t> missing;  // entries whose face has no readable row
  for (std::size_t i = 0; i < ids.size(); ++i) {
    stored[i] = parse(texts[i]);
    if (!stored[i]) missing.push_back(i);
  }

  if (!missing.empty()) {
    std::vector<std::int64_t> missing_ids;
    for (auto i : missing) missing_ids.push_back(ids[i]);
    auto requests = locate(db, missing_ids);
    if (!requests.empty()) {
      for (const auto& result : compute_feature_vectors(requests)) store_feature_vector(db, result);
      // What was stored is read back: a row that could not be written leaves its family out.
      const auto again = stored_texts(db, missing_ids);
      for (std::size_t k = 0; k < missing.size(); ++k) stored[missing[k]] = parse(again[k]);
    }
  }

  std::vector<FamilyVector> out;
  out.reserve(families->size());
  for (std::size_t i = 0; i < families->size(); ++i) {
    if (auto pair = attach_feature_vector(std::move((*families)[i]), std::move(stored[i])))
      out.push_back(std::move(*pair));
  }
  return out;
}

}  // namespace glyphbarn_lib::similar
