/*
 * Parses the payload-shape notation into a JSON tree of typed nodes, and checks JSON values
 * against such a tree. The Reader walks the text once with a single offset and builds nodes of
 * type kind, literal, list, tuple, object or union. A name given by the caller is expanded by
 * reading its own text with a fresh Reader one level deeper. mismatch walks the tree and the value
 * together and returns the first difference as a path-prefixed text, or none when the value fits;
 * text_of turns a tree back into notation for those texts.
 */
#include "core/payload_shape.h"
#include "util/json.h"

#include <array>
#include <cctype>

namespace glyphbarn_lib::payload_shape {

using util::json::Json;
using util::json::OJson;

namespace {

// A word is tested against these kind words before any caller-given name, so a name spelled like a
// kind is never looked up.
constexpr std::array<std::string_view, 6> kKinds = {"null", "text", "int", "number", "bool", "any"};
// Limits the nesting of parentheses, tuple items, object fields and name expansions, so a
// self-referring name or a deeply nested text ends in an error rather than unbounded recursion.
constexpr int kMaxDepth = 32;

// Keys, kinds and names are runs of letters, digits and underscores; any other character ends the
// word.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

OJson node(std::string_view type) {
  OJson n = OJson::object();
  n["type"] = type;
  return n;
}

// Recursive descent over:
//   shape   := alt ('|' alt)*
//   alt     := primary ('[' ']')*
//   primary := kind | name | 'literal' | '{' [key ':' shape (',' key ':' shape)*] '}'
//            | '[' shape (',' shape)* ']' | '(' shape ')'
class Reader {
 public:
  Reader(std::string_view text, std::span<const NamedShape> names) : text_(text), names_(names) {}

  // Reads one shape, then requires that nothing but spaces remains. For example, "int x" fails at
  // offset 4, expecting the end and finding 'x'.
  std::expected<OJson, std::string> whole(int depth = 0) {
    auto shape = read_shape(depth);
    if (!shape) return shape;
    skip_space();
    if (at_ < text_.size()) return fail("the end");
    return shape;
  }

 private:
  // The text quotes the whole shape, the expected token and the offset of the first unread
  // character; past the end it reports "the end".
  std::unexpected<std::string> fail(std::string_view expected) const {
    std::string found = at_ < text_.size() ? "'" + std::string(1, text_[at_]) + "'" : "the end";
    return std::unexpected("payload shape \"" + std::string(text_) + "\": expected " + std::string(expected) +
                           " at offset " + std::to_string(at_) + ", found " + found);
  }

  void skip_space() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  // Spaces are skipped before the comparison and stay consumed even when the character does not
  // match.
  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // Yields an empty string, with the offset left on the character, when the next non-space
  // character is not a word character.
  std::string word() {
    skip_space();
    std::size_t from = at_;
    while (at_ < text_.size() && is_word_char(text_[at_])) ++at_;
    return std::string(text_.substr(from, at_ - from));
  }

  std::expected<OJson, std::string> read_shape(int depth) {
    if (depth > kMaxDepth) return fail("a shallower shape");
    OJson alternatives = OJson::array();
    do {
      auto alt = read_alt(depth);
      if (!alt) return alt;
      alternatives.push_back(std::move(*alt));
    } while (take('|'));
    // A single alternative is returned bare, so a union node always holds at least two members.
    if (alternatives.size() == 1) return std::move(alternatives[0]);
    OJson u = node("union");
    u["of"] = std::move(alternatives);
    return u;
  }

  std::expected<OJson, std::string> read_alt(int depth) {
    auto shape = read_primary(depth);
    if (!shape) return shape;
    // Each trailing "[]" wraps what was read so far, and this suffix binds tighter than '|'. So
    // "text[][]" is a list of lists of text, while "int|text[]" is int or a list of text.
    while (take('[')) {
      if (!take(']')) return fail("']'");
      OJson list = node("list");
      list["of"] = std::move(*shape);
      shape = std::move(list);
    }
    return shape;
  }

  std::expected<OJson, std::string> read_primary(int depth) {
    skip_space();
    if (take('(')) {
      auto inner = read_shape(depth + 1);
      if (!inner) return inner;
      if (!take(')')) return fail("')'");
      return inner;
    }
    // A literal runs to the next quote with no escapes, so it cannot contain a quote; any spaces
    // inside it are kept.
    if (take('\'')) {
      std::size_t end = text_.find('\'', at_);
      if (end == std::string_view::npos) return fail("a closing quote");
      OJson lit = node("literal");
      lit["value"] = std::string(text_.substr(at_, end - at_));
      at_ = end + 1;
      return lit;
    }
    if (take('{')) return read_object(depth);
    // A tuple needs at least one item: in "[]" the item reader meets ']' with an empty word and
    // fails.
    if (take('[')) {
      OJson items = OJson::array();
      do {
        auto item = read_shape(depth + 1);
        if (!item) return item;
        items.push_back(std::move(*item));
      } while (take(','));
      if (!take(']')) return fail("',' or ']'");
      OJson tuple = node("tuple");
      tuple["items"] = std::move(items);
      return tuple;
    }
    std::string kind = word();
    for (auto known : kKinds)
      if (kind == known) return node(kind);
    if (!kind.empty()) {
      // A name is read from its own text; the depth carries over, so a name used inside itself
      // ends at the depth limit.
      for (const auto& named : names_)
        if (named.name == kind) return Reader(named.shape, names_).whole(depth + 1);
      // The offset goes back to the start of the unknown word so the error points at it. With no
      // names given, control falls through to the error that lists only the kinds.
      at_ -= kind.size();
      if (!names_.empty()) return fail("a kind or a shape's name");
    }
    // Also reached when no word could be read at all, such as a stray ',' or ']'.
    return fail("null, text, int, number, bool, any, a 'literal', '{', '[' or '('");
  }

