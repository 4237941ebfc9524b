// The strict record reader: declared vs undeclared members, unsigned integers, null, nesting,
// strings, and error texts that name record, member, line and column.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/json_reader.h"

namespace {

using glyphbarn_lib::util::json::Reader;
using glyphbarn_lib::util::json::RecordSpec;

// The position of each name here is the index the record callback receives: 0 is name, 1 is count,
// 2 is tags.
constexpr std::array<std::string_view, 3> kMembers = {"name", "count", "tags"};
// Bit i of the mask stands for kMembers[i]; with only bit 0 set, a Thing without count or tags
// still reads, as the test below with only name and tags shows.
constexpr RecordSpec kThing{"Thing", kMembers, 0b001};  // name required

struct Thing {
  std::string name;
  std::uint32_t count = 0;
  std::vector<std::string> tags;
  // Set only when tags arrives as JSON null, since an empty tags vector alone could not tell null
  // apart from an absent member or [].
  bool tags_null = false;
};

// Reads one Thing (tags may be null) followed by nothing but white space; the error text or "".
std::string read_thing(std::string_view text, Thing* out = nullptr) {
  Reader r(text);
  Thing t;
  // The callback runs once for each declared member met, with its index into kMembers; undeclared
  // members are skipped by the reader without reaching it, and returning false ends the read with
  // the reader's error.
  bool ok = r.record(kThing, [&](std::size_t m) {
    switch (m) {
      case 0:
        return r.string(t.name);
      case 1:
        return r.u32(t.count);
      default:
        // The assignment yields true, so a null tags counts as read; only when the value is not
        // null is it read as a list of strings.
        if (r.null()) return t.tags_null = true;
        return r.string_list(t.tags);
    }
  }) && r.finish();
  // Written even when the read failed, so a caller may see the members read before the error.
  if (out) *out = t;
  // An empty text is how success is reported, which is why every passing case compares against "".
  return ok ? "" : r.error();
}

TEST(JsonReader, RecordsTakeDeclaredMembersOnceAndSkipTheRest) {
  Thing t;
  // Both undeclared "x" members, one of them nested, are skipped without a duplicate error; only
  // declared members must appear once.
  EXPECT_EQ(read_thing(R"({"x": {"deep": [1, {"a": null}]}, "name": "A", "x": 2, "count": 7, "tags": ["p", "q"]})", &t),
            "");
  EXPECT_EQ(t.name, "A");
  EXPECT_EQ(t.count, 7u);
  EXPECT_EQ(t.tags, (std::vector<std::string>{"p", "q"}));

  // Column 3 is the second "name" key: it opens the second line after two spaces.
  EXPECT_EQ(read_thing("{\"name\": \"A\",\n  \"name\": \"B\"}"), "Thing: duplicate member `name` at line 2 column 3");
  // Column 12 is the closing brace of {"count": 1}, where the record ends without its required
  // member.
  EXPECT_EQ(read_thing(R"({"count": 1})"), "Thing: missing member `name` at line 1 column 12");
  EXPECT_EQ(read_thing(R"({"name": "A", "tags": null})", &t), "");
  EXPECT_TRUE(t.tags_null);
}

TEST(JsonReader, TypeErrorsNameRecordMemberLineAndColumn) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"name": null})", "Thing.name: invalid type: null, expected a string at line 1 column 10"},
      {R"({"name": 3})", "Thing.name: invalid type: number `3`, expected a string at line 1 column 10"},
      {R"({"name": "a", "tags": [null]})", "Thing.tags: invalid type: null, expected a string at line 1 column 24"},
      {R"({"name": "a", "tags": "x"})", "Thing.tags: invalid type: a string, expected a list at line 1 column 23"},
      {"[]", "invalid type: a list, expected an object (Thing) at line 1 column 1"},
      {"{\"name\": \"a\"} x", "trailing characters at line 1 column 15"},
      {"{\"name\": \"a\"", "Thing: expected `,` or `}` at line 1 column 13"},
      {"\xEF\xBB\xBF{\"name\": \"a\"}",
       "invalid type: an unexpected character, expected an object (Thing) at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_thing(c.text), c.error);
  }
  // The length 14 keeps the NUL in the text; it follows the 13 characters of the record, is not
  // white space, and so is reported at column 14.
  EXPECT_EQ(read_thing(std::string_view("{\"name\": \"a\"}\0", 14)), "trailing characters at line 1 column 14");
}

