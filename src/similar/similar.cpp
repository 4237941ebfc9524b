#include "similar/similar.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "util/json.h"

namespace glyphbarn_lib::similar {

namespace {

// Weight of each vector component in the distance of similar families.
constexpr float kWeights[kFeatureCount] = {3.0f, 1.5f, 2.5f, 2.0f, 2.5f, 1.5f, 1.0f, 1.0f};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

const FamilyVector* find_target(const std::vector<FamilyVector>& candidates, std::string_view family) {
  for (const auto& c : candidates) {
    if (same_family_name(c.family.name, family)) return &c;
  }
  return nullptr;
}

SimilarFamily suggestion(const library::FamilySummary& f, float score, std::string reason) {
  return {f.name, f.default_id, f.classification, f.system, score, std::move(reason)};
}

// Best first; equal scores keep candidate order. Floats compare as a total order, so even a NaN
// from a foreign row cannot break the sort.
void sort_by_score(std::vector<SimilarFamily>& items) {
  std::stable_sort(items.begin(), items.end(), [](const SimilarFamily& a, const SimilarFamily& b) {
    return std::is_gt(std::strong_order(a.score, b.score));
  });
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

bool serif_like(std::string_view c) {
  return c.find("Serif") != std::string_view::npos && !c.starts_with("Sans");
}

}  // namespace

bool same_family_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::vector<SimilarFamily> rank_similar(const std::vector<FamilyVector>& candidates, std::string_view family) {
  const FamilyVector* target = find_target(candidates, family);
  if (!target) return {};
  std::vector<SimilarFamily> items;
  for (const auto& c : candidates) {
    if (same_family_name(c.family.name, family)) continue;
    items.push_back(suggestion(c.family, similarity(target->vector, c.vector), c.family.classification));
  }
  sort_by_score(items);
  // Of adjacent entries of one name (a family both in the library and among the system fonts),
  // the first stays.
  auto last = std::unique(items.begin(), items.end(), [](const SimilarFamily& a, const SimilarFamily& b) {
    return same_family_name(a.name, b.name);
  });
  items.erase(last, items.end());
  if (items.size() > kMaxSimilar) items.resize(kMaxSimilar);
  return items;
}

std::vector<SimilarFamily> rank_pairings(const std::vector<FamilyVector>& candidates, std::string_view family) {
  const FamilyVector* target = find_target(candidates, family);
  if (!target) return {};
  const bool target_serif = serif_like(target->family.classification);
  const float t0 = target->vector[0];
  std::vector<SimilarFamily> items;
  for (const auto& c : candidates) {
    if (same_family_name(c.family.name, family) || !is_pairing_class(c.family.classification)) continue;
    const auto& v = c.vector;
    if (v.size() < 4) continue;  // only another program writes such a row
    const bool contrast = serif_like(c.family.classification) != target_serif;
    const float e = std::abs(t0 - v[0]) * 0.5f;
    float score = contrast ? 1.0f : 0.55f;
    score = score + e * -6.0f;
    score = score + std::abs(v[3] + -0.4f) * -1.5f;
    score = score + std::abs(v[2] + -0.8f) * -0.6f;
    std::string reason = contrast ? "Contrasting category" : "Same category";
    if (e < 0.02f) reason += " \u00b7 matching x-height";
    items.push_back(suggestion(c.family, score, std::move(reason)));
  }
  sort_by_score(items);
  if (items.size() > kMaxPairings) items.resize(kMaxPairings);
  return items;
}

std::expected<std::vector<SimilarFamily>, std::string> similar_to_family(db::Db& db, std::string_view family) {
  auto candidates = load_family_vectors(db);
  if (!candidates) return std::unexpected(candidates.error());
  return rank_similar(*candidates, family);
}

std::expected<std::vector<SimilarFamily>, std::string> pairings_for_family(db::Db& db, std::string_view family) {
  auto candidates = load_family_vectors(db);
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
