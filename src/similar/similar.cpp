#include "similar/similar.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>

#include "util/json.h"

namespace glyphbarn_lib::similar {

namespace {

// Weight of each vector component in the distance of similar families.
constexpr float kWeights[kFeatureCount] = {3.0f, 1.5f, 2.5f, 2.0f, 2.5f, 1.5f, 1.0f, 1.0f};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The index of the first candidate named `family`, or none.
std::optional<std::size_t> find_target(const FamilyVectors& candidates, std::string_view family) {
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (same_family_name(candidates.families[i].name, family)) return i;
  }
  return std::nullopt;
}

// A scored candidate by its index; the records are made only for the few that are kept.
struct Scored {
  float score;
  std::uint32_t index;
};

// Best first; equal scores keep candidate order. Floats compare as a total order, so even a NaN
// from a foreign row cannot break the sort.
void sort_by_score(std::vector<Scored>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const Scored& a, const Scored& b) { return std::is_gt(std::strong_order(a.score, b.score)); });
}

SimilarFamily suggestion(const FamilyVectors& candidates, const Scored& s, std::string reason) {
  const auto& f = candidates.families[s.index];
  return {f.name, f.default_id, f.classification, f.system, s.score, std::move(reason)};
}

// 1 / (sqrt(d2) + 1) over the components both vectors have (at most 8), summed from -0.0 in
// index order.
float similarity(const FeatureVector& t, const FeatureVector& c) {
  const std::size_t n = std::min({t.size(), c.size(), kFeatureCount});
  float d2 = -0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float diff = t[i] - c[i];
    d2 = d2 + diff * (kWeights[i] * diff);
  }
  return 1.0f / (std::sqrt(d2) + 1.0f);
}

bool is_pairing_class(std::string_view c) {
  return c == "Serif" || c == "Sans Serif" || c == "Slab Serif" || c == "Monospace";
}

bool serif_like(std::string_view c) { return c.find("Serif") != std::string_view::npos && !c.starts_with("Sans"); }

}  // namespace

bool same_family_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::vector<SimilarFamily> rank_similar(const FamilyVectors& candidates, std::string_view family) {
  const auto target = find_target(candidates, family);
  if (!target) return {};
  const FeatureVector& t = candidates.vectors[*target];
  std::vector<Scored> scored;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (same_family_name(candidates.families[i].name, family)) continue;
    scored.push_back({similarity(t, candidates.vectors[i]), std::uint32_t(i)});
  }
  sort_by_score(scored);
  // Of adjacent entries of one name (a family both in the library and among the system fonts),
  // the first stays.
  std::vector<SimilarFamily> out;
  const std::string* previous = nullptr;
  for (const auto& s : scored) {
    const std::string& name = candidates.families[s.index].name;
    const bool repeat = previous && same_family_name(*previous, name);
    previous = &name;
    if (repeat) continue;
    out.push_back(suggestion(candidates, s, candidates.families[s.index].classification));
    if (out.size() == kMaxSimilar) break;
  }
  return out;
}

std::vector<SimilarFamily> rank_pairings(const FamilyVectors& candidates, std::string_view family) {
  const auto target = find_target(candidates, family);
  if (!target) return {};
  const bool target_serif = serif_like(candidates.families[*target].classification);
  const float t0 = candidates.vectors[*target][0];
  std::vector<Scored> scored;
  std::vector<std::uint8_t> reasons(candidates.size());  // bit 0 contrast, bit 1 matching x-height
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& f = candidates.families[i];
    if (same_family_name(f.name, family) || !is_pairing_class(f.classification)) continue;
    const auto& v = candidates.vectors[i];
    if (v.size() < 4) continue;  // only another program writes such a row
    const bool contrast = serif_like(f.classification) != target_serif;
    const float e = std::abs(t0 - v[0]) * 0.5f;
    float score = contrast ? 1.0f : 0.55f;
    score = score + e * -6.0f;
    score = score + std::abs(v[3] + -0.4f) * -1.5f;
    score = score + std::abs(v[2] + -0.8f) * -0.6f;
    reasons[i] = std::uint8_t((contrast ? 1 : 0) | (e < 0.02f ? 2 : 0));
    scored.push_back({score, std::uint32_t(i)});
  }
  sort_by_score(scored);
  if (scored.size() > kMaxPairings) scored.resize(kMaxPairings);
  std::vector<SimilarFamily> out;
  for (const auto& s : scored) {
    std::string reason = (reasons[s.index] & 1) ? "Contrasting category" : "Same category";
    if (reasons[s.index] & 2) reason += " \u00b7 matching x-height";
    out.push_back(suggestion(candidates, s, std::move(reason)));
  }
  return out;
}

std::expected<std::vector<SimilarFamily>, std::string> similar_to_family(db::Db& db, library::Writer& writer,
                                                                         std::string_view family) {
  auto candidates = load_family_vectors(db, writer);
  if (!candidates) return std::unexpected(candidates.error());
  return rank_similar(*candidates, family);
}

std::expected<std::vector<SimilarFamily>, std::string> pairings_for_family(db::Db& db, library::Writer& writer,
                                                                           std::string_view family) {
  auto candidates = load_family_vectors(db, writer);
  if (!candidates) return std::unexpected(candidates.error());
  return rank_pairings(*candidates, family);
}

std::string write_similar_families(const std::vector<SimilarFamily>& families) {
  util::json::OJson out = util::json::OJson::array();
  for (const auto& f : families) {
    util::json::OJson item;
    item["name"] = f.name;
    item["defaultId"] = f.default_id;
    item["classification"] = f.classification;
    item["system"] = f.system;
    item["score"] = util::json::f32(f.score);
    item["reason"] = f.reason;
    out.push_back(std::move(item));
  }
  return util::json::dump(out);
}

}  // namespace glyphbarn_lib::similar
