/*
 * Parses JSON through the nlohmann SAX interface with checks the library lacks, and writes JSON
 * with its own printer. parse_strict and parse_strict_ordered run precheck, then feed the parser's
 * events to a builder that enforces depth and unique keys while assembling the tree;
 * parse_strict_events passes the same checked events to a caller's walker instead. The first
 * message a checker records is the one returned, and a false callback result stops the parse. On
 * output, write recurses over the tree, floating-point numbers go through shortest digits and one
 * fixed layout, and strings are escaped with ill-formed UTF-8 replaced by U+FFFD.
 */
#include "util/json.h"
#include "util/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <unordered_set>

#include <unicode/utf8.h>

#include "util/unicode.h"

namespace glyphbarn_lib::util::json {
namespace {

// "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> the message,
// valid UTF-8 and short (the parser quotes the token it stopped in).
std::string parse_error_text(const nlohmann::detail::exception& e) {
  std::string_view what = e.what();
  // The prefix is removed only when the text starts with the library's tag and holds "] ", so a
  // message of any other shape passes whole.
  if (auto close = what.find("] "); what.starts_with("[json.exception") && close != what.npos)
    what.remove_prefix(close + 2);
  std::string text = unicode::to_valid_utf8(what);
  if (text.size() > 300) {
    std::size_t cut = 300;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    // The ellipsis marks a message that was shortened.
    text += "\u2026";
  }
  return text;
}

// Builds the document from the parser's events, enforcing what the parser itself does not:
// a nesting limit and unique keys. The parser is iterative, so depth is bounded only here.
template <typename BasicJson>
class StrictBuilder {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  // The builder keeps references to root and options, so both must outlive the parse.
  StrictBuilder(BasicJson& root, const ParseOptions& options) : root_(root), options_(options) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) {
    // The key set is pushed only after the object opened, so keys_ and stack_ grow and shrink
    // together; end_object pops both.
    if (!open(BasicJson::object())) return false;
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) {
    // A duplicate is caught when its key arrives, before its value is parsed; with the option off
    // the set is still kept but never consulted.
    if (options_.reject_duplicate_keys && !keys_.back().insert(k).second) return fail("duplicate key " + quoted(k));
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(BasicJson::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(parse_error_text(e));
  }

  const std::string& error() const { return error_; }

 private:
  static std::string quoted(const std::string& s) {
    return BasicJson(s).dump(-1, ' ', false, BasicJson::error_handler_t::replace);
  }

  bool fail(std::string text) {
    // Only the first message is kept, so the error returned names the cause that stopped the
    // parse.
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  // Places a value at the current position; returns its address.
  template <typename V>
  BasicJson* place(V&& v) {
    // With no container open the value is the whole document: a top-level scalar, or the outermost
    // object or array.
    if (stack_.empty()) {
      root_ = BasicJson(std::forward<V>(v));
      return &root_;
    }
    BasicJson& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(BasicJson(std::forward<V>(v)));
      // The address of the element just appended, so a container placed here is filled in place by
      // later events.
      return &parent.back();
    }
    auto& slot = parent[pending_key_];  // unique unless duplicates are allowed: then the last wins
    slot = BasicJson(std::forward<V>(v));
    return &slot;
  }

  template <typename V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }

  bool open(BasicJson container) {
    // Depth counts open containers: with max_depth 2, [[1]] parses and [[[1]]] fails at the third
    // bracket.
    if (static_cast<int>(stack_.size()) >= options_.max_depth)
      return fail("nesting deeper than " + std::to_string(options_.max_depth) + " levels");
    // The container is placed first and its address in the tree pushed after, so the values that
    // follow go into it.
    stack_.push_back(place(std::move(container)));
    return true;
  }

