#include "similar/feature_vector.h"

#include <tbb/parallel_for.h>

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "fontfile/glyph_outline.h"
#include "fontfile/sfnt.h"
#include "fontfile/sfnt_cmap.h"
#include "library/scan.h"
#include "util/files.h"
#include "util/json.h"

namespace glyphbarn_lib::similar {

namespace {

using library::sfnt::be16;
using library::sfnt::be32;
using library::sfnt::Bytes;
using library::sfnt::CharMap;
using library::sfnt::FontFace;
using library::sfnt::make_tag;

// The table when it is there and at least `size` bytes long.
std::optional<Bytes> table_of_size(const FontFace& face, std::uint32_t tag, std::size_t size) {
  auto t = face.table(tag);
  if (!t || t->size() < size) return std::nullopt;
  return t;
}

// Horizontal advances straight from `hmtx`, in font units at the default instance: a glyph at or
// past maxp's glyph count has none, and neither has one whose metric record the table lacks.
class Advances {
 public:
  explicit Advances(const FontFace& face) {
    if (auto maxp = table_of_size(face, make_tag('m', 'a', 'x', 'p'), 6)) glyphs_ = be16(maxp->data() + 4);
    if (auto hhea = table_of_size(face, make_tag('h', 'h', 'e', 'a'), 36)) metrics_ = be16(hhea->data() + 34);
    if (auto hmtx = face.table(make_tag('h', 'm', 't', 'x'))) hmtx_ = *hmtx;
  }

  std::optional<std::uint16_t> of(std::uint32_t glyph) const {
    if (glyph >= glyphs_ || metrics_ == 0) return std::nullopt;
    // Glyphs past the long metrics share the last advance.
    const std::uint64_t record = std::min<std::uint32_t>(glyph, metrics_ - 1u);
    if (hmtx_.size() < 4 * record + 2) return std::nullopt;
    return be16(hmtx_.data() + 4 * record);
  }

 private:
  std::uint32_t glyphs_ = 0;
  std::uint32_t metrics_ = 0;
  Bytes hmtx_;
};

std::optional<FontFace> open_member(Bytes file, std::uint32_t face_index) {
  auto container = library::sfnt::read_container(file);
  if (!container || face_index >= container->member_offsets.size()) return std::nullopt;
  return FontFace::open(file, container->member_offsets[face_index], face_index);
}

float clamp01(float v) {
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

}  // namespace

FeatureVector measure_face(std::string_view file_bytes, std::uint32_t face_index) {
  auto face = open_member(library::sfnt::as_bytes(file_bytes), face_index);
  if (!face) return {};
  auto head = table_of_size(*face, make_tag('h', 'e', 'a', 'd'), 54);
  if (!head) return {};
  const std::uint16_t units = be16(head->data() + 18);
  const float upm = units > 1 ? float(units) : 1.0f;

  // Vertical metrics and weight from the raw OS/2 table: a value the table lacks counts as 0,
  // never one synthesised from other tables.
  float x_height = 0.0f, cap_height = 0.0f, weight = 0.0f;
  if (auto os2 = table_of_size(*face, make_tag('O', 'S', '/', '2'), 78)) {
    weight = float(be16(os2->data() + 4));
    if (be16(os2->data()) >= 2) {
      if (os2->size() >= 88) x_height = float(std::int16_t(be16(os2->data() + 86)));
      if (os2->size() >= 90) cap_height = float(std::int16_t(be16(os2->data() + 88)));
    }
  } else {
    weight = (be16(head->data() + 44) & 1) ? 700.0f : 400.0f;
  }

  auto map = CharMap::read(*face);
  const Advances advances(*face);
  auto glyph_of = [&](char32_t c) -> std::uint32_t { return map ? map->glyph_with_symbol_retry(c) : 0; };
  auto advance_of = [&](char32_t c) -> std::optional<std::uint16_t> {
    const std::uint32_t g = glyph_of(c);
    if (g == 0) return std::nullopt;
    return advances.of(g);
  };

  float sum = -0.0f;
  int kept = 0;
  for (char32_t c = U'a'; c <= U'z'; ++c) {
    if (auto a = advance_of(c)) {
      sum = sum + float(*a);
      ++kept;
    }
  }
  if (kept < 20) return {};
  const float mean = sum / float(kept);

  float angle = 0.0f;
  if (auto post = table_of_size(*face, make_tag('p', 'o', 's', 't'), 32)) {
    angle = float(std::int32_t(be32(post->data() + 4))) / 65536.0f;
  }

  // Segment counts of "I" and "o", through the map read above (the symbol retry included).
  auto segments = [&](char32_t c) -> std::optional<std::uint32_t> {
    const std::uint32_t g = glyph_of(c);
    if (g == 0) return std::nullopt;
    return library::count_glyph_segments(*face, g);
  };
  float serif = 0.5f;
  if (auto n = segments(U'I')) serif = clamp01((float(*n) + -4.0f) * 0.0625f);
  float round = 0.5f;
  if (auto n = segments(U'o')) round = std::min(float(*n) / 24.0f, 1.0f);

  const float advance_o = float(advance_of(U'o').value_or(0));
  const float advance_l = float(advance_of(U'l').value_or(0));

  const float q = x_height / upm;
  const float o_l = clamp01(advance_o / upm - advance_l / upm);
  return {
      q + q,
      (cap_height / upm) * 1.3f,
      (mean / upm) * 1.6f,
      weight / 1000.0f,
      serif,
      std::min(std::abs(angle) / 20.0f, 1.0f),
      round,
      o_l + o_l,
  };
}

std::vector<MeasureResult> compute_feature_vectors(const std::vector<MeasureRequest>& requests) {
  // Requests grouped by file, so a collection whose members are asked for is read once.
  std::vector<std::vector<std::size_t>> files;
  {
    std::unordered_map<std::string_view, std::size_t> file_of;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      auto [it, added] = file_of.try_emplace(requests[i].path, files.size());
      if (added) files.emplace_back();
      files[it->second].push_back(i);
    }
  }
  // One slot per request, filled in parallel; files that cannot be read leave theirs empty.
  std::vector<std::optional<FeatureVector>> slots(requests.size());
  tbb::parallel_for(std::size_t(0), files.size(), [&](std::size_t f) {
    const auto& members = files[f];
    auto bytes = util::read_regular_file(requests[members.front()].path, library::kMaxFontFileSize);
    if (!bytes) return;
    for (auto i : members) slots[i] = measure_face(*bytes, requests[i].face_index);
  });
  std::vector<MeasureResult> results;
  results.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (slots[i]) results.push_back({requests[i].face_id, std::move(*slots[i])});
  }
  return results;
}

