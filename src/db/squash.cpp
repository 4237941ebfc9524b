// The SQL function squash(x): the normalised form of a font name, for document-font lookups.
#include "util/squash.h"
#include "db/db.h"
#include "util/unicode.h"

namespace glyphbarn_lib::db {

namespace {

void squash_sql(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_text(context, "", 0, SQLITE_STATIC);
    return;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  int n = sqlite3_value_bytes(argv[0]);
  std::string_view text(p ? p : "", p ? static_cast<std::size_t>(n) : 0);
  // Short ASCII names, nearly every stored name: no allocation, no tables (the lookup of a
  // document's fonts calls this twice per face).
  if (text.size() <= 256) {
    char buffer[256];
    std::size_t used = 0;
    bool ascii = true;
    for (unsigned char b : text) {
      if (b >= 0x80) {
        ascii = false;
        break;
      }
      if (b >= 'A' && b <= 'Z')
        buffer[used++] = static_cast<char>(b - 'A' + 'a');
      else if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))
        buffer[used++] = static_cast<char>(b);
    }
    if (ascii) {
      sqlite3_result_text(context, buffer, static_cast<int>(used), SQLITE_TRANSIENT);
      return;
    }
  }
  if (!util::unicode::is_valid_utf8(text)) {
    sqlite3_result_text(context, "", 0, SQLITE_STATIC);
    return;
  }
  std::string out = util::squash_text(text);
  if (out.size() >= 2147483647u) {
    sqlite3_result_error_toobig(context);
    return;
  }
  // SQLite reports its own too-big error when the text exceeds the connection's length limit.
  sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

std::expected<void, std::string> Db::register_squash() {
  return with([](Connection& c) -> std::expected<void, std::string> {
    int rc = sqlite3_create_function_v2(c.raw(), "squash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, squash_sql,
                                        nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(sql_error_text(c.last_error()));
    return {};
  });
}

}  // namespace glyphbarn_lib::db
