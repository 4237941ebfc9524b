/*
 * Checks a small text notation for JSON payload shapes. shape::parse reads the notation into a
 * tree whose dump is JSON with a "type" key, and it can take a table of named shapes that it
 * expands in place. shape::mismatch checks a Json value against a parsed tree and returns nothing
 * on a match, or a message that starts with a path such as $, $[1] or $.position.y. The last test
 * runs every row of kEvents through name validation, unique lookup and parsing.
 */
#include <gtest/gtest.h>

#include "core/app_handle.h"
#include "core/events.h"
#include "core/payload_shape.h"
#include "util/json.h"

namespace shape = glyphbarn_lib::payload_shape;
using glyphbarn_lib::util::json::Json;

// Spaces around a kind are ignored (" int "). Parentheses group a union before [] applies, and
// repeated [] nests outward. Object fields keep their written order (b before a) rather than being
// sorted.
TEST(PayloadShape, ReadsTheNotationIntoItsTree) {
  struct Case {
    const char* text;
    const char* tree;
  };
  const Case cases[] = {
      {"null", R"({"type":"null"})"},
      {" int ", R"({"type":"int"})"},
      {"text[]", R"({"type":"list","of":{"type":"text"}})"},
      {"text[][]", R"({"type":"list","of":{"type":"list","of":{"type":"text"}}})"},
      {"text|null", R"({"type":"union","of":[{"type":"text"},{"type":"null"}]})"},
      {"(int|bool)[]", R"({"type":"list","of":{"type":"union","of":[{"type":"int"},{"type":"bool"}]}})"},
      {"[int, number]", R"({"type":"tuple","items":[{"type":"int"},{"type":"number"}]})"},
      {"'ready'|'error'",
       R"({"type":"union","of":[{"type":"literal","value":"ready"},{"type":"literal","value":"error"}]})"},
      {"{}", R"({"type":"object","fields":[]})"},
      {"{b: any, a: {x: int}}",
       R"({"type":"object","fields":[{"key":"b","shape":{"type":"any"}},)"
       R"({"key":"a","shape":{"type":"object","fields":[{"key":"x","shape":{"type":"int"}}]}}]})"},
  };
  // ASSERT stops at the first case that fails to read, so dump is never called on an error result.
  for (const auto& c : cases) {
    auto tree = shape::parse(c.text);
    ASSERT_TRUE(tree) << c.text << ": " << tree.error();
    EXPECT_EQ(tree->dump(), c.tree) << c.text;
  }
}

// Each message gives the offset and what was found there, or "the end". For example, in "int int"
// the kind ends at 3, the space is skipped, and offset 4 holds 'i' where the end was expected. An
// empty tuple "[]" fails at offset 1.
TEST(PayloadShape, RefusesWhatItCannotRead) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "expected null, text, int, number, bool, any, a 'literal', '{', '[' or '(' at offset 0, found the end"},
      {"string", "expected null, text, int, number, bool, any, a 'literal', '{', '[' or '(' at offset 0, found 's'"},
      {"int int", "expected the end at offset 4, found 'i'"},
      {"{a int}", "expected ':' at offset 3, found 'i'"},
      {"{a: int, a: text}", "expected a key not named before at offset 9, found 'a'"},
      {"{a: int", "expected ',' or '}' at offset 7, found the end"},
      {"[]", "at offset 1, found ']'"},
      {"int[", "expected ']' at offset 4, found the end"},
      {"'open", "expected a closing quote"},
      {"text|", "at offset 5, found the end"},
  };
  for (const auto& c : cases) {
    auto tree = shape::parse(c.text);
    ASSERT_FALSE(tree) << c.text;
    // Only a substring is compared, so "[]" and "text|" are checked just for their offset and
    // found part.
    EXPECT_NE(tree.error().find(c.error), std::string::npos) << c.text << ": " << tree.error();
  }
  // One hundred nested tuple brackets around int are refused.
  std::string deep(100, '[');
  EXPECT_FALSE(shape::parse(deep + "int" + std::string(100, ']')));
}

