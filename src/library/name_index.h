#pragma once
// The names of a text column, such as the family names of a list's rows, as dense positions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphbarn_lib::library {

// Names to dense positions (0, 1, 2, … in order of first sight): open addressing in a
// power-of-two table of hashes and positions, the names back to back in one buffer. When the
// rows of many families come interleaved every row looks its name up, so a lookup must touch
// little memory.
class NameIndex {
 public:
  std::size_t size() const { return ends_.size(); }
  // Empties the index and keeps its memory.
  void clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    names_.clear();
    ends_.clear();
  }
  std::string_view name(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(names_.data() + begin, ends_[i] - begin);
  }
  // The position of `name`; a new name is added at the end and `added` set.
  std::size_t find_or_add(std::string_view name, bool& added) {
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    for (; slots_[slot].position != 0; slot = (slot + 1) & mask) {
      const Slot& s = slots_[slot];
      if (s.hash == hash && this->name(s.position - 1) == name) {
        added = false;
        return s.position - 1;
      }
    }
    added = true;
    names_.append(name);
    ends_.push_back(names_.size());
    slots_[slot] = {hash, static_cast<std::uint32_t>(ends_.size())};
    if (ends_.size() * 4 > slots_.size() * 3) grow();
    return ends_.size() - 1;
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t position = 0;  // 1 + the name's position; 0 for a free slot
  };
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.position == 0) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].position != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_ = std::vector<Slot>(4096);
  std::string names_;
  std::vector<std::size_t> ends_;
};

}  // namespace glyphbarn_lib::library
