#pragma once
// Similar families and pairings, scored from the stored feature vectors. Nothing is kept
// between calls: each one lists the families and their vectors again (measuring what is new).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "similar/family_vectors.h"

namespace glyphbarn_lib::db {
class Db;
}

namespace glyphbarn_lib::similar {

// One suggested family (JSON keys in this order).
struct SimilarFamily {
  std::string name;
  std::int64_t default_id = 0;
  std::string classification;
  bool system = false;
  float score = 0.0f;  // higher is better; pairing scores may be negative
  std::string reason;  // similar: the classification; pairings: the pairing reason
  bool operator==(const SimilarFamily&) const = default;
};

inline constexpr std::size_t kMaxSimilar = 12;
inline constexpr std::size_t kMaxPairings = 8;

// Names equal when ASCII letters are compared without regard to case; every other byte must
// match exactly.
bool same_family_name(std::string_view a, std::string_view b);

// Scoring over a candidate list (library families first, then system families). The target is
// the first candidate named `family`; no candidate of that name is suggested. Not found: empty.
std::vector<SimilarFamily> rank_similar(const FamilyVectors& candidates, std::string_view family);
std::vector<SimilarFamily> rank_pairings(const FamilyVectors& candidates, std::string_view family);

// At most 12 families that look like `family`, best first.
std::expected<std::vector<SimilarFamily>, std::string> similar_to_family(db::Db& db, library::Writer& writer,
                                                                         std::string_view family);
// At most 8 body-text families that pair with `family` as a headline, best first.
std::expected<std::vector<SimilarFamily>, std::string> pairings_for_family(db::Db& db, library::Writer& writer,
                                                                           std::string_view family);

// The compact JSON array of the records.
std::string write_similar_families(const std::vector<SimilarFamily>& families);

}  // namespace glyphbarn_lib::similar
