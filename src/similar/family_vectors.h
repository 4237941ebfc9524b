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
namespace glyphbarn_lib::library {
class Writer;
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

// Stores measured vectors in one body of the writer's queue and waits: each only while its face's
// row is still the face that was measured (same id, path, face index and file hash), as a face
// removed meanwhile may have passed its id to another. A failure is ignored: the face is measured
// again by the next call.
void store_feature_vectors(db::Db& db, library::Writer& writer, const std::vector<MeasureRequest>& requests,
                           const std::vector<MeasureResult>& results);

// The last step of load_family_vectors: of `list.families`, keeps in order those whose stored
// vector (`stored[i]`, read when `found[i]`) exists and is not empty, with that vector.
void attach_feature_vector(FamilyVectors& list, std::vector<FeatureVector> stored, const std::vector<bool>& found);

// Every family of the library's list, then every family of the system list (a family with faces
// of both kinds comes twice), each in list order, paired with the vector of its default face.
// Default faces without a row are measured first (in parallel, outside the writer's queue) and
// their rows stored; a face
// that already has a row, empty or not, is never measured again. The only error is the family
// list's. The vectors measured are stored through `writer`.
std::expected<FamilyVectors, std::string> load_family_vectors(db::Db& db, library::Writer& writer);

}  // namespace glyphbarn_lib::similar
