/*
 * A strict pull reader that walks JSON text with one cursor and hands typed values, lists and
 * records to the caller without building a document. The typed reads (string, u32, boolean, null,
 * skip) and the container helpers share the position `pos_`, the nesting count `depth_`, a stack
 * of record frames and a single error string. Containers are read in steps: an open call reports
 * whether any content follows, the caller reads a value, then a next call consumes `,` or the
 * closing bracket. The first failure is stored with the innermost record and member, line and
 * column; every later public read sees failed() and returns false at once.
 */
#include "util/json_reader.h"

#include <bit>

namespace glyphbarn_lib::util::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything that is not a hex digit, which hex4 treats as an invalid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, at
// most U+10FFFF) starting with a non-ASCII byte at s[i], or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  std::size_t n = 0;
  // The allowed range of the second byte, narrowed per lead byte: 0xE0 and 0xF0 raise `lo` to
  // refuse overlong forms, 0xED lowers `hi` to refuse surrogates U+D800..U+DFFF, and 0xF4 lowers
  // it to stop above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because every two-byte form they start would be overlong.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Checked before any continuation byte is read, so a sequence cut off by the end of the text is
  // refused rather than read past the end.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

Reader::Reader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

// ---- errors ----

bool Reader::fail_at(std::size_t offset, std::string_view what) {
  // Only the first error is kept. Returning false lets callers write `return fail_at(...)`.
  if (!error_.empty()) return false;
  std::size_t line = 1, column = 1;
  const std::size_t end = offset < text_.size() ? offset : text_.size();
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  // The innermost record frame prefixes its name, and the member being read if any, e.g.
  // "RawFamily.popularity: ".
  if (!frames_.empty()) {
    const Frame& f = frames_.back();
    error_ += f.spec->name;
    if (f.member >= 0) {
      error_ += '.';
      error_ += f.spec->members[static_cast<std::size_t>(f.member)];
    }
    error_ += ": ";
  }
  error_ += what;
  error_ += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return false;
}

// Describes the token by its first byte only, without checking it; a number is quoted up to 40
// characters, so "-1" becomes "number `-1`".
std::string Reader::found_at(std::size_t offset) const {
  if (offset >= text_.size()) return "the end of the text";
  switch (text_[offset]) {
    case '"':
      return "a string";
    case '[':
      return "a list";
    case '{':
      return "an object";
    case 't':
    case 'f':
      return "a boolean";
    case 'n':
      return "null";
    default:
      break;
  }
  if (text_[offset] == '-' || is_digit(text_[offset])) {
    std::size_t end = offset;
    while (end < text_.size() && end - offset < 40 &&
           (is_digit(text_[end]) || text_[end] == '-' || text_[end] == '+' || text_[end] == '.' || text_[end] == 'e' ||
            text_[end] == 'E'))
      ++end;
    return "number `" + std::string(text_.substr(offset, end - offset)) + "`";
  }
  return "an unexpected character";
}

bool Reader::type_error(std::size_t offset, std::string_view expected) {
  return fail_at(offset, "invalid type: " + found_at(offset) + ", expected " + std::string(expected));
}

// ---- tokens ----

void Reader::white_space() {
  // Only the four JSON white-space characters are skipped.
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
    ++pos_;
  }
}

// With max_depth_ 127, containers 1 to 127 deep enter, and the 128th finds depth_ == 127 and
// fails.
bool Reader::enter() {
  if (depth_ >= max_depth_) return fail_at(pos_, "nesting deeper than " + std::to_string(max_depth_) + " levels");
  ++depth_;
  return true;
}

bool Reader::read_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return fail_at(pos_, "expected a value");
  pos_ += word.size();
  return true;
}

