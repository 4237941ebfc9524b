#pragma once
// Stored feature vectors (table `feature`, one row per measured face id) and the list of every
// family that has a usable one, measuring the default faces that have no row yet.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "library/family_list.h"
#include "similar/feature_vector.h"

namespace glyphbarn_lib::db {
class Db;
}

namespace glyphbarn_lib::similar {

// One family-list entry with the (non-empty) vector of its default face.
struct FamilyVector {
  library::FamilySummary family;
  FeatureVector vector;
};

// The stored vector of a face: none when there is no row, the database fails, or the text is
// not a JSON array of numbers; "[]" gives the empty vector.
std::optional<FeatureVector> load_feature_vector(db::Db& db, std::int64_t face_id);

// Writes one measured vector ("INSERT OR REPLACE", no transaction) under its own hold of the
// lock. A failure is ignored: the face is measured again by the next call.
void store_feature_vector(db::Db& db, const MeasureResult& result);

// The pair of a family and its stored vector, when that vector exists and is not empty.
std::optional<FamilyVector> attach_feature_vector(library::FamilySummary family,
                                                  std::optional<FeatureVector> stored);

// Every family of the library's list, then every family of the system list (a family with faces
// of both kinds comes twice), each in list order, paired with the vector of its default face.
// Default faces without a row are measured first (in parallel) and their rows stored; a face
// that already has a row, empty or not, is never measured again. The only error is the family
// list's.
std::expected<std::vector<FamilyVector>, std::string> load_family_vectors(db::Db& db);

}  // namespace glyphbarn_lib::similar
