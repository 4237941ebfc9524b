#pragma once
// The set of font names a document reader yields: distinct texts in ascending byte order, at
// most `kMaxDocumentNames` of them. A reader adds names in reading order with `add`; once a
// distinct name beyond the bound is seen the set is `over` and the reader stops collecting, so
// a document naming millions of fonts costs no more than one naming the bound.
#include <cstddef>
#include <set>
#include <string>

namespace glyphbarn_lib::docscan {

inline constexpr std::size_t kMaxDocumentNames = 10'000;

class NameSet : public std::set<std::string> {
 public:
  using std::set<std::string>::set;

  // Adds a name unless the set already holds the bound's number of names; a distinct name
  // refused for that marks the set over.
  void add(std::string name) {
    if (over_) return;
    if (size() < kMaxDocumentNames) {
      insert(std::move(name));
    } else if (!contains(name)) {
      over_ = true;
    }
  }
  // Some name beyond the bound was seen and left out.
  bool over() const { return over_; }
  void mark_over() { over_ = true; }
  // Part of the document was read past without collecting its names (an entry beyond the
  // reader's bounds of one object): the names found elsewhere stand.
  bool partly_read() const { return partly_read_; }
  void mark_partly_read() { partly_read_ = true; }

 private:
  bool over_ = false;
  bool partly_read_ = false;
};

}  // namespace glyphbarn_lib::docscan
