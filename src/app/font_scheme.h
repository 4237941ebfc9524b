#pragma once
// The `font` URI scheme: font://localhost/<face id> answers the face's font data; a face of a
// collection file is cut out and served as a font of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glyphbarn_lib::db {
class Db;
}

namespace glyphbarn_lib {

struct FontResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
};

inline constexpr std::uint64_t kFontSchemeLimit = 41'943'040;  // 40 MiB

// The face id of a request path: leading slashes removed, then an optional sign and decimal
// digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_face_id(std::string_view path);

// 200 with the data and three headers, or 404 with an empty body and no headers.
FontResponse handle_font_request(db::Db& db, std::string_view path);

}  // namespace glyphbarn_lib
