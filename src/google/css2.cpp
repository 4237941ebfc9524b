/*
 * Builds and reads the Google Fonts /css2 exchange. Variant keys become (italic, weight) pairs,
 * and css2_axis_spec turns those pairs into the axis text. css2_url form-encodes that text with
 * the family and any preview text into a query. parse_css2_faces scans the returned style sheet
 * line by line, carrying the last weight and style seen into each src address. No state is kept
 * between calls.
 */
#include "google/css2.h"

#include <algorithm>

#include "webfonts/catalog_text.h"

namespace glyphbarn_lib::google {
namespace {

// Only these six ASCII bytes count as space; other Unicode spaces are kept.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<AxisPair> variant_axis_pairs(const std::vector<std::string>& keys) {
  std::vector<AxisPair> pairs;
  for (std::string_view key : keys) {
    // The flag comes from the last character, and then every trailing 'i' is removed. So "400ii"
    // reads as (1, 400), and "i" leaves an empty weight text for parse_u32_text.
    const bool italic = key.ends_with('i');
    while (key.ends_with('i')) key.remove_suffix(1);
    auto weight = webfonts::parse_u32_text(key);
    if (!weight) continue;
    pairs.push_back(AxisPair{italic ? 1u : 0u, *weight});
  }
  return pairs;
}

std::string css2_axis_spec(const std::vector<std::string>& keys) {
  auto pairs = variant_axis_pairs(keys);
  // Upright pairs come first, then italic ones, each group by weight. std::unique needs equal
  // pairs adjacent, which this order gives: "300", "300i", "300" becomes "ital,wght@0,300;1,300".
  std::sort(pairs.begin(), pairs.end(), [](const AxisPair& a, const AxisPair& b) {
    return a.italic != b.italic ? a.italic < b.italic : a.weight < b.weight;
  });
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::string out = "ital,wght@";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ';';
    out += std::to_string(pairs[i].italic) + "," + std::to_string(pairs[i].weight);
  }
  return out;
}

// "Open Sans:ital,wght@0,400" becomes "Open+Sans%3Aital%2Cwght%400%2C400". Each byte above 0x7F is
// escaped separately, so UTF-8 text is escaped byte by byte.
std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string css2_url(std::string_view family, std::string_view axis_spec, std::string_view text) {
  std::string url(kCss2Url);
  url += "?family=";
  // Family and axis text are joined before encoding, so the ":" is escaped too, as %3A.
  url += form_encode(std::string(family) + ":" + std::string(axis_spec));
  if (!text.empty()) {
    url += "&text=";
    url += form_encode(text);
  }
  return url;
}

std::vector<FaceFile> parse_css2_faces(std::string_view css, std::string_view family) {
  std::string stem;
  for (char c : family)
    if (c != ' ') stem += c;
  std::vector<FaceFile> files;
  // These defaults hold until the sheet sets them, and they carry across blocks.
  std::uint32_t weight = 400;
  bool italic = false;
  while (!css.empty()) {
    const auto end = css.find('\n');
    std::string_view line = css.substr(0, end);
    // The last line may lack a newline; css then becomes empty and the loop ends after that line.
    css = end == std::string_view::npos ? std::string_view() : css.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.starts_with("font-weight:")) {
      // The substr skips the 12 bytes of the prefix, so "font-weight: 700;" gives "700" once
      // trimmed and stripped of ";".
      std::string_view rest = trim(line.substr(12));
      while (rest.ends_with(';')) rest.remove_suffix(1);
      weight = webfonts::parse_u32_text(rest).value_or(400);
    } else if (line.starts_with("font-style:")) {
      // Any "italic" in the value sets the flag, and any value without it, such as "normal",
      // clears it.
      italic = line.substr(11).find("italic") != std::string_view::npos;
    } else if (line.starts_with("src: url(")) {
      std::string_view rest = line.substr(9);
      std::string_view url = rest.substr(0, rest.find(')'));
      // A quoted address begins with a quote, so it never matches the host prefix and is skipped.
      if (!url.starts_with(kStaticRoot)) continue;
      // An address repeated in a later block is taken once, under the name built in the first
      // block.
      if (std::any_of(files.begin(), files.end(), [&](const FaceFile& f) { return f.url == url; })) continue;
      files.push_back(FaceFile{stem + "-" + std::to_string(weight) + (italic ? "i" : "") + ".ttf", std::string(url)});
    }
  }
  return files;
}

}  // namespace glyphbarn_lib::google
