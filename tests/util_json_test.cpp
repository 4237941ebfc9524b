/*
 * Checks the strict JSON layer: parse_strict builds a Json tree, parse_strict_ordered an OJson
 * that keeps key order, and parse_strict_events reports the same parse as callbacks, all three
 * refusing the same texts with the same error. Refusals cover a byte-order mark, anything after
 * the value, duplicate keys, invalid UTF-8 and surrogates, and more than 127 nested containers.
 * Typed readers turn tree values into booleans, strings, string lists, numbers, 64-bit integers
 * and record fields, each with a fixed error text. dump replaces invalid UTF-8 instead of
 * throwing, and f32_text prints the shortest text that reads back as the same float.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "util/json.h"
#include "util/unicode.h"

namespace j = glyphbarn_lib::util::json;

namespace {

// Wraps inner in depth copies of open and close; nested(2, "[", "]", "1") gives "[[1]]".
std::string nested(int depth, const std::string& open, const std::string& close, const std::string& inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

}  // namespace

TEST(ParseStrict, AcceptsAndRefuses) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":1,"b":[true,null,"x"]})", true},
      {" \t\r\n{}\n ", true},     // white space around the value is fine
      {"\xEF\xBB\xBF{}", false},  // byte-order mark
      {" \xEF\xBB\xBF{}", false},
      {"{} x", false},  // anything after the value
      {"{}{}", false},
      {"1 2", false},
      {R"({"a":1,"a":2})", false},  // duplicate key
      {R"({"a":{"b":1,"b":1}})", false},
      {R"([{"a":1},{"a":2}])", true},  // same key in sibling objects
      {"\"\xFF\"", false},             // invalid UTF-8 inside a string
      {"\"\xC0\xAF\"", false},         // overlong
      {"\"\xED\xA0\x80\"", false},     // encoded surrogate
      {R"("\ud800")", false},          // lone surrogate escape
      {"\"\xE2\x80\xA6\"", true},
      {"1e400", false},  // overflows a double
      {"", false},
      {"[1,]", false},
      {"// c\n{}", false},  // comments are not JSON
      {"NaN", false},
  };
  // Both tree forms must accept and refuse the same texts.
  for (const auto& c : cases) {
    auto r = j::parse_strict(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text << " -> " << (r ? j::dump(*r) : r.error());
    // A refusal must always come with some error text.
    if (!c.ok && !r) {
      EXPECT_FALSE(r.error().empty());
    }
    auto o = j::parse_strict_ordered(c.text);
    EXPECT_EQ(o.has_value(), c.ok) << c.text;
  }
}

TEST(ParseStrict, EmbeddedNulAfterValueIsRefused) {
  // The sizes count the NUL so it really lies inside the text instead of ending the C string
  // early.
  for (std::string text :
       {std::string("{}\0", 3), std::string("{}\0x", 4), std::string("[1\0]", 5), std::string("\"a\0\"", 4)})
    EXPECT_FALSE(j::parse_strict(text)) << text.size();
}

TEST(ParseStrict, ErrorTextIsShortValidUtf8) {
  // The parser quotes the token it stopped in; a long string with a bad byte at its end must
  // not end up whole (or invalid) in the error text.
  auto r = j::parse_strict("\"" + std::string(100000, 'a') + "\xFF\"");
  ASSERT_FALSE(r);
  // The error stays within 310 bytes although the token it stopped in runs past 100,000.
  EXPECT_LE(r.error().size(), 310u);
  EXPECT_NE(r.error().find("UTF-8"), std::string::npos) << r.error();
  EXPECT_TRUE(glyphbarn_lib::util::unicode::is_valid_utf8(r.error()));
}

TEST(ParseStrict, DepthLimit) {
  struct Case {
    int depth;
    bool ok;
  };
  const Case cases[] = {{1, true}, {127, true}, {128, false}, {5000, false}};
  for (const auto& c : cases) {
    auto arrays = j::parse_strict(nested(c.depth, "[", "]", ""));
    EXPECT_EQ(arrays.has_value(), c.ok) << "arrays " << c.depth;
    auto objects = j::parse_strict(nested(c.depth, "{\"k\":", "}", "1"));
    EXPECT_EQ(objects.has_value(), c.ok) << "objects " << c.depth;
    // Each [{"k": pair opens two containers and depth % 2 adds one more array, so depth 127 gives
    // 63 pairs plus one array, 127 containers.
    auto mixed = j::parse_strict_ordered(nested(c.depth / 2, "[{\"k\":", "}]", nested(c.depth % 2, "[", "]", "")));
    EXPECT_EQ(mixed.has_value(), c.ok) << "mixed " << c.depth;
  }
  // A scalar inside 127 containers is still fine; the limit counts containers only.
  EXPECT_TRUE(j::parse_strict(nested(127, "[", "]", "1")));
  auto r = j::parse_strict(nested(128, "[", "]", ""));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("127"), std::string::npos) << r.error();
}

TEST(ParseStrict, DuplicateKeysByOption) {
  const std::string text = R"({"a":1,"a":2})";
  auto refused = j::parse_strict(text);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("\"a\""), std::string::npos) << refused.error();
  j::ParseOptions lenient;
  lenient.reject_duplicate_keys = false;
  auto kept = j::parse_strict(text, lenient);
  ASSERT_TRUE(kept);
  // With duplicates allowed, the later value replaces the earlier one.
  EXPECT_EQ(j::dump(*kept), R"({"a":2})");
}

TEST(ParseStrict, OrderedKeepsDeclarationOrder) {
  auto o = j::parse_strict_ordered(R"({"z":1,"a":{"y":2,"b":3},"m":[1,{"q":1,"c":2}]})");
  ASSERT_TRUE(o);
  EXPECT_EQ(j::dump(*o), R"({"z":1,"a":{"y":2,"b":3},"m":[1,{"q":1,"c":2}]})");
  auto p = j::parse_strict(R"({"z":1,"a":2})");
  ASSERT_TRUE(p);
  // A plain Json tree prints its keys sorted, so "a" comes before "z" whatever order the text
  // used.
  EXPECT_EQ(j::dump(*p), R"({"a":2,"z":1})");
}

TEST(ReadI64, IntegerFormAndRangeOnly) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"1", 1},
      {"-0", 0},
      {"-42", -42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},  // 2^63
      {"18446744073709551615", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"1.0", std::nullopt},
      {"3.0", std::nullopt},
      {"3.5", std::nullopt},
      {"1e2", std::nullopt},
      {"\"3\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = j::parse_strict(c.text);
    // Every text here is valid JSON; only read_i64 decides the outcome, taking "-0" as 0 but
    // refusing "1.0" although its value is whole.
    ASSERT_TRUE(v) << c.text;
    auto r = j::read_i64(*v);
    if (c.value) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.value) << c.text;
    } else {
      EXPECT_FALSE(r) << c.text << " read as " << *r;
    }
  }
  EXPECT_EQ(j::read_i64(*j::parse_strict("1.0")).error(), "invalid type: floating point `1.0`, expected an integer");
  EXPECT_EQ(j::read_i64(*j::parse_strict("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected a 64-bit signed integer");
}

TEST(TypedReaders, TypesAndErrorTexts) {
  // Dereferences without a check, so only valid JSON may be passed.
  auto v = [](const char* text) { return *j::parse_strict(text); };
  EXPECT_EQ(*j::read_bool(v("true")), true);
  EXPECT_EQ(j::read_bool(v("\"x\"")).error(), "invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(j::read_bool(v("1")).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(*j::read_string(v("\"a\\u00e9\"")), "a\xC3\xA9");
  EXPECT_EQ(j::read_string(v("null")).error(), "invalid type: null, expected a string");
  EXPECT_EQ(*j::read_string_list(v(R"(["a","b"])")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(j::read_string_list(v("[]"))->empty());
  EXPECT_EQ(j::read_string_list(v(R"(["a",2])")).error(), "invalid type: integer `2`, expected a string");
  EXPECT_EQ(j::read_string_list(v(R"({"a":1})")).error(), "invalid type: object, expected a list of strings");
  EXPECT_EQ(*j::read_number(v("2")), 2.0);
  EXPECT_EQ(*j::read_number(v("-2")), -2.0);
  EXPECT_EQ(*j::read_number(v("62.5")), 62.5);
  // Values above the signed 64-bit range still read as a double, here 2^64 - 1.
  EXPECT_EQ(*j::read_number(v("18446744073709551615")), 18446744073709551615.0);
  EXPECT_EQ(j::read_number(v("[]")).error(), "invalid type: array, expected a number");
}

TEST(Dump, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split so that the b is not taken into the \xFF hex escape.
  j::Json v = {{"name", std::string("a\xFF"
                                    "b")}};
  EXPECT_EQ(j::dump(v),
            "{\"name\":\"a\xEF\xBF\xBD"
            "b\"}");
  j::OJson o;
  o["z"] = std::string("\xC3");
  o["a"] = 1;
  // OJson keeps insertion order, so "z" stays before "a".
  EXPECT_EQ(j::dump(o), "{\"z\":\"\xEF\xBF\xBD\",\"a\":1}");
  // The second argument indents each level by that many spaces.
  EXPECT_EQ(j::dump(j::Json::array({1, 2}), 2), "[\n  1,\n  2\n]");
}

TEST(F32, ShortestTexts) {
  struct Case {
    float value;
    const char* text;
  };
  // Whole values get ".0"; 1e14 is still printed in full while 1e15 switches to an exponent with a
  // sign and at least two digits; NaN and both infinities become null.
  const Case cases[] = {
      {100.0f, "100.0"},
      {0.1f, "0.1"},
      {1e20f, "1e+20"},
      {0.5f, "0.5"},
      {1.0f, "1.0"},
      {-2.5f, "-2.5"},
      {0.0f, "0.0"},
      {62.5f, "62.5"},
      {1.1f, "1.1"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-7f, "1e-07"},
      {1.5e-5f, "1.5e-05"},
      {0.0001f, "0.0001"},
      {1e14f, "100000000000000.0"},
      {1e15f, "1e+15"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(j::f32_text(c.value), c.text) << c.value;
    EXPECT_EQ(j::dump(j::f32(c.value)), c.text) << c.value;
  }
  // f32 turns NaN into a JSON null value, not only into the text "null".
  EXPECT_TRUE(j::f32(std::numeric_limits<float>::quiet_NaN()).is_null());
  // Inside a record the same text appears.
  j::OJson rec;
  rec["score"] = j::f32(0.1f);
  EXPECT_EQ(j::dump(rec), R"({"score":0.1})");
}

// The writer prints the double made from the float's shortest digits; f32_text lays those
// digits out itself. Both must agree, and the text must read back as the same float, across
// the whole range of floats.
TEST(F32, WriterAndTextAgreeAndRoundTrip) {
  // Steps through the 32-bit patterns in strides of 65521, about 65,552 samples, each tried with
  // the sign bit clear and set.
  for (std::uint64_t bits = 0; bits < (1ull << 32); bits += 65521) {
    for (std::uint32_t sign : {0u, 0x80000000u}) {
      float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits) | sign);
      std::string text = j::f32_text(f);
      ASSERT_EQ(j::dump(j::f32(f)), text) << std::hex << bits;
      // NaN and infinities are only checked to print the same as the writer, since they do not
      // read back.
      if (!std::isfinite(f)) continue;
      // strtof giving back the same float shows the printed digits are enough to identify it.
      ASSERT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
      auto back = j::parse_strict(text);
      ASSERT_TRUE(back) << text;
      // The same text must also survive the strict parser and read_number as a double narrowed
      // back to float.
      ASSERT_EQ(static_cast<float>(*j::read_number(*back)), f) << text;
    }
  }
}

TEST(RecordFields, ObjectAndArrayForms) {
  const std::vector<std::string_view> fields = {"tag", "min", "max"};
  auto v = [](const char* text) { return *j::parse_strict(text); };

  // The object form picks fields by name, ignores "extra", and leaves the missing "min" empty.
  auto obj = j::record_fields(v(R"({"max":9,"extra":true,"tag":"wght"})"), fields);
  ASSERT_TRUE(obj);
  ASSERT_EQ(obj->size(), 3u);
  EXPECT_EQ((*obj)[0], j::Json("wght"));
  EXPECT_FALSE((*obj)[1].has_value());
  EXPECT_EQ((*obj)[2], j::Json(9));

  // The array form fills fields by position; a short array leaves the remaining fields empty, and
  // an empty one is accepted.
  auto arr = j::record_fields(v(R"(["wght",1])"), fields);
  ASSERT_TRUE(arr);
  EXPECT_EQ((*arr)[0], j::Json("wght"));
  EXPECT_EQ((*arr)[1], j::Json(1));
  EXPECT_FALSE((*arr)[2].has_value());

  EXPECT_TRUE(j::record_fields(v("[]"), fields));
  // Four elements against three field names is refused with the counts in the text.
  auto too_long = j::record_fields(v(R"(["a",1,2,3])"), fields);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "invalid length 4, expected at most 3 elements");
  EXPECT_EQ(j::record_fields(v("\"x\""), fields).error(), "invalid type: string \"x\", expected a record");
}

// The event pass reads exactly what parse_strict reads, under the same checks.
TEST(JsonEvents, SameChecksAsTheTreeReader) {
  struct Count final : glyphbarn_lib::util::json::StrictEvents {
    int strings = 0, keys = 0, objects = 0, arrays = 0, others = 0;
    // Only string values arrive with their text; numbers, booleans and null come with a null
    // pointer.
    void value(const std::string* t) override { t ? ++strings : ++others; }
    void key(const std::string&) override { ++keys; }
    void start_object() override { ++objects; }
    void end_object() override {}
    void start_array() override { ++arrays; }
    void end_array() override {}
  };
  const std::vector<std::string> texts = {R"({"a":[1,"x",{"b":null}],"c":true})",
                                          R"({"a":1,"a":2})",
                                          "[1] 2",
                                          "\xEF\xBB\xBF[]",
                                          std::string("[]\0x", 4),
                                          std::string(128, '[') + std::string(128, ']'),
                                          std::string(127, '[') + std::string(127, ']'),
                                          "\"\xFF\"",
                                          "[1,]"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    Count count;
    auto events = glyphbarn_lib::util::json::parse_strict_events(text, count);
    auto tree = glyphbarn_lib::util::json::parse_strict(text);
    EXPECT_EQ(events.has_value(), tree.has_value());
    if (!tree) {
      // Refusals must carry exactly the tree parser's error text.
      EXPECT_EQ(events.error(), tree.error());
    }
  }
  Count count;
  ASSERT_TRUE(glyphbarn_lib::util::json::parse_strict_events(R"({"a":[1,"x",{"b":null}],"c":true})", count));
  // For this text the strings are "x"; the keys a, b and c; the objects the outer one and
  // {"b":null}; the one array; and the others 1, null and true.
  EXPECT_EQ(count.strings, 1);
  EXPECT_EQ(count.keys, 3);
  EXPECT_EQ(count.objects, 2);
  EXPECT_EQ(count.arrays, 1);
  EXPECT_EQ(count.others, 3);
  // Duplicate keys are accepted once the option turns their refusal off.
  EXPECT_TRUE(
      glyphbarn_lib::util::json::parse_strict_events(R"({"a":1,"a":2})", count, {.reject_duplicate_keys = false}));
}