// Unescaped bytes are copied in runs, from `run` to the next escape or the closing quote, rather
// than one at a time.
bool Reader::read_string_token(std::string* out) {
  const std::size_t start = pos_;
  ++pos_;  // the opening quote
  if (out) out->clear();
  std::size_t run = pos_;  // start of bytes not yet copied to out
  while (true) {
    if (pos_ >= text_.size()) return fail_at(start, "unterminated string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      if (out) out->append(text_, run, pos_ - run);
      ++pos_;
      return true;
    }
    // Raw control characters must be escaped inside JSON strings.
    if (c < 0x20) return fail_at(pos_, "control character in a string");
    if (c < 0x80) {
      if (c != '\\') {
        ++pos_;
        continue;
      }
      if (out) out->append(text_, run, pos_ - run);
      const std::size_t escape_at = pos_;
      // A backslash as the last byte is reported as an unterminated string at the opening quote.
      if (pos_ + 1 >= text_.size()) return fail_at(start, "unterminated string");
      const char e = text_[pos_ + 1];
      pos_ += 2;
      char simple = 0;
      switch (e) {
        case '"':
          simple = '"';
          break;
        case '\\':
          simple = '\\';
          break;
        case '/':
          simple = '/';
          break;
        case 'b':
          simple = '\b';
          break;
        case 'f':
          simple = '\f';
          break;
        case 'n':
          simple = '\n';
          break;
        case 'r':
          simple = '\r';
          break;
        case 't':
          simple = '\t';
          break;
        case 'u':
          break;
        default:
          return fail_at(escape_at, "invalid escape in a string");
      }
      if (simple) {
        if (out) *out += simple;
      } else {
        // Reads exactly four hex digits and advances pos_ only when all four are valid.
        auto hex4 = [&](std::uint32_t& v) {
          if (pos_ + 4 > text_.size()) return false;
          v = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
            if (h < 0) return false;
            v = v * 16 + static_cast<std::uint32_t>(h);
          }
          pos_ += 4;
          return true;
        };
        std::uint32_t cp = 0;
        if (!hex4(cp)) return fail_at(escape_at, "invalid \\u escape in a string");
        // A low surrogate with no high surrogate before it is refused.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(escape_at, "lone surrogate in a string");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (text_.substr(pos_, 2) != "\\u") return fail_at(escape_at, "lone surrogate in a string");
          pos_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail_at(escape_at, "lone surrogate in a string");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(cp, *out);
      }
      // Raw copying resumes after the escape.
      run = pos_;
      continue;
    }
    // Non-ASCII bytes are validated as a whole sequence here and copied later as part of the run.
    const std::size_t n = utf8_sequence(text_, pos_);
    if (n == 0) return fail_at(pos_, "invalid UTF-8 in a string");
    pos_ += n;
  }
}

// Follows the JSON number grammar: an optional minus, then 0 or a run of digits, then an optional
// fraction, then an optional exponent. The token is a view into the text, e.g. "-1.5e+3". A lone 0
// ends the integer part, so in "01" only "0" is read.
bool Reader::read_number_token(std::string_view& token) {
  const std::size_t start = pos_;
  std::size_t i = pos_;
  auto digits = [&] {
    std::size_t from = i;
    while (i < text_.size() && is_digit(text_[i])) ++i;
    return i > from;
  };
  if (i < text_.size() && text_[i] == '-') ++i;
  if (i < text_.size() && text_[i] == '0') {
    ++i;
  } else if (!digits()) {
    return fail_at(start, "invalid number");
  }
  if (i < text_.size() && text_[i] == '.') {
    ++i;
    if (!digits()) return fail_at(start, "invalid number");
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (!digits()) return fail_at(start, "invalid number");
  }
  token = text_.substr(start, i - start);
  pos_ = i;
  return true;
}

// Recursion depth stays bounded because open_list and open_object go through enter(). Member names
// are checked here but not compared, so repeated names are accepted.
bool Reader::skip_value() {
  white_space();
  if (at_end()) return fail_at(pos_, "expected a value");
  switch (text_[pos_]) {
    case '"':
      return read_string_token(nullptr);
    case 't':
      return read_literal("true");
    case 'f':
      return read_literal("false");
    case 'n':
      return read_literal("null");
    case '[': {
      bool more = false;
      if (!open_list(more)) return false;
      while (more) {
        if (!skip_value()) return false;
        if (!next_element(more)) return false;
      }
      return true;
    }
    case '{': {
      bool more = false;
      if (!open_object(more, nullptr)) return false;
      while (more) {
        white_space();
        if (at_end() || text_[pos_] != '"') return fail_at(pos_, "expected a member name");
        if (!read_string_token(nullptr)) return false;
        white_space();
        if (at_end() || text_[pos_] != ':') return fail_at(pos_, "expected `:`");
        ++pos_;
        if (!skip_value()) return false;
        if (!next_member(more)) return false;
      }
      return true;
    }
    default: {
      if (text_[pos_] == '-' || is_digit(text_[pos_])) {
        std::string_view token;
        return read_number_token(token);
      }
      return fail_at(pos_, "expected a value");
    }
  }
}

// ---- containers ----

bool Reader::open_list(bool& more) {
  if (failed()) return false;
  white_space();
  // Anything other than `[` is reported as a type mismatch naming what was found.
  if (at_end() || text_[pos_] != '[') return type_error(pos_, "a list");
  return enter_container(']', more);
}

bool Reader::next_element(bool& more) { return next_in_container(']', more); }

bool Reader::open_object(bool& more, const RecordSpec* spec) {
  if (failed()) return false;
  white_space();
  if (at_end() || text_[pos_] != '{')
    return type_error(pos_, spec ? "an object (" + std::string(spec->name) + ")" : std::string("an object"));
  return enter_container('}', more);
}

bool Reader::member_name(std::string& name) {
  white_space();
  if (at_end() || text_[pos_] != '"') return fail_at(pos_, "expected a member name");
  if (!read_string_token(&name)) return false;
  white_space();
  if (at_end() || text_[pos_] != ':') return fail_at(pos_, "expected `:`");
  ++pos_;
  return true;
}

