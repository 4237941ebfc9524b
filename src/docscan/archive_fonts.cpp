#include "docscan/archive_fonts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <unordered_map>
#include <utility>

#include "util/files.h"
#include "util/json.h"
#include "util/unicode.h"
#include "util/zip.h"

namespace glyphbarn_lib::docscan {
namespace {

bool chosen(ArchiveKind kind, std::string_view name) {
  switch (kind) {
    case ArchiveKind::Sketch:
      return name.ends_with(".json");
    case ArchiveKind::Xd:
      return name.ends_with(".agc") || name.ends_with(".json");
    case ArchiveKind::Idml:
      return name == "Resources/Fonts.xml";
  }
  return false;
}

std::expected<void, std::string> open_and_read(const std::filesystem::path& path, ArchiveKind kind,
                                               const EntryVisitor& visit, const ArchiveLimits& limits) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(util::os_error_text(errno));
  return read_archive_entries(fd, kind, visit, limits);
}

// Where the walker puts the names it finds, each at the next position, so that the names of a
// member a repeated key replaces can be taken back by their positions.
class FoundNames {
 public:
  virtual ~FoundNames() = default;
  virtual std::size_t size() const = 0;
  virtual void push(std::string name) = 0;
  virtual void drop(std::size_t from, std::size_t to) = 0;
};

// Every name found, in order (empty marks a dropped one).
class AllNames final : public FoundNames {
 public:
  explicit AllNames(std::vector<std::string>& names) : names_(names) {}
  std::size_t size() const override { return names_.size(); }
  void push(std::string name) override { names_.push_back(std::move(name)); }
  void drop(std::size_t from, std::size_t to) override {
    for (std::size_t n = from; n < to; ++n) names_[n].clear();
  }

 private:
  std::vector<std::string>& names_;
};

// The names one entry adds to the document's set, within its bound: each distinct name is kept
// once, a name the set already holds takes no position, and once the entry would bring the
// set past the bound nothing more is collected (the entry is still read to its end, as only a
// whole JSON value counts).
class EntryNames final : public FoundNames {
 public:
  explicit EntryNames(const NameSet& found) : found_(found) {}
  std::size_t size() const override { return slots_.size(); }
  void push(std::string name) override {
    if (over_ || name.empty() || found_.contains(name)) return;
    auto it = ids_.find(name);
    const bool revived = it == ids_.end() || live_[it->second].second == 0;
    if (revived && found_.size() + live_count_ >= kMaxDocumentNames) {
      over_ = true;
      return;
    }
    if (it == ids_.end()) {
      it = ids_.emplace(std::move(name), static_cast<std::uint32_t>(live_.size())).first;
      live_.emplace_back(&it->first, 0);
    }
    if (live_[it->second].second++ == 0) ++live_count_;
    slots_.push_back(it->second);
  }
  void drop(std::size_t from, std::size_t to) override {
    for (std::size_t n = from; n < to; ++n) {
      if (slots_[n] == kDropped) continue;
      if (--live_[slots_[n]].second == 0) --live_count_;
      slots_[n] = kDropped;
    }
  }
  // Adds the entry's names to the set it was made for.
  void commit(NameSet& names) const {
    for (const auto& [text, count] : live_)
      if (count > 0) names.insert(*text);
    if (over_) names.mark_over();
  }

 private:
  static constexpr std::uint32_t kDropped = UINT32_MAX;
  const NameSet& found_;
  std::unordered_map<std::string, std::uint32_t> ids_;              // name, its index in live_
  std::vector<std::pair<const std::string*, std::uint32_t>> live_;  // name, positions holding it
  std::vector<std::uint32_t> slots_;                                // per position, or kDropped
  std::size_t live_count_ = 0;                                      // names whose count is not 0
  bool over_ = false;
};

// Walks the parser's events, keeping per open object what the name rules need (the last value
// of each key wins, as in a parsed tree) and per member the range of names its value gave, so a
// member that a repeated key replaces takes its names with it. Past the bounds (kMaxObjectMembers,
// kMaxReplacedMembers) the values are read without a look: the parser still checks them.
class FontWalker final : public util::json::StrictEvents {
 public:
  explicit FontWalker(FoundNames& names) : names_(names) {}

