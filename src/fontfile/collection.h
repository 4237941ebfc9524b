#pragma once
// Cuts one face out of a font collection ("ttcf") as a standalone single-face sfnt file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glyphbarn_lib::kit {

// The face's header, table directory and tables (each padded to 4 bytes), or nothing when the
// data is not a font the reader accepts, the index is past the last face, or a table record
// points beyond the end of the data. A single font accepts index 0.
std::optional<std::string> extract_collection_face(std::string_view data, std::uint32_t index);

}  // namespace glyphbarn_lib::kit
