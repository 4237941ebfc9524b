#pragma once
// The feature vector: eight single-precision numbers measured from one face that describe its
// look, their stored JSON text, and the measurement of font files on the data-parallel pool.
//
// Index: 0 x-height (2 × xHeight / upm), 1 cap height (capHeight / upm × 1.3), 2 width (mean
// advance of a–z / upm × 1.6), 3 weight (class / 1000), 4 serif measure (segments of "I"),
// 5 slant (|italic angle| / 20), 6 roundness (segments of "o"), 7 o–l advance difference.
// Every operation is single precision in a fixed order, so a vector is the same to the bit on
// every machine (the build never contracts or reorders float arithmetic).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphbarn_lib::similar {

// Eight numbers, or none at all: a face that was measured and cannot be described. A row
// written by another program may hold another count; it is kept as it is.
using FeatureVector = std::vector<float>;
inline constexpr std::size_t kFeatureCount = 8;

// One face to measure: its file, its face id and its member number inside a collection.
struct MeasureRequest {
  std::string path;
  std::int64_t face_id = 0;
  std::uint32_t face_index = 0;
  std::string hash;  // the row's file hash: the vector is stored only while the row is still this face
};

struct MeasureResult {
  std::int64_t face_id = 0;
  FeatureVector vector;
  bool operator==(const MeasureResult&) const = default;
};

// Measures face `face_index` of a font file's bytes. Empty when the face cannot be opened, has
// no `head` of at least 54 bytes, or maps fewer than 20 of the letters a–z.
FeatureVector measure_face(std::string_view file_bytes, std::uint32_t face_index);

// Measures every request on the data-parallel pool. A file that cannot be read (missing, not a
// regular file, larger than the font size limit) gives no result, so it is tried again later;
// the others give one result each, in request order.
std::vector<MeasureResult> compute_feature_vectors(const std::vector<MeasureRequest>& requests);

// The stored text: a compact JSON array of the numbers, each the shortest decimal that reads
// back as the same float ("[]" for the empty vector).
std::string write_feature_vector(const FeatureVector& vector);
// Reads a stored text: a JSON array of numbers, each taken to single precision by way of double
// precision. Anything else (not JSON, another shape, a non-number element) gives none.
std::optional<FeatureVector> read_feature_vector(std::string_view text);

}  // namespace glyphbarn_lib::similar
