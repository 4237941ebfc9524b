#pragma once
// Turning one face's font data into a web font: the embedding permission test, the sfnt
// header check before subsetting, the subsetter (HarfBuzz) and the WOFF2 encoder.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphbarn_lib::kit {

// Whether face `index` of the data (a font or a collection) opens and its OS/2 table (at least
// 78 bytes) has fsType & 0x000F == 2: restricted licence embedding and no other permission.
// A face that cannot be opened is not judged (false).
bool embedding_restricted(std::string_view data, std::uint32_t index);

// Nothing when the data begins with an sfnt header (version 0x00010000, "OTTO" or "true") whose
// table directory lies within the data; otherwise the fault in a few words.
std::optional<std::string> sfnt_header_fault(std::string_view data);

// The OpenType layout features a subset keeps (everything else a text needs to shape the kept
// characters in the common scripts).
extern const char* const kKeptLayoutFeatures[67];

// Cuts a single sfnt font down to the glyphs of `code_points` (closed over composites and
// layout substitutions), keeping hinting, every table and script, the features above, and no
// name records. The error describes the failure in a few words.
std::expected<std::string, std::string> subset_font(std::string_view font,
                                                    const std::vector<std::uint32_t>& code_points);

// While one lives, what its thread writes to standard error through the C library's checked
// fprintf is dropped: the WOFF2 encoder's report line. Its end restores the thread's state on
// every way out of the scope, an exception included, so no later write of the thread is lost.
class EncoderReportQuiet {
 public:
  EncoderReportQuiet();
  ~EncoderReportQuiet();
  EncoderReportQuiet(const EncoderReportQuiet&) = delete;
  EncoderReportQuiet& operator=(const EncoderReportQuiet&) = delete;

 private:
  bool was_;
};

// WOFF2 of a single sfnt font: no extended metadata, Brotli quality 11, glyph transforms
// allowed; nothing when the encoder refuses the font.
std::optional<std::string> encode_woff2(std::string_view font);

}  // namespace glyphbarn_lib::kit