  BasicJson& root_;
  const ParseOptions& options_;
  std::vector<BasicJson*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  string_t pending_key_;
  std::string error_;
};

// What the parser itself lets through: a byte-order mark, and a NUL byte, which it takes for
// the end of the input (so "{}\0junk" would pass); JSON has no place for a raw NUL anywhere.
std::expected<void, std::string> precheck(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before the JSON text");
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("NUL byte at offset " + std::to_string(nul));
  return {};
}

// Forwards the parser's events to a StrictEvents walker under the builder's checks.
class StrictForwarder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictForwarder(StrictEvents& events, const ParseOptions& options) : events_(events), options_(options) {}

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(number_integer_t) { return scalar(); }
  bool number_unsigned(number_unsigned_t) { return scalar(); }
  bool number_float(number_float_t, const string_t&) { return scalar(); }
  bool string(string_t& v) {
    // Strings pass their text to the walker; every other scalar passes a null pointer, so the
    // walker learns only that a value came.
    events_.value(&v);
    return true;
  }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) {
    if (!deeper()) return false;
    // Key sets exist only when duplicates are refused, and end_object pops one under the same
    // condition, so the two stay paired.
    if (options_.reject_duplicate_keys) keys_.emplace_back();
    events_.start_object();
    return true;
  }
  bool key(string_t& k) {
    if (options_.reject_duplicate_keys && !keys_.back().insert(k).second)
      return fail("duplicate key " + Json(k).dump(-1, ' ', false, Json::error_handler_t::replace));
    events_.key(k);
    return true;
  }
  bool end_object() {
    if (options_.reject_duplicate_keys) keys_.pop_back();
    // depth_ counts open containers the way the builder's stack size does, so both forms refuse
    // the same depth.
    --depth_;
    events_.end_object();
    return true;
  }
  bool start_array(std::size_t) {
    if (!deeper()) return false;
    events_.start_array();
    return true;
  }
  bool end_array() {
    --depth_;
    events_.end_array();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(parse_error_text(e));
  }
  const std::string& error() const { return error_; }

 private:
  bool scalar() {
    events_.value(nullptr);
    return true;
  }
  bool deeper() {
    if (depth_ >= options_.max_depth)
      return fail("nesting deeper than " + std::to_string(options_.max_depth) + " levels");
    ++depth_;
    return true;
  }
  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }
  StrictEvents& events_;
  const ParseOptions& options_;
  int depth_ = 0;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string error_;
};

template <typename BasicJson>
std::expected<BasicJson, std::string> parse_with(std::string_view text, const ParseOptions& options) {
  // The byte-order mark and NUL checks run before the parser sees any byte.
  if (auto checked = precheck(text); !checked) return std::unexpected(checked.error());
  BasicJson root;
  StrictBuilder<BasicJson> builder(root, options);
  bool ok = false;
  try {
    // strict makes the parser refuse anything after the first complete value, and comments are not
    // accepted.
    ok = BasicJson::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    // An exception thrown during the parse becomes the error text instead of leaving this
    // function.
    return std::unexpected(std::string(e.what()));
  }
  // A false result with no recorded message still gives an error text.
  if (!ok) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return root;
}

std::string invalid_type(const Json& v, std::string_view expected) {
  // For a string value "x" and an expected integer this reads: invalid type: string "x", expected
  // an integer.
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// Decimal digits and exponent of the shortest text that reads back as `value`:
// value = 0.digits * 10^point (digits without leading zeros).
struct ShortestDigits {
  std::string digits;
  int point = 0;
  bool negative = false;
};

template <typename Float>
ShortestDigits shortest_digits(Float value) {
  char buf[64];
  // Scientific to_chars without a precision writes the shortest digits that read back to the same
  // value: 0.1 gives "1e-01".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, ec == std::errc{} ? static_cast<std::size_t>(end - buf) : 0);
  ShortestDigits out;
  if (s.starts_with('-')) {
    out.negative = true;
    s.remove_prefix(1);
  }
  auto e = s.find('e');
  std::string_view mantissa = s.substr(0, e);
  int exponent = 0;
  // An explicit '+' on the exponent is skipped before from_chars, which accepts only a leading
  // '-'.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
  for (char c : mantissa)
    if (c != '.') out.digits.push_back(c);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  // Scientific form puts one digit before the point; shifting to 0.digits adds one: 1.5e+02 gives
  // digits "15", point 3, i.e. 0.15 × 10^3 = 150.
  out.point = exponent + 1;
  return out;
}

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text, ParseOptions options) {
  return parse_with<Json>(text, options);
}

