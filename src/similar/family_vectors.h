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

// Family-list entries paired with the (non-empty) vectors of their default faces: two lists of
// equal length, vectors[i] belonging to families[i]. (Two parallel lists rather than a list of
// pairs: at 50,000 faces the list is megabytes, and this way it is compacted where it lies.)
struct FamilyVectors {
  std::vector<library::FamilySummary> families;
  std::vector<FeatureVector> vectors;
  std::size_t size() const { return families.size(); }
};

// The stored vector of a face: none when there is no row, the database fails, or the text is
// not a JSON array of numbers; "[]" gives the empty vector.
std::optional<FeatureVector> load_feature_vector(db::Db& db, std::int64_t face_id);

// Writes one measured vector ("INSERT OR REPLACE", no transaction) under its own hold of the
// lock. A failure is ignored: the face is measured again by the next call.
void store_feature_vector(db::Db& db, const MeasureResult& result);

// The last step of load_family_vectors: of `list.families`, keeps in order those whose stored
// vector (`stored[i]`, read when `found[i]`) exists and is not empty, with that vector.
void attach_feature_vector(FamilyVectors& list, std::vector<FeatureVector> stored, const std::vector<bool>& found);

// Every family of the library's list, then every family of the system list (a family with faces
// of both kinds comes twice), each in list order, paired with the vector of its default face.
// Default faces without a row are measured first (in parallel) and their rows stored; a face
// that already has a row, empty or not, is never measured again. The only error is the family
// list's.
std::expected<FamilyVectors, std::string> load_family_vectors(db::Db& db);

}  // namespace glyphbarn_lib::similar