// A name stands for the tree of its shape, wherever it is used; one that is not given, or that
// is used inside itself, is refused.
TEST(PayloadShape, ReadsNamedShapesInPlace) {
  // Line refers to Point twice, and Loop refers to itself through a union with null.
  const shape::NamedShape names[] = {
      {"Point", "{x: int, y: int}"},
      {"Line", "[Point, Point]"},
      {"Loop", "{next: Loop|null}"},
  };
  // Names are expanded where used, so the dump repeats Point's object tree in both tuple items.
  auto tree = shape::parse("Line[]|null", names);
  ASSERT_TRUE(tree) << tree.error();
  const std::string point = R"({"type":"object","fields":[{"key":"x","shape":{"type":"int"}},)"
                            R"({"key":"y","shape":{"type":"int"}}]})";
  EXPECT_EQ(tree->dump(), R"({"type":"union","of":[{"type":"list","of":{"type":"tuple","items":[)" + point + "," +
                              point + R"(]}},{"type":"null"}]})");

  // The misspelled name is reported at offset 4, the start of the name, not at its end.
  auto unknown = shape::parse("{a: Pointe}", names);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("expected a kind or a shape's name at offset 4, found 'P'"), std::string::npos)
      << unknown.error();
  // Without a names table, any name is refused.
  EXPECT_FALSE(shape::parse("Point")) << "no names given";
  // A shape that uses itself is refused with a message mentioning "a shallower shape", so it
  // cannot expand forever.
  auto loop = shape::parse("Loop", names);
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().find("a shallower shape"), std::string::npos) << loop.error();
}

// The message must begin with the given prefix (find == 0). An int refuses 3.5, and a bool refuses
// 0. A tuple needs exactly its item count. Literals compare case-sensitively ("Ready" fails). An
// object needs every key and refuses keys it does not name.
TEST(PayloadShape, MatchesPayloadsAndNamesWhereOneDiffers) {
  struct Case {
    const char* shape;
    const char* value;
    const char* why;
  };  // why "": matches
  const Case cases[] = {
      {"null", "null", ""},
      {"null", "{}", "$: expected null, got"},
      {"int", "3", ""},
      {"int", "3.5", "$: expected int"},
      {"number", "3.5", ""},
      {"text", "\"a\"", ""},
      {"bool", "0", "$: expected bool"},
      {"any", "[1, {}]", ""},
      {"text[]", "[\"a\", \"b\"]", ""},
      {"text[]", "[\"a\", 2]", "$[1]: expected text"},
      {"[int, int]", "[1, 2]", ""},
      {"[int, int]", "[1, 2, 3]", "$: expected [int, int]"},
      {"text|null", "null", ""},
      {"text|null", "1", "$: expected text|null"},
      {"'ready'|'error'", "\"error\"", ""},
      {"'ready'|'error'", "\"Ready\"", "$: expected 'ready'|'error'"},
      {"{done: int, total: int}", R"({"done": 1, "total": 2})", ""},
      {"{done: int, total: int}", R"({"done": 1})", "$: key `total` missing"},
      {"{done: int, total: int}", R"({"done": 1, "total": 2, "extra": 0})",
       "$: key `extra` is not in {done: int, total: int}"},
      {"{position: {x: int, y: int}}", R"({"position": {"x": 1, "y": "2"}})", "$.position.y: expected int"},
      {"{paths: text[]}", R"([])", "$: expected {paths: text[]}, got"},
  };
  for (const auto& c : cases) {
    auto tree = shape::parse(c.shape);
    ASSERT_TRUE(tree) << c.shape;
    // An empty result means the value matches. Otherwise it holds the first difference found.
    auto why = shape::mismatch(*tree, Json::parse(c.value));
    if (std::string_view(c.why).empty()) {
      EXPECT_FALSE(why) << c.shape << " / " << c.value << ": " << why.value_or("");
    } else {
      ASSERT_TRUE(why) << c.shape << " / " << c.value;
      EXPECT_EQ(why->find(c.why), 0u) << c.shape << " / " << c.value << ": " << *why;
    }
  }
}

// For each declared event, the name must be valid, the row must be the one find_event returns, and
// its payload notation must parse.
TEST(Events, EveryDeclaredEventHasOneRowAndAShapeThatReads) {
  for (const auto& event : glyphbarn_lib::kEvents) {
    EXPECT_TRUE(glyphbarn_lib::is_valid_event_name(event.name)) << event.name;
    // find_event returns a pointer to a row; if it points elsewhere, an earlier row has the same
    // name.
    EXPECT_EQ(glyphbarn_lib::find_event(event.name), &event) << event.name << " is listed twice";
    auto tree = shape::parse(event.payload);
    EXPECT_TRUE(tree) << event.name << ": " << tree.error();
  }
  // Lookup is case-sensitive: a name differing only by one capital finds nothing.
  EXPECT_EQ(glyphbarn_lib::find_event("fonts://Changed"), nullptr);
}
