/*
 * Turns each face opened by the sfnt layer into a ParsedFace. read_faces opens every face through
 * sfnt::open_faces and calls read_face once per face. read_face reads fixed offsets of the name,
 * OS/2, head, maxp, fvar, GSUB and GPOS tables, then reads the character map once and hands it to
 * both classify and the script check. classify tries character-map, post, OS/2 and PANOSE tests in
 * order, and only then draws the glyph for 'I'. A missing or too short table leaves the ParsedFace
 * defaults in place.
 */
#include "fontfile/face_reader.h"

#include <algorithm>
#include <cmath>

#include "fontfile/glyph_outline.h"
#include "fontfile/sfnt_cmap.h"

namespace glyphbarn_lib::library {

using sfnt::be16;
using sfnt::be32;
using sfnt::Bytes;
using sfnt::make_tag;

const ScriptSample kScriptTable[12] = {
    {"Latin", 0x0061},   {"Latin Extended", 0x0151}, {"Greek", 0x03A9},      {"Cyrillic", 0x0416},
    {"Arabic", 0x0628},  {"Hebrew", 0x05D0},         {"Devanagari", 0x0915}, {"Thai", 0x0E01},
    {"Chinese", 0x4E2D}, {"Japanese", 0x3042},       {"Korean", 0xD55C},     {"Vietnamese", 0x1EC7},
};

namespace {

struct CodeRange {
  char32_t lo, hi;
};
constexpr CodeRange kIconRanges[] = {{0x2600, 0x27BF}, {0xE000, 0xF8FF}, {0x1F000, 0x1FAFF}, {0xF0000, 0x10FFFF}};

// Folds absent and too-short tables into one case, so callers may read fixed offsets below
// min_size with the unchecked be16/be32.
std::optional<Bytes> table_of_size(const sfnt::FontFace& face, std::uint32_t tag, std::size_t min_size) {
  auto t = face.table(tag);
  if (!t || t->size() < min_size) return std::nullopt;
  return t;
}

// The feature list offset is at byte 6, and zero means there is no list. All 6-byte records are
// sliced at once, each starting with its tag, so a list whose records overrun the table adds no
// tag at all rather than some of them.
void feature_tags_of(const sfnt::FontFace& face, std::uint32_t tag, std::vector<std::string>& out) {
  auto table = table_of_size(face, tag, 10);
  if (!table) return;
  std::uint16_t list_offset = be16(table->data() + 6);
  if (list_offset == 0 || list_offset >= table->size()) return;
  auto count = sfnt::u16(*table, list_offset);
  if (!count) return;
  auto records = sfnt::slice(*table, list_offset + 2ull, 6ull * *count);
  if (!records) return;
  for (std::uint32_t i = 0; i < *count; ++i) out.push_back(sfnt::tag_text(be32(records->data() + 6 * i)));
}

// 16.16 fixed point with a signed integer half: 0x00018000 gives 1.5 and 0xFFFF0000 gives -1.0.
float fixed_to_float(std::uint32_t v) { return float(double(std::int16_t(v >> 16)) + double(v & 0xFFFF) / 65536.0); }

// Class 5 gives 100, classes 0 and 1 both give 50, and class 9 or more gives 200.
std::uint16_t width_percent(std::uint16_t width_class) {
  static constexpr std::uint16_t kWidths[] = {50, 50, 63, 75, 88, 100, 113, 125, 150};
  return width_class < 9 ? kWidths[width_class] : 200;
}

// The tests run in a fixed order and the first match wins, so a set isFixedPitch makes a face
// Monospace whatever its OS/2 family class says.
std::string classify(const sfnt::FontFace& face, const std::optional<sfnt::CharMap>& cmap) {
  // 1. Icon: at least half of the mapped code points lie in the symbol and private-use ranges.
  if (cmap) {
    std::uint64_t total = cmap->count(), icons = 0;
    for (auto r : kIconRanges) icons += cmap->count_in(r.lo, r.hi);
    // Example: 500 of 1000 mapped code points in the icon ranges gives 1000 >= 1000, so Icon. An
    // empty map is never Icon.
    if (total >= 1 && 2 * icons >= total) return "Icon";
  }
  // 2, 3. Symbol: no usable character map, or no 'a' or no 'I'.
  if (!cmap) return "Symbol";
  // Looked up first because the outline probe at the end reuses this glyph id.
  std::uint32_t glyph_i = cmap->glyph_with_symbol_retry(U'I');
  if (cmap->glyph_with_symbol_retry(U'a') == 0 || glyph_i == 0) return "Symbol";
  // 4. Monospace by the post table's isFixedPitch.
  if (auto post = table_of_size(face, make_tag('p', 'o', 's', 't'), 32)) {
    if (be32(post->data() + 12) != 0) return "Monospace";
  }
  // 5-12. OS/2 family class and PANOSE.
  std::uint8_t family_class = 0;
  // These stay zero without a long enough OS/2 table, so every family class and PANOSE test fails
  // and the outline probe decides.
  std::uint8_t panose[10] = {};
  if (auto os2 = table_of_size(face, make_tag('O', 'S', '/', '2'), 78)) {
    family_class = (*os2)[30];
    std::copy_n(os2->data() + 32, 10, panose);
  }
  const std::uint8_t kind = panose[0];
  if (kind == 2 && panose[3] == 9) return "Monospace";
  if (family_class == 10 || kind == 3) return "Script";
  if (family_class == 12 || kind == 5) return "Symbol";
  if (family_class == 9 || kind == 4) return "Display";
  if (family_class == 5) return "Slab Serif";
  if (family_class == 8) return "Sans Serif";
  if (family_class >= 1 && family_class <= 7) return "Serif";
  // Reached only when the family class gave no answer; serif values outside 2..15 fall through to
  // the probe.
  if (kind == 2) {
    const std::uint8_t serif = panose[1];
    if (serif == 6) return "Slab Serif";
    if (serif >= 2 && serif <= 10) return "Serif";
    if (serif >= 11 && serif <= 15) return "Sans Serif";
  }
  // 13. Outline probe: a plain 'I' is drawn with few segments, a serifed one with many.
  auto segments = count_glyph_segments(face, glyph_i);
  // No drawable outline or an empty drawing gives Display. A plain 'I' drawn as one rectangle
  // counts 4 segments and is Sans Serif.
  if (!segments) return "Display";
  return *segments < 9 ? "Sans Serif" : "Serif";
}

}  // namespace

// "Version Version 2.001" becomes "2.001". The match is case-sensitive, so "version 2.001" is kept
// whole.
std::string version_text(std::string_view raw) {
  static constexpr std::string_view kPrefix = "Version ";
  while (raw.starts_with(kPrefix)) raw.remove_prefix(kPrefix.size());
  return std::string(raw);
}

std::vector<std::string> collect_feature_tags(const sfnt::FontFace& face) {
  std::vector<std::string> tags;
  feature_tags_of(face, make_tag('G', 'S', 'U', 'B'), tags);
  feature_tags_of(face, make_tag('G', 'P', 'O', 'S'), tags);
  return tags;
}

std::vector<AxisInfo> read_axes(const sfnt::FontFace& face) {
  std::vector<AxisInfo> axes;
  auto fvar = table_of_size(face, make_tag('f', 'v', 'a', 'r'), 16);
  if (!fvar) return axes;
  // Records are stepped by the declared size, so records longer than 20 bytes still give their
  // first 20. A record that does not fit is skipped, and later ones are still tried.
  std::uint64_t array_at = be16(fvar->data() + 4);
  std::uint16_t count = be16(fvar->data() + 8);
  std::uint16_t size = be16(fvar->data() + 10);
  if (size < 20) return axes;  // records too short to hold tag, min, default and max
  for (std::uint32_t i = 0; i < count; ++i) {
    auto rec = sfnt::slice(*fvar, array_at + std::uint64_t(size) * i, 20);
    if (!rec) continue;
    const std::uint8_t* p = rec->data();
    axes.push_back({sfnt::tag_text(be32(p)), fixed_to_float(be32(p + 4)), fixed_to_float(be32(p + 8)),
                    fixed_to_float(be32(p + 12))});
  }
  return axes;
}

ParsedFace read_face(const sfnt::FontFace& face) {
  ParsedFace f;
  f.face_index = face.index();

  // Names.
  std::string family = font_localized_string(face, {16, 1});
  std::string style = font_localized_string(face, {17, 2});
  f.ps_name = font_localized_string(face, {6});
  // Built from the raw names before the defaults below are applied, with spaces removed: "Open
  // Sans" and "Bold" give "OpenSans-Bold", and two empty names give "-".
  if (f.ps_name.empty()) {
    f.ps_name = family + "-" + style;
    std::erase(f.ps_name, ' ');
  }
  f.family = family.empty() ? "Untitled" : std::move(family);
  f.style = style.empty() ? "Regular" : std::move(style);
  f.full_name = font_localized_string(face, {4});
  f.version = version_text(font_localized_string(face, {5}));
  f.designer = font_localized_string(face, {9});
  f.foundry = font_localized_string(face, {8});
  f.license = font_localized_string(face, {13});
  f.license_url = font_localized_string(face, {14});
  f.copyright = font_localized_string(face, {0});
  f.description = font_localized_string(face, {10});

  // Style attributes.
  auto os2 = table_of_size(face, make_tag('O', 'S', '/', '2'), 78);
  auto head = table_of_size(face, make_tag('h', 'e', 'a', 'd'), 54);
  if (os2) {
    f.weight = std::clamp<std::uint16_t>(be16(os2->data() + 4), 1, 1000);
    f.width = width_percent(be16(os2->data() + 6));
    std::uint16_t selection = be16(os2->data() + 62);
    f.italic = (selection & 0x0001) || (selection & 0x0200);
  } else if (head) {
    std::uint16_t mac_style = be16(head->data() + 44);
    f.weight = (mac_style & 1) ? 700 : 400;
    f.italic = mac_style & 2;
  }

  // Units per em and x-height.
  std::uint32_t upem = 1000;
  if (head) {
    // Zero would divide by zero below, so it becomes 1; without head the divisor stays 1000.
    upem = be16(head->data() + 18);
    if (upem == 0) upem = 1;
  }
  // Read only from table version 2 or later, and only when the table reaches byte 88; the value is
  // signed. Example: 500 with 1000 units per em gives 0.5.
  if (os2 && be16(os2->data()) >= 2 && os2->size() >= 88) {
    f.x_height = float(std::int16_t(be16(os2->data() + 86))) / float(upem);
  }

  // Colour, counts, features, axes.
  for (auto tag : {make_tag('C', 'O', 'L', 'R'), make_tag('C', 'B', 'D', 'T'), make_tag('s', 'b', 'i', 'x'),
                   make_tag('S', 'V', 'G', ' ')}) {
    if (face.has_table(tag)) {
      f.color = true;
      break;
    }
  }
  if (auto maxp = table_of_size(face, make_tag('m', 'a', 'x', 'p'), 6)) f.glyphs = be16(maxp->data() + 4);
  auto cmap = sfnt::CharMap::read(face);
  if (cmap) f.codepoints = std::uint32_t(std::min<std::uint64_t>(cmap->count(), UINT32_MAX));

  f.features = collect_feature_tags(face);
  std::sort(f.features.begin(), f.features.end());
  f.features.erase(std::unique(f.features.begin(), f.features.end()), f.features.end());
  f.axes = read_axes(face);

  f.classification = classify(face, cmap);

  // Scripts, independent of the classification.
  if (cmap) {
    for (const auto& row : kScriptTable) {
      // A symbol map is retried at 0xF000 plus the sample, only for samples up to 0xFF: 0x61
      // becomes 0xF061, while 0x03A9 is not retried.
      bool mapped = cmap->maps(row.sample) || (cmap->symbol() && row.sample <= 0xFF && cmap->maps(0xF000 + row.sample));
      if (mapped) f.scripts.emplace_back(row.name);
    }
  }
  return f;
}

std::expected<std::vector<ParsedFace>, std::string> read_faces(std::span<const std::uint8_t> data) {
  auto faces = sfnt::open_faces(data);
  if (!faces) return std::unexpected(faces.error());
  std::vector<ParsedFace> out;
  out.reserve(faces->size());
  for (const auto& face : *faces) out.push_back(read_face(face));
  return out;
}

std::expected<std::vector<ParsedFace>, std::string> read_faces(std::string_view data) {
  return read_faces(sfnt::as_bytes(data));
}

}  // namespace glyphbarn_lib::library
