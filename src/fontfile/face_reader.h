#pragma once
// Reads the faces of one font file (a single sfnt font or a collection) from its bytes: names,
// style attributes, counts, scripts, OpenType features, variation axes and a category.
// A pure function of the bytes: no file access, no shared state; safe from any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fontfile/sfnt.h"
#include "fontfile/sfnt_name.h"

namespace glyphbarn_lib::library {

struct AxisInfo {
  std::string tag;  // four-character axis tag (non-printable bytes as "{0xNN}")
  float min = 0;
  float default_value = 0;  // the axis default ("default" is a C++ keyword)
  float max = 0;
  bool operator==(const AxisInfo&) const = default;
};

struct ParsedFace {
  std::string family;
  std::string style;
  std::string full_name;
  std::string ps_name;
  std::string version;
  std::string designer;
  std::string foundry;
  std::string license;
  std::string license_url;
  std::string copyright;
  std::string description;
  std::vector<std::string> scripts;   // names from the script table, in table order
  std::vector<AxisInfo> axes;         // fvar order; empty for a static face
  std::vector<std::string> features;  // sorted, without duplicates
  std::string classification;         // "Sans Serif", "Serif", "Slab Serif", "Monospace",
                                      // "Script", "Display", "Symbol" or "Icon"
  std::uint32_t face_index = 0;
  std::uint32_t glyphs = 0;
  std::uint32_t codepoints = 0;
  float x_height = 0;
  std::uint16_t weight = 400;
  std::uint16_t width = 100;
  bool italic = false;
  bool color = false;
};

// One face per readable face of the file, in file order, never empty; or the error text
// "not a font: <reason>" or "empty font collection".
std::expected<std::vector<ParsedFace>, std::string> read_faces(std::span<const std::uint8_t> data);
std::expected<std::vector<ParsedFace>, std::string> read_faces(std::string_view data);

// The name lookup used for every name field (see sfnt_name.h).
using sfnt::font_localized_string;

// The tags of every feature record of the GSUB feature list followed by those of GPOS, as text
// (non-printable bytes as "{0xNN}"), unsorted and with repetitions. A list whose records do not
// fit contributes nothing.
std::vector<std::string> collect_feature_tags(const sfnt::FontFace& face);

// The variation axes of the fvar table in table order; unreadable records are left out.
std::vector<AxisInfo> read_axes(const sfnt::FontFace& face);

// A version text without its leading "Version " prefixes (each exact occurrence at the start).
std::string version_text(std::string_view raw);

// The face reading of one opened face (face_index is the face's index in its file).
ParsedFace read_face(const sfnt::FontFace& face);

// The script table (name, sample code point), in table order.
struct ScriptSample {
  std::string_view name;
  char32_t sample;
};
extern const ScriptSample kScriptTable[12];

}  // namespace glyphbarn_lib::library