std::expected<OJson, std::string> parse_strict_ordered(std::string_view text, ParseOptions options) {
  return parse_with<OJson>(text, options);
}

std::expected<void, std::string> parse_strict_events(std::string_view text, StrictEvents& events,
                                                     ParseOptions options) {
  if (auto checked = precheck(text); !checked) return checked;
  StrictForwarder forwarder(events, options);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &forwarder, nlohmann::json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(forwarder.error().empty() ? std::string("invalid JSON") : forwarder.error());
  return {};
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + dump(v) + "`";
    case Json::value_t::number_float:
      return "floating point `" + dump(v) + "`";
    case Json::value_t::string:
      return "string " + dump(v);
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::binary:
      return "binary";
    case Json::value_t::discarded:
      return "nothing";
  }
  return "value";
}

std::expected<std::int64_t, std::string> read_i64(const Json& v) {
  // The library counts unsigned values as integers too, so they are excluded here and
  // range-checked below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Up to 9223372036854775807 fits; 2^63 and above are refused with the value in the message.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return std::unexpected("invalid value: " + describe(v) + ", expected a 64-bit signed integer");
  }
  // A fraction or an exponent is a floating-point number even when its value is whole (3.0, 1e2);
  // integers beyond 64 bits arrive as floating point too.
  return std::unexpected(invalid_type(v, "an integer"));
}

std::expected<bool, std::string> read_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected(invalid_type(v, "a boolean"));
}

std::expected<std::string, std::string> read_string(const Json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>();
  return std::unexpected(invalid_type(v, "a string"));
}

std::expected<std::vector<std::string>, std::string> read_string_list(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a list of strings"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // The first element that is not a string ends the read, its own type named in the message.
    if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
    out.push_back(item.get_ref<const std::string&>());
  }
  return out;
}

std::expected<double, std::string> read_number(const Json& v) {
  if (v.is_number_float()) return v.get<double>();
  // Integers beyond 2^53 become the nearest double, not always the same integer.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  return std::unexpected(invalid_type(v, "a number"));
}

namespace {

// Lays out decimal digits the way every number with a fraction or exponent is written:
// plain below 1e15 and from 1e-4 up ("100.0", "0.1", "0.0001"), else one exponent form
// ("1e+20", "1.5e-07"). ".0" only on a whole number written without exponent.
void append_float_layout(const ShortestDigits& d, std::string& out) {
  const int k = static_cast<int>(d.digits.size());
  const int n = d.point;
  constexpr int kMinExp = -4, kMaxExp = 15;
  if (d.negative) out += '-';
  // Zero prints as "0.0", and negative zero as "-0.0" through the sign added above.
  if (d.digits == "0") {
    out += "0.0";
  } else if (k <= n && n <= kMaxExp) {
    out += d.digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMaxExp) {
    out.append(d.digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(n));
  } else if (kMinExp < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += d.digits;
  } else {
    out += d.digits[0];
    if (k > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    // The exponent is point − 1, written with a sign and at least two digits: digits "15" with
    // point -6 gives "1.5e-07", digits "1" with point 21 gives "1e+20".
    int e = n - 1;
    out += e < 0 ? "e-" : "e+";
    int a = e < 0 ? -e : e;
    if (a < 10) out += '0';
    out += std::to_string(a);
  }
}

// A double in its shortest round-trip digits (exact, unlike the library's own printer, which
// now and then writes 17 digits where fewer read back the same).
void append_double(double value, std::string& out) {
  if (!std::isfinite(value)) {
    // JSON has no text for NaN or infinity, so they are written as null.
    out += "null";
    return;
  }
  append_float_layout(shortest_digits(value), out);
}

void append_escaped(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t len = s.size();
  std::size_t i = 0;
  while (i < len) {
    std::uint8_t b = p[i];
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (b < 0x20) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    // One UTF-8 sequence; an invalid one (its longest well-formed start) becomes U+FFFD.
    const std::int32_t end = static_cast<std::int32_t>(std::min<std::size_t>(len, i + 4));
    std::int32_t at = static_cast<std::int32_t>(i);
    UChar32 c;
    U8_NEXT(p, at, end, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s, i, static_cast<std::size_t>(at) - i);
    // U8_NEXT always moves at least one byte, so the loop ends on any input.
    i = static_cast<std::size_t>(at);
  }
  out += '"';
}

template <typename BasicJson>
void write(const BasicJson& v, int indent, int level, std::string& out) {
  auto newline = [&](int lvl) {
    out += '\n';
    // Indent times level spaces after the line break: indent 2 at level 3 gives six spaces.
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(lvl), ' ');
  };
  switch (v.type()) {
    case BasicJson::value_t::null:
      out += "null";
      return;
    case BasicJson::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case BasicJson::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return;
    case BasicJson::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      return;
    case BasicJson::value_t::number_float:
      append_double(v.template get<double>(), out);
      return;
    case BasicJson::value_t::string:
      append_escaped(v.template get_ref<const std::string&>(), out);
      return;
    case BasicJson::value_t::array: {
      // Empty containers print as [] or {} even when indenting, with no line break inside.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        // A negative indent means compact output: no line breaks, and ':' without a following
        // space.
        if (indent >= 0) newline(level + 1);
        write(item, indent, level + 1, out);
      }
      if (indent >= 0) newline(level);
      out += ']';
      return;
    }
    case BasicJson::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      // Members come out in the object's own iteration order, so each tree type keeps its order in
      // the text.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline(level + 1);
        append_escaped(it.key(), out);
        out += indent >= 0 ? ": " : ":";
        write(it.value(), indent, level + 1, out);
      }
      if (indent >= 0) newline(level);
      out += '}';
      return;
    }
    default:
      // The remaining kinds, binary and discarded, fall back to the library's compact dump with
      // invalid UTF-8 replaced.
      out += v.dump(-1, ' ', false, BasicJson::error_handler_t::replace);
      return;
  }
}

}  // namespace

