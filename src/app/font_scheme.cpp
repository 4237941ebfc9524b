/*
 * Serves a face's bytes for a request path. The path's digits name a face row, the database gives
 * its file and face index, and a collection file has that face extracted before it is sent. Every
 * failure along the way returns the default response: 404, no headers, empty body.
 */
#include "app/font_scheme.h"

#include <charconv>

#include "db/db.h"
#include "fontfile/collection.h"
#include "util/files.h"

namespace glyphbarn_lib {

std::optional<std::int64_t> parse_face_id(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Example: "//-42" loses both slashes, sets negative and leaves "42", which parses as -42. The
  // paths "/+", "/" and "/4a" give nothing, and so does a value beyond the 64-bit range, since
  // from_chars then fails.
  bool negative = false;
  if (!path.empty() && (path.front() == '+' || path.front() == '-')) {
    negative = path.front() == '-';
    path.remove_prefix(1);
  }
  if (path.empty()) return std::nullopt;
  for (char c : path)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse with the sign so the most negative value still fits.
  std::string text = (negative ? "-" : "") + std::string(path);
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

FontResponse handle_font_request(db::Db& db, std::string_view path) {
  auto id = parse_face_id(path);
  if (!id) return {};
  auto location = db.face_location(*id);
  if (!location) return {};
  auto data = util::read_regular_file(location->first, kFontSchemeLimit);
  if (!data) return {};
  // Collection files start with the tag "ttcf"; the size test makes sure four bytes are there to
  // compare.
  if (data->size() > 3 && data->compare(0, 4, "ttcf") == 0) {
    auto face = kit::extract_collection_face(*data, location->second);
    if (!face) return {};
    *data = std::move(*face);
  }
  FontResponse response;
  response.status = 200;
  response.headers = {{"Content-Type", "application/octet-stream"},
                      {"Access-Control-Allow-Origin", "*"},
                      {"Cache-Control", "max-age=31536000, immutable"}};
  response.body = std::move(*data);
  return response;
}

}  // namespace glyphbarn_lib
