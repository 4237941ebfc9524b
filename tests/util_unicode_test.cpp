#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <string>

#include "util/unicode.h"

namespace u = glyphbarn_lib::util::unicode;

namespace {

// Sets ICU's default locale for the test's duration; the helpers must not follow it.
class DefaultLocale {
 public:
  explicit DefaultLocale(const char* name) : saved_(icu::Locale::getDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name), status);
  }
  ~DefaultLocale() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved_, status);
  }

 private:
  icu::Locale saved_;
};

struct LowerCase {
  const char* in;
  const char* full;
  const char* per_char;
};

const LowerCase kLowerCases[] = {
    {"ABC def", "abc def", "abc def"},
    {"I", "i", "i"},
    {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", "\xCF\x83\xCE\xB1\xCF\x83"},  // ΣΑΣ: σας / σασ
    {"\xCE\xA3", "\xCF\x83", "\xCF\x83"},    // a lone Σ is no final sigma
    {"\xC4\xB0", "i\xCC\x87", "i\xCC\x87"},  // İ -> i + combining dot above
    {"\xC3\x9F", "\xC3\x9F", "\xC3\x9F"},    // ß stays ß when lower-cased
    {"STRA\xC3\x9F"
     "E",
     "stra\xC3\x9F"
     "e",
     "stra\xC3\x9F"
     "e"},
    {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // Été
    {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8"},     // Deseret, outside the BMP
    {"a\xFF"
     "B",
     "a\xEF\xBF\xBD"
     "b",
     "a\xEF\xBF\xBD"
     "b"},  // invalid byte replaced
    {"", "", ""},
};

}  // namespace

TEST(Lower, FullAndPerCharacter) {
  for (const auto& c : kLowerCases) {
    EXPECT_EQ(u::lower_full(c.in), c.full) << c.in;
    EXPECT_EQ(u::lower_per_char(c.in), c.per_char) << c.in;
  }
}

TEST(Lower, RootLocaleEvenWhenTheDefaultIsTurkish) {
  DefaultLocale tr("tr");
  ASSERT_STREQ(icu::Locale::getDefault().getLanguage(), "tr");
  for (const auto& c : kLowerCases) {
    EXPECT_EQ(u::lower_full(c.in), c.full) << c.in;
    EXPECT_EQ(u::lower_per_char(c.in), c.per_char) << c.in;
  }
  std::string out;
  u::append_lower_per_char(U'I', out);
  u::append_lower_per_char(U'\u0130', out);
  EXPECT_EQ(out, "ii\xCC\x87");
}

TEST(WhiteSpace, TrimAndTest) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r\v\fx\n", "x"},
      {"\xC2\xA0"
       "Name\xE3\x80\x80",
       "Name"},  // no-break space, ideographic space
      {"\xE2\x80\x83"
       "x\xC2\x85",
       "x"},  // em space, next line
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // zero width space is not White_Space
      {"   ", ""},
      {"", ""},
      {"\xFF a \xFF", "\xFF a \xFF"},  // invalid bytes are kept, not white space
  };
  for (const auto& c : cases) EXPECT_EQ(u::trim_white_space(c.in), c.out) << c.in;
  EXPECT_TRUE(u::is_white_space(U'\u2028'));
  EXPECT_FALSE(u::is_white_space(U'\uFEFF'));
}

TEST(Alnum, AlphabeticOrNumber) {
  struct Case {
    char32_t c;
    bool alnum;
  };
  const Case cases[] = {
      {U'a', true},      {U'Z', true},  {U'5', true},  {U'\u00E9', true},  // é
      {U'\u4E2D', true},                                                   // CJK ideograph
      {U'\u0663', true},                                                   // Arabic-Indic three (Nd)
      {U'\u2167', true},                                                   // Roman numeral eight (Nl)
      {U'\u00BD', true},                                                   // one half (No)
      {U'\u0345', true},  // combining ypogegrammeni: Alphabetic, though a mark
      {U'_', false},     {U' ', false}, {U'-', false}, {U'\u2026', false}, {U'\U0001F600', false},  // emoji
  };
  for (const auto& c : cases) EXPECT_EQ(u::is_alnum(c.c), c.alnum) << static_cast<std::uint32_t>(c.c);
}

TEST(Utf8, CountValidateRepair) {
  struct Case {
    std::string in;
    std::size_t scalars;
    bool valid;
    std::string repaired;
  };
  const Case cases[] = {
      {"abc", 3, true, "abc"},
      {"\xE2\x80\x93\xE2\x80\x93", 2, true, "\xE2\x80\x93\xE2\x80\x93"},
      {"\xF0\x9F\x98\x80", 1, true, "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       3, false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x80", 1, false, "\xEF\xBF\xBD"},                              // truncated sequence counts once
      {"\xED\xA0\x80", 3, false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC0\xAF", 2, false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"", 0, true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u::count_scalars(c.in), c.scalars) << c.in;
    EXPECT_EQ(u::is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(u::to_valid_utf8(c.in), c.repaired) << c.in;
  }
  std::string out;
  for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', char32_t{0xD800}, char32_t{0x110000}})
    u::append_utf8(c, out);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}
