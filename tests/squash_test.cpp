// The name normaliser and the SQL function built on it.
#include "util/squash.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "support/test_app.h"
#include "util/unicode.h"

namespace db = glyphbarn_lib::db;

TEST(Squash, SqlFunctionOverEveryArgumentType) {
  gbtest::TempDir dir;
  auto d = db::Db::open(dir.path() / "library.db").value();
  ASSERT_TRUE(d->register_squash().has_value());
  struct Case {
    const char* expr;
    const char* expected;
  } cases[] = {
      {"'Font Name-Bold 2'", "fontnamebold2"},
      {"'Straße 5'", "straße5"},
      {"'ΣΑΣ'", "σασ"},                   // mapped per character: no final sigma
      {"'İ'", "i\xCC\x87"},               // U+0130 -> "i" + U+0307
      {"'e' || char(769) || 'x'", "ex"},  // a combining acute accent is dropped
      {"'Ⅻ ²'", "ⅻ²"},                    // Nl and No are kept
      {"''", ""},
      {"NULL", ""},
      {"42", ""},
      {"1.5", ""},
      {"x'41'", ""},
      {"CAST(x'ff41' AS TEXT)", ""},  // not valid UTF-8
  };
  d->with([&](db::Connection& c) {
    for (const auto& k : cases) {
      auto st = c.prepare(std::string("SELECT squash(") + k.expr + "), typeof(squash(" + k.expr + "))");
      ASSERT_TRUE(st.has_value()) << k.expr << ": " << st.error().message;
      ASSERT_TRUE(st->step().value());
      EXPECT_EQ(st->column_text(0), k.expected) << k.expr;
      EXPECT_EQ(st->column_text(1), "text") << k.expr;
    }
  });
}

TEST(Squash, Text) {
  EXPECT_EQ(glyphbarn_lib::util::squash_text("Helvetica Neue-Bold"), "helveticaneuebold");
  EXPECT_EQ(glyphbarn_lib::util::squash_text("Source Sans 3"), "sourcesans3");
  EXPECT_EQ(glyphbarn_lib::util::squash_text("-- ** --"), "");
}

// The ASCII shortcut gives what the Unicode tables give, for every ASCII character alone and
// beside non-ASCII text.
TEST(Squash, AsciiAgreesWithTheTables) {
  for (char32_t c = 0; c < 0x80; ++c) {
    std::string expected;
    if (glyphbarn_lib::util::unicode::is_alnum(c)) glyphbarn_lib::util::unicode::append_lower_per_char(c, expected);
    std::string text(1, static_cast<char>(c));
    EXPECT_EQ(glyphbarn_lib::util::squash_text(text), expected) << static_cast<int>(c);
    EXPECT_EQ(glyphbarn_lib::util::squash_text("\xC3\x89" + text + "\xC3\x89"), "\xC3\xA9" + expected + "\xC3\xA9")
        << static_cast<int>(c);
  }
}