TEST(JsonReader, UnsignedIntegersAreDigitsOnly) {
  struct Case {
    const char* value;
    bool ok;
    std::uint32_t expected;
  } cases[] = {
      {"0", true, 0},           {"4294967295", true, 4294967295u},
      {"4294967296", false, 0}, {"99999999999", false, 0},
      {"-1", false, 0},         {"-0", false, 0},
      {"1.0", false, 0},        {"1.5", false, 0},
      {"1e2", false, 0},        {"01", false, 0},
      {"+1", false, 0},         {"\"7\"", false, 0},
      {"null", false, 0},       {"true", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Thing t;
    // The count value always starts at column 24: the prefix before it is 23 characters long.
    std::string error = read_thing(std::string(R"({"name": "a", "count": )") + c.value + "}", &t);
    if (c.ok) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(t.count, c.expected);
    } else {
      // Either prefix is accepted because some refusals come from the unsigned reader and others
      // from the record's own syntax.
      EXPECT_TRUE(error.starts_with("Thing.count: ") || error.starts_with("Thing: ")) << error;
    }
  }
  // The error quotes the number exactly as written, so -1 and 1.0 appear unchanged.
  EXPECT_EQ(read_thing(R"({"name": "a", "count": -1})"),
            "Thing.count: invalid value: number `-1`, expected an unsigned 32-bit integer at line 1 column 24");
  EXPECT_EQ(read_thing(R"({"name": "a", "count": 1.0})"),
            "Thing.count: invalid value: number `1.0`, expected an unsigned 32-bit integer at line 1 column 24");
}

TEST(JsonReader, NestingOf127LevelsPassesAnd128Fails) {
  auto nested = [](int depth) {
    // depth - 1 arrays inside the record make depth levels in all; nested(127) is the record plus
    // 126 arrays.
    return R"({"name": "a", "extra": )" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  // The record itself is the first level.
  EXPECT_EQ(read_thing(nested(127)), "");
  std::string error = read_thing(nested(128));
  EXPECT_TRUE(error.starts_with("Thing: nesting deeper than 127 levels at line 1 column ")) << error;
  // Without a record the outermost array is the first level, so 127 arrays pass and the 128th
  // bracket, at column 128, fails.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  Reader top(deep);
  EXPECT_TRUE(top.skip() && top.finish()) << top.error();
  const std::string deeper = std::string(128, '[') + std::string(128, ']');
  Reader over(deeper);
  EXPECT_FALSE(over.skip());
  EXPECT_EQ(over.error(), "nesting deeper than 127 levels at line 1 column 128");
}

TEST(JsonReader, FreeFormObjectsMayRepeatNames) {
  Reader r(R"({"400": {}, "700i": 1, "400": [null]})");
  std::vector<std::string> names;
  // Every key is reported in order, repeats included, and the values are skipped rather than read.
  ASSERT_TRUE(r.object_keys([&](std::string&& n) { names.push_back(std::move(n)); }) && r.finish()) << r.error();
  EXPECT_EQ(names, (std::vector<std::string>{"400", "700i", "400"}));
}

TEST(JsonReader, Strings) {
  struct Case {
    std::string text;
    bool ok;
    std::string value;
  } cases[] = {
      {R"("plain")", true, "plain"},
      {R"("\u00e9\n\"\\\/\t")", true, "\xC3\xA9\n\"\\/\t"},
      {R"("\ud83d\ude00")", true, "\xF0\x9F\x98\x80"},
      {"\"caf\xC3\xA9\"", true, "caf\xC3\xA9"},
      {R"("\ud83d")", false, ""},
      {R"("\ude00")", false, ""},
      {R"("\x")", false, ""},
      {"\"tab\there\"", false, ""},
      {"\"\xC3\"", false, ""},
      {"\"\xED\xA0\x80\"", false, ""},  // an encoded surrogate
      {"\"\xC0\xAF\"", false, ""},      // an overlong form
      {"\"open", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Reader r(c.text);
    std::string v;
    bool ok = r.string(v) && r.finish();
    EXPECT_EQ(ok, c.ok) << r.error();
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
    // Each text is read twice, once into a string and once skipped, so skip must accept and refuse
    // exactly what string does.
    Reader skip(c.text);
    EXPECT_EQ(skip.skip() && skip.finish(), c.ok) << "skipping checks the same";
  }
}

TEST(JsonReader, ColumnsCountCharactersFromTheStart) {
  // "é" is one column; the error is on the third line.
  EXPECT_EQ(read_thing("{\"x\": \"\xC3\xA9\xC3\xA9\",\n\n \"name\": 1}"),
            "Thing.name: invalid type: number `1`, expected a string at line 3 column 10");
}

}  // namespace
