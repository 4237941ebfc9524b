#pragma once
// A strict pull reader of JSON text into typed records, for documents from outside (the web
// catalogues). It reads straight from the text, without building a document first, and checks
// what a generic parser cannot:
//  - a record refuses a declared member named twice and a missing required member; members it
//    does not declare are skipped, repeated or not;
//  - a free-form object (object_keys) may repeat a member name;
//  - an unsigned 32-bit integer is digits only: no sign, fraction, exponent or overflow;
//  - `null` is a value of its own: a text, list or record never accepts it (ask with null());
//  - nesting is limited (127 levels pass, 128 fail); strings must be valid UTF-8 without raw
//    control characters; after the value only white space may follow (finish()).
// Every error names the record and member being read and the line and column where the
// offending token starts (both counted from 1, the column in characters):
//   "RawFamily.popularity: invalid value: number `-1`, expected an unsigned 32-bit integer at line 3 column 17"
//   "RawFamily: missing member `fonts` at line 9 column 3"
// The first error sticks: every read after it returns false.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glyphbarn_lib::util::json {

// The declared members of one record type; bit i of `required` marks members[i] as required.
struct RecordSpec {
  std::string_view name;
  std::span<const std::string_view> members;
  std::uint64_t required = 0;
};

class Reader {
 public:
  // The reader keeps a view of the text: the text must outlive it.
  explicit Reader(std::string_view text, int max_depth = 127);
  explicit Reader(const char* text, int max_depth = 127) : Reader(std::string_view(text), max_depth) {}
  explicit Reader(const std::string& text, int max_depth = 127) : Reader(std::string_view(text), max_depth) {}
  Reader(std::string&&, int = 127) = delete;

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // One value at the current position.
  bool string(std::string& out);
  bool u32(std::uint32_t& out);
  bool boolean(bool& out);
  bool string_list(std::vector<std::string>& out);
  // Consumes a `null` when one comes next and answers true; otherwise leaves it for a typed read.
  bool null();
  // Any one value, checked and dropped.
  bool skip();

  // A list: element() reads each element and returns false to stop on an error.
  template <class F>
  bool list(F&& element) {
    bool more = false;
    if (!open_list(more)) return false;
    while (more) {
      if (!element()) return false;
      if (!next_element(more)) return false;
    }
    return true;
  }

  // A free-form object whose member names are the data: key(name) gets each name in text
  // order (repeats included); the values are checked and dropped.
  template <class F>
  bool object_keys(F&& key) {
    bool more = false;
    if (!open_object(more, nullptr)) return false;
    std::string name;
    while (more) {
      if (!member_name(name)) return false;
      key(std::move(name));
      if (!skip()) return false;
      if (!next_member(more)) return false;
    }
    return true;
  }

  // A record: member(index) reads the value of each declared member present (index into
  // spec.members) and returns false to stop on an error.
  template <class F>
  bool record(const RecordSpec& spec, F&& member) {
    bool more = false;
    if (!open_object(more, &spec)) return false;
    frames_.push_back(Frame{&spec, -1});
    std::uint64_t seen = 0;
    while (more) {
      int index = 0;
      if (!declared_member(spec, seen, index)) return false;
      if (index < 0) {
        if (!skip()) return false;
      } else {
        frames_.back().member = index;
        if (!member(static_cast<std::size_t>(index))) return false;
        frames_.back().member = -1;
      }
      if (!next_member(more)) return false;
    }
    return close_record(spec, seen);
  }

  // Only white space may follow the value read.
  bool finish();

 private:
  struct Frame {
    const RecordSpec* spec;
    int member;
  };

  bool open_list(bool& more);
  bool next_element(bool& more);
  bool open_object(bool& more, const RecordSpec* spec);
  bool member_name(std::string& name);
  bool declared_member(const RecordSpec& spec, std::uint64_t& seen, int& index);
  bool next_member(bool& more);
  bool enter_container(char close, bool& more);
  bool next_in_container(char close, bool& more);
  bool close_record(const RecordSpec& spec, std::uint64_t seen);

  void white_space();
  bool at_end() const { return pos_ >= text_.size(); }
  // Reads a string token at pos_ (which holds '"'); `out` may be null to only check it.
  bool read_string_token(std::string* out);
  bool read_number_token(std::string_view& token);
  bool read_literal(std::string_view word);
  bool skip_value();
  bool enter();
  void leave() { --depth_; }

  bool fail_at(std::size_t offset, std::string_view what);
  bool type_error(std::size_t offset, std::string_view expected);
  std::string found_at(std::size_t offset) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int max_depth_;
  int depth_ = 0;
  std::vector<Frame> frames_;
  std::string scratch_;
  std::string error_;
};

}  // namespace glyphbarn_lib::util::json
