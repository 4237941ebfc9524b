/*
 * Picks one subtable of a face's cmap table and answers which code points it maps and to which
 * glyph. read chooses the subtable, and build_ranges walks it once into sorted, merged code point
 * ranges. maps, count and count_in answer from those ranges alone. glyph checks them first and
 * only then decodes the subtable through lookup.
 */
#include "fontfile/sfnt_cmap.h"

#include <algorithm>
#include <utility>

namespace glyphbarn_lib::library::sfnt {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Platform and encoding pairs in order of preference. read takes the first pair with a readable
// subtable, and (3, 0) marks a symbol map.
constexpr std::pair<std::uint16_t, std::uint16_t> kPreference[] = {{3, 10}, {0, 6}, {0, 4}, {3, 1}, {0, 3},
                                                                   {0, 2},  {0, 1}, {0, 0}, {3, 0}};

// Format 4 arrays: endCode at 14, reservedPad, startCode, idDelta, idRangeOffset, glyphIdArray.
struct Format4 {
  Bytes sub;
  std::uint32_t seg_count = 0;
  std::uint64_t end_at() const { return 14; }
  std::uint64_t start_at() const { return 16 + 2ull * seg_count; }
  std::uint64_t delta_at() const { return 16 + 4ull * seg_count; }
  std::uint64_t range_at() const { return 16 + 6ull * seg_count; }
  std::uint16_t end(std::uint32_t i) const { return be16(sub.data() + end_at() + 2ull * i); }
  std::uint16_t start(std::uint32_t i) const { return be16(sub.data() + start_at() + 2ull * i); }
  std::uint16_t delta(std::uint32_t i) const { return be16(sub.data() + delta_at() + 2ull * i); }
  std::uint16_t range(std::uint32_t i) const { return be16(sub.data() + range_at() + 2ull * i); }
  // Glyph of code point c in segment i (c inside the segment).
  std::uint32_t glyph(std::uint32_t i, std::uint32_t c) const {
    // With a zero range offset the glyph is c plus delta modulo 65536: c 0x41 with delta 0xFFE0
    // gives 0x21. Otherwise the offset counts from this segment's own range entry, and a zero
    // glyph entry stays 0 without delta.
    std::uint16_t ro = range(i);
    if (ro == 0) return std::uint16_t(c + delta(i));
    std::uint64_t at = range_at() + 2ull * i + ro + 2ull * (c - start(i));
    auto g = u16(sub, at);
    if (!g || *g == 0) return 0;
    return std::uint16_t(*g + delta(i));
  }
};

std::optional<Format4> format4(Bytes sub) {
  auto seg_x2 = u16(sub, 6);
  if (!seg_x2) return std::nullopt;
  Format4 f{sub, std::uint32_t(*seg_x2 / 2)};
  // Requiring the four arrays to fit keeps the unchecked reads of end, start, delta and range in
  // bounds for any i below seg_count.
  if (f.range_at() + 2ull * f.seg_count > sub.size()) return std::nullopt;
  return f;
}

// Whether the subtable's header can be read; the rest is read as far as it fits.
bool readable(Bytes sub, std::uint16_t format) {
  switch (format) {
    case 0:
      return sub.size() >= 6 + 256;
    case 4:
      return format4(sub).has_value();
    case 6:
      return sub.size() >= 10;
    case 10:
      return sub.size() >= 20;
    case 12:
    case 13:
      return sub.size() >= 16;
    default:
      return false;
  }
}

// Number of 12-byte groups of a format 12/13 subtable that fit.
std::uint64_t group_count(Bytes sub) {
  // Clamps the claimed count to the whole groups present: a 40-byte subtable holds (40 - 16) / 12
  // = 2 groups even if it claims 100. readable guarantees at least 16 bytes, so the subtraction
  // cannot wrap.
  std::uint64_t n = be32(sub.data() + 12);
  return std::min<std::uint64_t>(n, (sub.size() - 16) / 12);
}

}  // namespace