// Looks the name up in declaration order; bit i of `seen` stands for members[i]. Undeclared names
// get index -1 and are not tracked, so they may repeat. scratch_ reuses one buffer for every name.
bool Reader::declared_member(const RecordSpec& spec, std::uint64_t& seen, int& index) {
  white_space();
  const std::size_t at = pos_;
  if (!member_name(scratch_)) return false;
  index = -1;
  for (std::size_t i = 0; i < spec.members.size(); ++i) {
    if (spec.members[i] == scratch_) {
      index = static_cast<int>(i);
      break;
    }
  }
  if (index >= 0) {
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) return fail_at(at, "duplicate member `" + scratch_ + "`");
    seen |= bit;
  }
  return true;
}

bool Reader::next_member(bool& more) { return next_in_container('}', more); }

// Past the opening bracket (at pos_): one level deeper; `more` is false for an empty container,
// which is then left again.
bool Reader::enter_container(char close, bool& more) {
  if (!enter()) return false;
  ++pos_;
  white_space();
  more = at_end() || text_[pos_] != close;
  if (!more) {
    ++pos_;
    leave();
  }
  return true;
}

// After a value: a comma means another follows, the closing bracket ends the container.
bool Reader::next_in_container(char close, bool& more) {
  // After a comma `more` is true, so in "[1,]" the next element read meets `]` and fails.
  white_space();
  if (!at_end() && text_[pos_] == ',') {
    ++pos_;
    more = true;
    return true;
  }
  if (!at_end() && text_[pos_] == close) {
    ++pos_;
    leave();
    more = false;
    return true;
  }
  return fail_at(pos_, std::string("expected `,` or `") + close + "`");
}

bool Reader::close_record(const RecordSpec& spec, std::uint64_t seen) {
  // Clears the present members from the required mask; countr_zero picks the lowest missing index,
  // which is the first missing member in declaration order. Example: required 0b101 and seen 0b001
  // leave 0b100, so members[2] is reported.
  if (const std::uint64_t missing = spec.required & ~seen) {
    const auto first = static_cast<std::size_t>(std::countr_zero(missing));
    // Point at the closing brace just read.
    return fail_at(pos_ - 1, "missing member `" + std::string(spec.members[first]) + "`");
  }
  // Pops the frame pushed by record(); only a successful close pops it.
  frames_.pop_back();
  return true;
}

// ---- values ----

bool Reader::string(std::string& out) {
  if (failed()) return false;
  white_space();
  if (at_end() || text_[pos_] != '"') return type_error(pos_, "a string");
  return read_string_token(&out);
}

bool Reader::u32(std::uint32_t& out) {
  if (failed()) return false;
  white_space();
  const std::size_t at = pos_;
  // Checked before the token so that a string or list gives a type error, not "invalid number".
  if (at_end() || !(text_[pos_] == '-' || is_digit(text_[pos_]))) return type_error(at, "an unsigned 32-bit integer");
  std::string_view token;
  if (!read_number_token(token)) return false;
  std::uint64_t value = 0;
  // More than 10 characters cannot fit; at 10 or fewer the uint64 sum cannot overflow.
  // "4294967296" passes this length check but exceeds 0xFFFFFFFF below. "-1" and "1.0" stop at
  // their first non-digit.
  bool ok = token.size() <= 10;
  for (char c : token) {
    if (!ok || !is_digit(c)) {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!ok || value > 0xFFFFFFFFu)
    return fail_at(at, "invalid value: number `" + std::string(token) + "`, expected an unsigned 32-bit integer");
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool Reader::boolean(bool& out) {
  if (failed()) return false;
  white_space();
  if (text_.substr(pos_, 4) == "true") {
    pos_ += 4;
    out = true;
    return true;
  }
  if (text_.substr(pos_, 5) == "false") {
    pos_ += 5;
    out = false;
    return true;
  }
  return type_error(pos_, "a boolean");
}

// Each element is appended before it is read, so after an error the last entry may be empty or
// partly read.
bool Reader::string_list(std::vector<std::string>& out) {
  out.clear();
  return list([&] {
    out.emplace_back();
    return string(out.back());
  });
}

// Answers false without recording an error, so failed() stays false and a typed read can follow at
// the same position.
bool Reader::null() {
  if (failed()) return false;
  white_space();
  if (text_.substr(pos_, 4) == "null") {
    pos_ += 4;
    return true;
  }
  return false;
}

bool Reader::skip() {
  if (failed()) return false;
  return skip_value();
}

// Only white space may remain after the value, so a second value after the first fails.
bool Reader::finish() {
  if (failed()) return false;
  white_space();
  if (!at_end()) return fail_at(pos_, "trailing characters");
  return true;
}

}  // namespace glyphbarn_lib::util::json