  // Some of the text was read past without collecting its names.
  bool partly_read() const { return partly_read_; }

  void value(const std::string* text) override {
    if (ignored_depth_ == 0 && !ignoring_members()) member(text, std::nullopt, false);
  }
  void key(const std::string& k) override {
    if (ignored_depth_ > 0) return;
    Frame& f = frames_.back();
    auto it = f.ranges.find(k);
    // One replacement past the bound stops the collecting for the rest of the entry.
    if (it != f.ranges.end() && replaced_ == kMaxReplacedMembers) stopped_ = true;
    if (stopped_ || f.ignoring || ++f.members > kMaxObjectMembers) {
      f.ignoring = true;
      partly_read_ = true;
      return;
    }
    if (it != f.ranges.end()) {
      // The earlier value of this key is replaced: its names go.
      names_.drop(it->second.first, it->second.second);
      f.ranges.erase(it);
      ++replaced_;
    }
    f.key = k;
    f.value_start = names_.size();
  }
  void start_object() override {
    if (ignored_depth_ > 0 || ignoring_members()) {
      ++ignored_depth_;
      return;
    }
    frames_.push_back(Frame{.object = true});
  }
  void end_object() override {
    if (ignored_depth_ > 0) {
      --ignored_depth_;
      return;
    }
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.font_descriptor && f.attributes_name && !f.attributes_name->empty()) names_.push(*f.attributes_name);
    if (f.postscript_name && !f.postscript_name->empty()) names_.push(*f.postscript_name);
    if (!ignoring_members()) member(nullptr, std::move(f.name), true);
  }
  void start_array() override {
    if (ignored_depth_ > 0 || ignoring_members()) {
      ++ignored_depth_;
      return;
    }
    frames_.push_back(Frame{.object = false});
  }
  void end_array() override {
    if (ignored_depth_ > 0) {
      --ignored_depth_;
      return;
    }
    frames_.pop_back();
    if (!ignoring_members()) member(nullptr, std::nullopt, false);
  }

 private:
  struct Frame {
    bool object = false;
    bool ignoring = false;  // past a bound: the object's further members are not looked at
    std::size_t members = 0;
    std::string key;
    std::size_t value_start = 0;
    std::map<std::string, std::pair<std::size_t, std::size_t>> ranges;  // keys whose value gave names
    bool font_descriptor = false;
    std::optional<std::string> postscript_name, attributes_name, name;
  };

  bool ignoring_members() const { return !frames_.empty() && frames_.back().ignoring; }

  // A value has ended in the current container: a text (`text`), an object (`object`, with its
  // own "name" member's text if any) or anything else.
  void member(const std::string* text, std::optional<std::string> object_name, bool object) {
    if (frames_.empty() || !frames_.back().object) return;
    Frame& f = frames_.back();
    if (names_.size() > f.value_start) f.ranges[f.key] = {f.value_start, names_.size()};
    if (f.key == "_class")
      f.font_descriptor = text && *text == "fontDescriptor";
    else if (f.key == "postscriptName")
      f.postscript_name = text ? std::optional(*text) : std::nullopt;
    else if (f.key == "attributes")
      f.attributes_name = object ? std::move(object_name) : std::nullopt;
    else if (f.key == "name")
      f.name = text ? std::optional(*text) : std::nullopt;
  }

  FoundNames& names_;
  std::vector<Frame> frames_;
  int ignored_depth_ = 0;     // containers open inside a member not looked at
  std::size_t replaced_ = 0;  // members that gave names replaced by a repeated key
  bool stopped_ = false;      // no name is collected in the rest of the entry
  bool partly_read_ = false;
};

}  // namespace