std::optional<CharMap> CharMap::read(const FontFace& face) {
  auto cmap = face.table(make_tag('c', 'm', 'a', 'p'));
  if (!cmap) return std::nullopt;
  auto count = u16(*cmap, 2);
  if (!count) return std::nullopt;
  // Preference is the outer loop, so a preferred pair anywhere in the list beats an earlier
  // record. A record that fails to slice ends the scan for that pair, while an unreadable subtable
  // lets the scan continue.
  for (auto [platform, encoding] : kPreference) {
    for (std::uint32_t i = 0; i < *count; ++i) {
      auto rec = slice(*cmap, 4 + 8ull * i, 8);
      if (!rec) break;
      if (be16(rec->data()) != platform || be16(rec->data() + 2) != encoding) continue;
      std::uint32_t offset = be32(rec->data() + 4);
      auto format = u16(*cmap, offset);
      if (!format) continue;
      Bytes sub = tail(*cmap, offset);
      if (!readable(sub, *format)) continue;
      CharMap map;
      map.sub_ = sub;
      map.platform_ = platform;
      map.encoding_ = encoding;
      map.format_ = *format;
      map.symbol_ = platform == 3 && encoding == 0;
      map.build_ranges();
      return map;
    }
  }
  return std::nullopt;
}

std::uint32_t CharMap::lookup(char32_t c) const {
  const Bytes& s = sub_;
  switch (format_) {
    case 0:
      return c < 256 ? s[6 + c] : 0;
    case 4: {
      if (c >= 0xFFFF) return 0;
      auto f = *format4(s);
      // The first segment that holds c, as the ranges were built.
      for (std::uint32_t i = 0; i < f.seg_count; ++i) {
        if (f.start(i) <= c && c <= f.end(i)) {
          if (auto g = f.glyph(i, c)) return g;
          return 0;
        }
      }
      return 0;
    }
    case 6: {
      std::uint32_t first = be16(s.data() + 6), n = be16(s.data() + 8);
      if (c < first || c - first >= n) return 0;
      return u16(s, 10 + 2ull * (c - first)).value_or(0);
    }
    case 10: {
      std::uint64_t first = be32(s.data() + 12), n = be32(s.data() + 16);
      if (c < first || c - first >= n) return 0;
      return u16(s, 20 + 2ull * (c - first)).value_or(0);
    }
    case 12:
    case 13: {
      std::uint64_t n = group_count(s);
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint8_t* g = s.data() + 16 + 12 * i;
        std::uint32_t lo = be32(g), hi = be32(g + 4), gid = be32(g + 8);
        if (c < lo || c > hi) continue;
        // Format 12 steps the glyph along with the code point, while format 13 gives every code
        // point in the group the same glyph. A group that yields 0 lets a later overlapping group
        // answer.
        std::uint32_t glyph = format_ == 12 ? gid + (c - lo) : gid;
        if (glyph != 0) return glyph;
      }
      return 0;
    }
    default:
      return 0;
  }
}

