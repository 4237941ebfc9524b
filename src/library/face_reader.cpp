/*
 * Holds a table of twelve script names, each paired with one code point, and the read_faces entry
 * points, which always fail with a "not a font" text; the string_view overload views the same
 * bytes as a span and forwards.
 */
#include "library/face_reader.h"

namespace glyphbarn_lib::library {

const ScriptSample kScriptTable[12] = {
    {"Latin", 0x0061},    {"Latin Extended", 0x0151}, {"Greek", 0x03A9},   {"Cyrillic", 0x0416},
    {"Arabic", 0x0628},   {"Hebrew", 0x05D0},         {"Devanagari", 0x0915}, {"Thai", 0x0E01},
    {"Chinese", 0x4E2D},  {"Japanese", 0x3042},       {"Korean", 0xD55C},  {"Vietnamese", 0x1EC7},
};

std::expected<std::vector<ParsedFace>, std::string> read_faces(std::span<const std::uint8_t>) {
  return std::unexpected(std::string("not a font: reader not available yet"));
}

std::expected<std::vector<ParsedFace>, std::string> read_faces(std::string_view data) {
  return read_faces(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace glyphbarn_lib::library