std::expected<void, std::string> read_archive_entries(int fd, ArchiveKind kind, const EntryVisitor& visit,
                                                      const ArchiveLimits& limits, const std::function<bool()>& done) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(util::os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  // An empty file would pass as an empty archive.
  if (st.st_size == 0) {
    ::close(fd);
    return std::unexpected(std::string(kNotAnArchive));
  }
  util::zip::Limits zip_limits;
  zip_limits.max_entry_size = limits.max_entry;
  zip_limits.max_total = limits.max_total;
  zip_limits.ratio_min_size = limits.ratio_min_size;
  zip_limits.max_ratio = limits.max_ratio;
  auto archive = util::zip::Archive::open_fd(fd, zip_limits);
  if (!archive) return std::unexpected(std::string(kNotAnArchive));
  for (const auto& entry : archive->entries()) {
    if (archive->extracted() >= limits.max_total || (done && done())) break;
    if (!chosen(kind, entry.name)) continue;
    auto text = archive->read(entry);
    if (!text || !util::unicode::is_valid_utf8(*text)) continue;
    visit(*text);
  }
  return {};
}

std::expected<void, std::string> read_sketch_entries(const std::filesystem::path& path, const EntryVisitor& visit,
                                                     const ArchiveLimits& limits) {
  return open_and_read(path, ArchiveKind::Sketch, visit, limits);
}

std::expected<void, std::string> read_xd_entries(const std::filesystem::path& path, const EntryVisitor& visit,
                                                 const ArchiveLimits& limits) {
  return open_and_read(path, ArchiveKind::Xd, visit, limits);
}

std::expected<void, std::string> read_idml_fonts_xml(const std::filesystem::path& path, const EntryVisitor& visit,
                                                     const ArchiveLimits& limits) {
  return open_and_read(path, ArchiveKind::Idml, visit, limits);
}

namespace {

std::expected<void, std::string> walk(std::string_view text, FoundNames& names, bool& partly_read) {
  FontWalker walker(names);
  util::json::ParseOptions options;
  options.reject_duplicate_keys = false;
  auto walked = util::json::parse_strict_events(text, walker, options);
  partly_read = walker.partly_read();
  return walked;
}

}  // namespace

std::expected<void, std::string> walk_json_fonts(std::string_view text, std::vector<std::string>& names,
                                                 bool* partly_read) {
  AllNames all(names);
  bool partly = false;
  auto walked = walk(text, all, partly);
  if (partly_read) *partly_read = partly;
  return walked;
}

void collect_json_fonts(std::string_view text, NameSet& names) {
  if (names.over()) return;
  // An entry in which no key or class of the name rules appears, and no \u escape could spell
  // one, names no font whether or not it parses: the walk, the dear part, is left out.
  if (text.find("postscriptName") == std::string_view::npos && text.find("fontDescriptor") == std::string_view::npos &&
      text.find("\\u") == std::string_view::npos)
    return;
  EntryNames entry(names);
  bool partly = false;
  if (walk(text, entry, partly)) {
    entry.commit(names);
    if (partly) names.mark_partly_read();
  }
}

std::optional<std::string_view> xml_attribute(std::string_view element, std::string_view name) {
  std::string needle = " ";
  needle += name;
  needle += "=\"";
  auto at = element.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = element.substr(at + needle.size());
  return rest.substr(0, rest.find('"'));
}

std::string xml_unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kPasses[] = {
      {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  std::string out(text);
  for (auto [entity, character] : kPasses) {
    if (out.find(entity) == std::string::npos) continue;
    std::string next;
    next.reserve(out.size());
    std::size_t from = 0;
    for (std::size_t at; (at = out.find(entity, from)) != std::string::npos; from = at + entity.size()) {
      next.append(out, from, at - from);
      next += character;
    }
    next.append(out, from);
    out = std::move(next);
  }
  return out;
}

std::optional<std::string> parse_idml_font(std::string_view element) {
  auto raw = xml_attribute(element, "PostScriptName");
  if (!raw || raw->empty() || *raw == "$ID/") return std::nullopt;
  return xml_unescape(*raw);
}

void collect_idml_fonts(std::string_view text, NameSet& names) {
  constexpr std::string_view kOpen = "<Font ";
  std::size_t at = text.find(kOpen);
  while (at != std::string_view::npos) {
    std::size_t start = at + kOpen.size();
    std::size_t next = text.find(kOpen, start);
    std::string_view part = text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    std::string_view element = part.substr(0, part.find('>'));
    if (auto name = parse_idml_font(element)) names.add(std::move(*name));
    if (names.over()) return;
    at = next;
  }
}

}  // namespace glyphbarn_lib::docscan