void append_string(std::string_view s, std::string& out) { append_escaped(s, out); }

std::string dump(const Json& v, int indent) {
  std::string out;
  write(v, indent, 0, out);
  return out;
}
// The same printer serves both tree types; only their object types differ.
std::string dump(const OJson& v, int indent) {
  std::string out;
  write(v, indent, 0, out);
  return out;
}

// The float's shortest digits become the double they denote; the writer prints a double's
// shortest digits, which for such a double are the float's digits again, so the JSON text is
// the float's shortest text (a test walks the float range to keep this so).
Json f32(float value) {
  // A non-finite float becomes JSON null, as the writer does for doubles.
  if (!std::isfinite(value)) return nullptr;
  char buf[64];
  // Scientific form: the plain form would write every integer digit (35007912, not 3.500791e+07).
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific);
  *end = '\0';
  // strtod turns the float's shortest digits into the nearest double: 0.1f gives the double 0.1,
  // not the float's exact binary value widened.
  return Json(std::strtod(buf, nullptr));
}

std::string f32_text(float value) {
  if (!std::isfinite(value)) return "null";
  std::string out;
  // The float's own shortest digits in the same layout as doubles, without building a Json value.
  append_float_layout(shortest_digits(value), out);
  return out;
}

std::expected<std::vector<std::optional<Json>>, std::string> record_fields(
    const Json& v, const std::vector<std::string_view>& fields) {
  // One slot per field, left empty when the input has no value for it.
  std::vector<std::optional<Json>> out(fields.size());
  if (v.is_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Members are looked up by field name; members with other names are ignored.
      auto it = v.find(std::string(fields[i]));
      if (it != v.end()) out[i] = *it;
    }
    return out;
  }
  if (v.is_array()) {
    // An array fills fields by position: with fields a, b, c, the array [1,2] sets a and b and
    // leaves c empty, while four elements are refused.
    if (v.size() > fields.size())
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected at most " +
                             std::to_string(fields.size()) + " elements");
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i];
    return out;
  }
  // Any value that is neither object nor array is refused with its own type named.
  return std::unexpected(invalid_type(v, "a record"));
}

// Both public string writers use one escaper, so strings written inline match those the printer
// writes.
void append_string_literal(std::string_view s, std::string& out) { append_escaped(s, out); }

}  // namespace glyphbarn_lib::util::json
