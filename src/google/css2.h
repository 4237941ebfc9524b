#pragma once
// The Google Fonts style-sheet interface (/css2): the axis text that asks for a set of styles,
// the form-encoded query, and the reading of the answer into font file names and addresses.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glyphbarn_lib::google {

inline constexpr std::string_view kCss2Url = "https://fonts.googleapis.com/css2";
// Only font files on this host are taken from a style sheet.
inline constexpr std::string_view kStaticRoot = "https://fonts.gstatic.com/";

struct AxisPair {
  std::uint32_t italic = 0;  // 0 or 1
  std::uint32_t weight = 0;
  bool operator==(const AxisPair&) const = default;
};

// One pair per variant key whose weight reads ("700i" -> (1, 700)); keys without a readable
// weight ("i", "regular") are skipped, unlike the catalogue's variant reading.
std::vector<AxisPair> variant_axis_pairs(const std::vector<std::string>& keys);

// "ital,wght@" followed by the sorted, distinct pairs "italic,weight" joined with ";":
// 700i, 400, 400, i -> "ital,wght@0,400;1,700"; no usable key -> "ital,wght@".
std::string css2_axis_spec(const std::vector<std::string>& keys);

// An HTML form value: ASCII letters, digits and "*-._" stay, space becomes "+", every other
// byte %XX (upper-case hex).
std::string form_encode(std::string_view value);

// The style-sheet address for `family=<family>:<axis>` and, when `text` is not empty,
// `text=<text>`.
std::string css2_url(std::string_view family, std::string_view axis_spec, std::string_view text = {});

struct FaceFile {
  std::string name;  // "OpenSans-700i.ttf"
  std::string url;
  bool operator==(const FaceFile&) const = default;
};

// The font files of a style sheet, line by line: "font-weight:" sets the weight (400 when it
// does not read, e.g. a range), "font-style:" the italic flag (neither is reset between blocks),
// "src: url(" gives an address (up to the first ")", quotes kept) taken when it lies on the
// static host and is not taken yet. Files are named after `family` without spaces, the weight
// and "i" for italic.
std::vector<FaceFile> parse_css2_faces(std::string_view css, std::string_view family);

}  // namespace glyphbarn_lib::google