std::string write_feature_vector(const FeatureVector& vector) {
  std::string out = "[";
  for (std::size_t i = 0; i < vector.size(); ++i) {
    if (i) out += ',';
    out += util::json::f32_text(vector[i]);
  }
  out += ']';
  return out;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of a JSON number that starts at `p` and has a fraction or an exponent, or nullptr
// (not a number of that form).
const char* json_fraction_end(const char* p, const char* end) {
  if (p < end && *p == '-') ++p;
  if (p == end || !is_digit(*p)) return nullptr;
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && is_digit(*p)) ++p;
  }
  bool fraction_or_exponent = false;
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !is_digit(*p)) return nullptr;
    while (p < end && is_digit(*p)) ++p;
    fraction_or_exponent = true;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return nullptr;
    while (p < end && is_digit(*p)) ++p;
    fraction_or_exponent = true;
  }
  return fraction_or_exponent ? p : nullptr;
}

// The text as this program writes it: "[" numbers with a fraction or exponent, "," between,
// "]", no white space. Anything else (and a number out of double range) is left to the full
// reader, so both give the same floats.
std::optional<FeatureVector> read_compact(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  if (p == end || *p != '[') return std::nullopt;
  ++p;
  FeatureVector out;
  out.reserve(kFeatureCount);
  if (p < end && *p == ']') return p + 1 == end ? std::optional(out) : std::nullopt;
  while (true) {
    const char* number_end = json_fraction_end(p, end);
    if (!number_end) return std::nullopt;
    double value = 0.0;
    auto [stop, ec] = std::from_chars(p, number_end, value);
    if (ec != std::errc() || stop != number_end) return std::nullopt;
    out.push_back(static_cast<float>(value));
    p = number_end;
    if (p == end) return std::nullopt;
    if (*p == ']') return p + 1 == end ? std::optional(std::move(out)) : std::nullopt;
    if (*p != ',') return std::nullopt;
    ++p;
  }
}

}  // namespace

std::optional<FeatureVector> read_feature_vector(std::string_view text) {
  if (auto fast = read_compact(text)) return fast;
  auto value = util::json::parse_strict(text);
  if (!value || !value->is_array()) return std::nullopt;
  FeatureVector out;
  out.reserve(value->size());
  for (const auto& element : *value) {
    auto number = util::json::read_number(element);
    if (!number) return std::nullopt;
    out.push_back(static_cast<float>(*number));
  }
  return out;
}

}  // namespace glyphbarn_lib::similar