void CharMap::build_ranges() {
  std::vector<Range> raw;
  // Appends [lo, hi] clamped to 0x10FFFF, extending the previous range when it ends right before
  // lo. A lo past 0x10FFFF or above hi is dropped.
  auto add = [&raw](std::uint64_t lo, std::uint64_t hi) {
    if (lo > kMaxCodePoint || lo > hi) return;
    hi = std::min<std::uint64_t>(hi, kMaxCodePoint);
    if (!raw.empty() && raw.back().hi + 1 == lo) {
      raw.back().hi = char32_t(hi);
    } else {
      raw.push_back({char32_t(lo), char32_t(hi)});
    }
  };
  // Adds the code points first..first+n-1 whose 16-bit glyph entry at `at` is non-zero.
  auto add_array = [&](std::uint64_t first, std::uint64_t n, std::uint64_t at) {
    n = std::min<std::uint64_t>(n, (sub_.size() - std::min<std::uint64_t>(at, sub_.size())) / 2);
    for (std::uint64_t i = 0; i < n && first + i <= kMaxCodePoint; ++i) {
      if (be16(sub_.data() + at + 2 * i) != 0) add(first + i, first + i);
    }
  };
  switch (format_) {
    case 0:
      for (std::uint32_t c = 0; c < 256; ++c)
        if (sub_[6 + c]) add(c, c);
      break;
    case 4: {
      auto f = *format4(sub_);
      // Each code point belongs to the first segment that holds it; U+FFFF (the end marker)
      // is not a character. `next` skips code points already decided, so overlapping segments
      // cost nothing extra.
      std::vector<std::uint32_t> next;
      bool sorted = true;
      std::int64_t last_end = -1;
      // Segments count as sorted when each non-empty one starts after the previous one ends. Then
      // no code point lies in two segments, and each segment is walked directly.
      for (std::uint32_t i = 0; i < f.seg_count && sorted; ++i) {
        if (f.start(i) > f.end(i)) continue;
        sorted = f.start(i) > last_end;
        last_end = f.end(i);
      }
      if (!sorted) {
        // next[c] leads to the smallest undecided code point at or above c. Slot 0x10000 ends
        // every walk, since hi is at most 0xFFFE. Example: with segments [0x41, 0x5A] then [0x50,
        // 0x60], the second starts at find(0x50) = 0x5B.
        next.resize(0x10001);
        for (std::uint32_t c = 0; c <= 0x10000; ++c) next[c] = c;
      }
      auto find = [&next](std::uint32_t c) {
        std::uint32_t root = c;
        while (next[root] != root) root = next[root];
        while (next[c] != root) std::exchange(c, std::exchange(next[c], root));
        return root;
      };
      for (std::uint32_t i = 0; i < f.seg_count; ++i) {
        std::uint32_t lo = f.start(i), hi = std::min<std::uint32_t>(f.end(i), 0xFFFE);
        if (lo > hi) continue;
        for (std::uint32_t c = sorted ? lo : find(lo); c <= hi;) {
          if (f.glyph(i, c) != 0) add(c, c);
          if (sorted) {
            ++c;
          } else {
            next[c] = c + 1;
            c = find(c + 1);
          }
        }
      }
      break;
    }
    case 6:
      add_array(be16(sub_.data() + 6), be16(sub_.data() + 8), 10);
      break;
    case 10:
      add_array(be32(sub_.data() + 12), be32(sub_.data() + 16), 20);
      break;
    case 12:
    case 13: {
      std::uint64_t n = group_count(sub_);
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint8_t* g = sub_.data() + 16 + 12 * i;
        std::uint32_t lo = be32(g), hi = be32(g + 4), gid = be32(g + 8);
        // A format 12 group with glyph 0 maps only lo to glyph 0 and the rest to 1, 2 and so on,
        // so it is added from lo + 1. A format 13 group with glyph 0 maps nothing. lo 0xFFFFFFFF
        // is skipped so that ++lo cannot wrap.
        if (gid == 0) {
          if (format_ == 13) continue;
          if (lo == 0xFFFFFFFF) continue;
          ++lo;  // the first code point maps to glyph 0
        }
        add(lo, hi);
      }
      break;
    }
  }
  // Sort and merge, so overlapping groups count each code point once.
  std::sort(raw.begin(), raw.end(), [](const Range& a, const Range& b) { return a.lo < b.lo; });
  ranges_.clear();
  for (const auto& r : raw) {
    // Overlapping or touching ranges merge: [0x41, 0x45] merges with [0x43, 0x50] and also with
    // [0x46, 0x48]. The result is sorted and disjoint, which the binary search in maps needs.
    if (!ranges_.empty() && std::uint64_t(r.lo) <= std::uint64_t(ranges_.back().hi) + 1) {
      ranges_.back().hi = std::max(ranges_.back().hi, r.hi);
    } else {
      ranges_.push_back(r);
    }
  }
}

bool CharMap::maps(char32_t c) const {
  // Only the range just before the first range starting after c can hold c. With [0x41, 0x5A] and
  // [0x61, 0x7A], 0x62 falls inside the second; 0x5B lands before the second but past the end of
  // the first.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), c, [](char32_t v, const Range& r) { return v < r.lo; });
  return it != ranges_.begin() && c <= std::prev(it)->hi;
}

std::uint32_t CharMap::glyph(char32_t c) const { return maps(c) ? lookup(c) : 0; }

std::uint32_t CharMap::glyph_with_symbol_retry(char32_t c) const {
  if (auto g = glyph(c)) return g;
  // The bound keeps 0xF000 + c within 0x10FFFF; 0x61 is retried as 0xF061.
  if (symbol_ && c <= kMaxCodePoint - 0xF000) return glyph(0xF000 + c);
  return 0;
}

std::uint64_t CharMap::count() const {
  std::uint64_t n = 0;
  for (const auto& r : ranges_) n += std::uint64_t(r.hi) - r.lo + 1;
  return n;
}

std::uint64_t CharMap::count_in(char32_t lo, char32_t hi) const {
  std::uint64_t n = 0;
  for (const auto& r : ranges_) {
    char32_t a = std::max(lo, r.lo), b = std::min(hi, r.hi);
    if (a <= b) n += std::uint64_t(b) - a + 1;
  }
  return n;
}

}  // namespace glyphbarn_lib::library::sfnt