  // Fields are kept as an array of key and shape pairs, which preserves their written order.
  std::expected<OJson, std::string> read_object(int depth) {
    OJson fields = OJson::array();
    // "{}" is accepted as an object with no fields, and only an empty JSON object matches it.
    if (!take('}')) {
      do {
        std::string key = word();
        if (key.empty()) return fail("a key");
        for (const auto& f : fields)
          if (f["key"] == key) {
            // The offset goes back so the error points at the repeated key, not past it.
            at_ -= key.size();
            return fail("a key not named before");
          }
        if (!take(':')) return fail("':'");
        auto shape = read_shape(depth + 1);
        if (!shape) return shape;
        OJson field = OJson::object();
        field["key"] = key;
        field["shape"] = std::move(*shape);
        fields.push_back(std::move(field));
      } while (take(','));
      if (!take('}')) return fail("',' or '}'");
    }
    OJson object = node("object");
    object["fields"] = std::move(fields);
    return object;
  }

  std::string_view text_;
  std::span<const NamedShape> names_;
  std::size_t at_ = 0;
};

// The notation of a tree, for error texts.
std::string text_of(const OJson& tree) {
  // Kinds print as their type word. A list whose item is a union is parenthesised, e.g.
  // "(int|null)[]", so the text reads back as the same tree.
  const std::string type = tree.value("type", "");
  if (type == "literal") return "'" + tree["value"].get<std::string>() + "'";
  if (type == "list") {
    const auto& of = tree["of"];
    std::string inner = text_of(of);
    return of["type"] == "union" ? "(" + inner + ")[]" : inner + "[]";
  }
  if (type == "tuple" || type == "object" || type == "union") {
    const bool object = type == "object";
    std::string out = object ? "{" : type == "tuple" ? "[" : "";
    const auto& parts = tree[object ? "fields" : type == "tuple" ? "items" : "of"];
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += type == "union" ? "|" : ", ";
      out += object ? parts[i]["key"].get<std::string>() + ": " + text_of(parts[i]["shape"]) : text_of(parts[i]);
    }
    return out + (object ? "}" : type == "tuple" ? "]" : "");
  }
  return type;
}

// path locates the checked value from "$". For example, with "{position: {x: int}}" and x holding
// text, the error starts "$.position.x: expected int, got", followed by describe's account of the
// value.
std::optional<std::string> mismatch_at(const OJson& tree, const Json& value, const std::string& path) {
  const std::string type = tree.value("type", "");
  auto expected = [&]() -> std::optional<std::string> {
    return path + ": expected " + text_of(tree) + ", got " + util::json::describe(value);
  };
  if (type == "any") return std::nullopt;
  if (type == "null") return value.is_null() ? std::nullopt : expected();
  if (type == "text") return value.is_string() ? std::nullopt : expected();
  if (type == "int") return value.is_number_integer() ? std::nullopt : expected();
  if (type == "number") return value.is_number() ? std::nullopt : expected();
  if (type == "bool") return value.is_boolean() ? std::nullopt : expected();
  if (type == "literal")
    return value.is_string() && value.get<std::string>() == tree["value"].get<std::string>() ? std::nullopt
                                                                                             : expected();
  // The first alternative that fits ends the search. When none fits, the error names the whole
  // union rather than any one alternative's failure.
  if (type == "union") {
    for (const auto& alt : tree["of"])
      if (!mismatch_at(alt, value, path)) return std::nullopt;
    return expected();
  }
  if (type == "list") {
    if (!value.is_array()) return expected();
    // An empty array fits any list shape; the first failing item is reported with its index.
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto why = mismatch_at(tree["of"], value[i], path + "[" + std::to_string(i) + "]")) return why;
    return std::nullopt;
  }
  if (type == "tuple") {
    const auto& items = tree["items"];
    // The array's length must equal the number of items in the tuple.
    if (!value.is_array() || value.size() != items.size()) return expected();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (auto why = mismatch_at(items[i], value[i], path + "[" + std::to_string(i) + "]")) return why;
    return std::nullopt;
  }
  if (type == "object") {
    if (!value.is_object()) return expected();
    const auto& fields = tree["fields"];
    // Declared keys are checked first, so a missing or mistyped field is reported before any extra
    // key.
    for (const auto& field : fields) {
      const std::string key = field["key"].get<std::string>();
      auto it = value.find(key);
      if (it == value.end()) return path + ": key `" + key + "` missing";
      if (auto why = mismatch_at(field["shape"], *it, path + "." + key)) return why;
    }
    // Any key in the value that is not a declared field fails the match.
    for (const auto& [key, _] : value.items()) {
      bool declared = false;
      for (const auto& field : fields) declared = declared || field["key"] == key;
      if (!declared) return path + ": key `" + key + "` is not in " + text_of(tree);
    }
    return std::nullopt;
  }
  // A tree whose type is none of those handled above yields an error text rather than a match.
  return path + ": unknown shape type \"" + type + "\"";
}

}  // namespace

// Each use of a name re-reads that name's text, so a name used twice is parsed twice.
std::expected<OJson, std::string> parse(std::string_view text, std::span<const NamedShape> names) {
  return Reader(text, names).whole();
}

std::optional<std::string> mismatch(const OJson& tree, const Json& value) { return mismatch_at(tree, value, "$"); }

}  // namespace glyphbarn_lib::payload_shape
