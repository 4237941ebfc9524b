#include "docscan/document_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <mutex>
#include <tuple>

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "core/app_handle.h"
#include "db/db.h"
#include "db/query.h"
#include "docscan/document_path.h"
#include "platform/memory.h"
#include "util/files.h"
#include "util/json.h"
#include "util/squash.h"
#include "util/unicode.h"

namespace glyphbarn_lib::docscan {
namespace {

enum class Kind { Pdf, Sketch, Xd, Idml, Other };

Kind kind_of(std::string_view path) {
  const std::string name = util::last_component(path);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return Kind::Other;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "pdf") return Kind::Pdf;
  if (ext == "sketch") return Kind::Sketch;
  if (ext == "xd") return Kind::Xd;
  if (ext == "idml") return Kind::Idml;
  return Kind::Other;
}

constexpr off_t kHugePagesFrom = 8 * 1024 * 1024;

// The names of one document, or why it could not be read.
// `size` is the file's size once it is known.
std::expected<NameSet, std::string> read_names(std::string_view path_text, const DocumentLimits& limits,
                                               std::uint64_t& size) {
  const std::filesystem::path path{std::string(path_text)};
  const Kind kind = kind_of(path_text);
  if (kind == Kind::Pdf) {
    // A large file's buffer is taken beforehand in huge pages where the system allows: it then
    // faults in a few times instead of once per 4 KiB page.
    std::string bytes;
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode) && before.st_size >= kHugePagesFrom &&
        static_cast<std::uint64_t>(before.st_size) <= limits.max_document) {
      bytes.reserve(static_cast<std::size_t>(before.st_size) + 1);
      platform::prefer_huge_pages(bytes.data(), bytes.capacity());
    }
    // Regular files only, opened without blocking, never read past the limit.
    if (auto read = util::read_regular_file_into(path, limits.max_document, bytes); !read) {
      if (read.error().kind == util::ReadFailure::Kind::TooLarge) return std::unexpected(std::string(kTooLarge));
      return std::unexpected(read.error().text);
    }
    size = bytes.size();
    return scan_pdf_fonts(bytes, limits.pdf);
  }

  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(util::os_error_text(errno));
  struct stat st {};
  std::string refused;
  if (::fstat(fd, &st) != 0)
    refused = util::os_error_text(errno);
  else if (!S_ISREG(st.st_mode))
    refused = "not a regular file";
  else if (static_cast<std::uint64_t>(st.st_size) > limits.max_document)
    refused = kTooLarge;
  else if (kind == Kind::Other)
    refused = kUnsupported;
  if (!refused.empty()) {
    ::close(fd);
    return std::unexpected(refused);
  }
  size = static_cast<std::uint64_t>(st.st_size);

  NameSet names;
  std::expected<void, std::string> read;
  // No entry is read once a distinct name beyond the bound has been seen.
  const auto over = [&names] { return names.over(); };
  if (kind == Kind::Idml) {
    read = read_archive_entries(
        fd, ArchiveKind::Idml, [&](std::string_view text) { collect_idml_fonts(text, names); }, limits.archive, over);
  } else {
    read = read_archive_entries(
        fd, kind == Kind::Sketch ? ArchiveKind::Sketch : ArchiveKind::Xd,
        [&](std::string_view text) { collect_json_fonts(text, names); }, limits.archive, over);
  }
  if (!read) return std::unexpected(read.error());
  return names;
}

}  // namespace

namespace {

// A face that can answer for a document's font name: the lookup's columns in this order.
struct FoundFace {
  std::int64_t id = 0;
  std::string family;
  std::string source;
  bool active = false;
};
void read_row(db::RowReader& r, FoundFace& face) {
  face.id = r.i64();
  face.family = r.text();
  face.source = r.text();
  face.active = r.flag();
}

// A face of the library's name index, its texts where SQLite keeps them until the next row.
struct NamedFace {
  std::int64_t id = 0;
  std::string_view family;
  std::string_view source;
  std::int64_t active = 0;
  std::string_view ps_name;
  std::string_view full_name;
};
void read_row(db::RowReader& r, NamedFace& face) {
  face.id = r.stored_i64();
  face.family = r.stored_text_view();
  face.source = r.stored_text_view();
  face.active = r.stored_i64();
  face.ps_name = r.stored_text_view();
  face.full_name = r.stored_text_view();
}

std::uint64_t name_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

DocumentFont lookup_document_font(db::Db& db, const std::string& name) {
  DocumentFont font{.name = name, .status = "missing", .family = std::nullopt, .face_id = std::nullopt};
  const std::string squashed = util::squash_text(name);
  auto found = db.with([&](db::Connection& c) {
    return db::query_first<FoundFace>(
        c,
        "SELECT id, family, source, active FROM font\n"
        "WHERE family NOT LIKE '.%' AND (ps_name = ?1 OR squash(ps_name) = ?2 OR squash(full_name) = ?2)\n"
        "ORDER BY (ps_name = ?1) DESC, (source = 'system') DESC, active DESC LIMIT 1",
        name, squashed);
  });
  // A failed lookup answers "missing" as no face does.
  if (!found || !*found) return font;
  auto& face = **found;
  font.status = (face.active || face.source == "system") ? "active" : "available";
  font.family = std::move(face.family);
  font.face_id = face.id;
  return font;
}

LibraryNames LibraryNames::read(db::Db& db) {
  LibraryNames index;
  auto append = [&index](std::string_view t) {
    Text span{static_cast<std::uint32_t>(index.text_.size()), static_cast<std::uint32_t>(t.size())};
    index.text_.append(t);
    return span;
  };
  std::vector<Text> full_names;
  db.with([&](db::Connection& c) {
    // The stamp under the same hold as the rows: a write after this read changes it.
    if (auto stamp = db::content_stamp(c)) index.stamp_ = *stamp;
    auto st = c.prepare("SELECT id, family, source, active, ps_name, full_name FROM font WHERE family NOT LIKE '.%'");
    if (!st) return;
    // A read that fails keeps the faces read before it.
    (void)db::each_row<NamedFace>(*st, [&](NamedFace&& face) {
      index.faces_.push_back(Face{.id = face.id,
                                  .active = face.active,
                                  .system = face.source == "system",
                                  .family = append(face.family),
                                  .ps_name = append(face.ps_name),
                                  .squashed_ps_name = {},
                                  .squashed_full_name = {}});
      full_names.push_back(append(face.full_name));
    });
  });
  // Squashing is the dear part: it runs after the lock is released, on every core.
  const std::size_t n = index.faces_.size();
  std::vector<std::string> squashed(2 * n);
  tbb::parallel_for(std::size_t(0), n, [&](std::size_t i) {
    squashed[2 * i] = util::squash_text(index.text(index.faces_[i].ps_name));
    squashed[2 * i + 1] = util::squash_text(index.text(full_names[i]));
  });
  index.by_ps_name_.reserve(n);
  index.by_squashed_.reserve(2 * n);
  for (std::uint32_t i = 0; i < n; ++i) {
    Face& face = index.faces_[i];
    face.squashed_ps_name = append(squashed[2 * i]);
    face.squashed_full_name = append(squashed[2 * i + 1]);
    index.by_ps_name_.emplace_back(name_hash(index.text(face.ps_name)), i);
    index.by_squashed_.emplace_back(name_hash(squashed[2 * i]), i);
    if (squashed[2 * i + 1] != squashed[2 * i]) index.by_squashed_.emplace_back(name_hash(squashed[2 * i + 1]), i);
  }
  tbb::parallel_invoke([&] { std::ranges::sort(index.by_ps_name_); }, [&] { std::ranges::sort(index.by_squashed_); });
  return index;
}

std::shared_ptr<const LibraryNames> LibraryNames::current(db::Db& db) {
  // One index for the process: the application has one library. A check holds the one it
  // started with, so a newer one can replace it meanwhile.
  static std::mutex mutex;
  static std::shared_ptr<const LibraryNames> kept;
  std::lock_guard lock(mutex);
  if (kept && kept->stamp_) {
    auto now = db.with([](db::Connection& c) { return db::content_stamp(c); });
    if (now && now->same_face_names(*kept->stamp_)) return kept;
  }
  kept.reset();  // the old index goes before the new one is built
  kept = std::make_shared<const LibraryNames>(read(db));
  return kept;
}

std::size_t LibraryNames::memory() const {
  return sizeof(*this) + text_.capacity() + faces_.capacity() * sizeof(Face) +
         (by_ps_name_.capacity() + by_squashed_.capacity()) * sizeof(Key);
}

DocumentFont LibraryNames::find(const std::string& name) const {
  DocumentFont font{.name = name, .status = "missing", .family = std::nullopt, .face_id = std::nullopt};
  const Face* best = nullptr;
  bool best_exact = false;
  // The lookup statement's order: exact PostScript name, system, active; then the lowest id.
  auto consider = [&](const Face& face) {
    const bool exact = text(face.ps_name) == name;
    if (best) {
      auto key = [](bool e, const Face& f) { return std::tuple(!e, !f.system, -f.active, f.id); };
      if (key(exact, face) >= key(best_exact, *best)) return;
    }
    best = &face;
    best_exact = exact;
  };
  // Faces whose name hashes alike, each checked against the name itself.
  auto candidates = [](const std::vector<Key>& keys, std::string_view key) {
    const std::uint64_t h = name_hash(key);
    return std::ranges::equal_range(keys, h, {}, &Key::first);
  };
  for (const auto& [h, i] : candidates(by_ps_name_, name))
    if (text(faces_[i].ps_name) == name) consider(faces_[i]);
  const std::string squashed = util::squash_text(name);
  for (const auto& [h, i] : candidates(by_squashed_, squashed))
    if (text(faces_[i].squashed_ps_name) == squashed || text(faces_[i].squashed_full_name) == squashed)
      consider(faces_[i]);
  if (!best) return font;
  font.status = (best->active != 0 || best->system) ? "active" : "available";
  font.family = std::string(text(best->family));
  font.face_id = best->id;
  return font;
}

namespace {

// A document of this many bytes or more leaves freed memory worth handing back.
constexpr std::uint64_t kLargeDocument = 4 * 1024 * 1024;

DocumentReport report_of(std::string_view path, const DocumentLimits& limits, NameSet& names, bool& large) {
  DocumentReport report;
  report.path = std::string(path);
  report.name = util::unicode::to_valid_utf8(util::last_component(path));
  std::uint64_t size = 0;
  auto read = read_names(path, limits, size);
  large = large || size >= kLargeDocument || (read && (read->over() || read->partly_read()));
  if (!read) {
    report.error = std::move(read.error());
  } else {
    names = std::move(*read);
    std::string error;
    if (names.over()) error = kTooManyFonts;
    if (names.partly_read()) error += (error.empty() ? "" : " ") + std::string(kPartlyRead);
    if (!error.empty()) report.error = std::move(error);
  }
  return report;
}

void look_up(DocumentReport& report, const NameSet& names, const LibraryNames& library) {
  report.fonts.reserve(names.size());
  for (const auto& name : names) report.fonts.push_back(library.find(name));
}

// The pages a large document's bytes, entries and names took go back to the system: the
// allocator would otherwise keep them in the arena of the pool thread that read it.
void release_memory(bool large) {
  if (large) platform::return_free_memory();
}

}  // namespace

DocumentReport scan_document_files(db::Db& db, std::string_view path, const DocumentLimits& limits) {
  NameSet names;
  bool large = false;
  DocumentReport report = report_of(path, limits, names, large);
  if (!names.empty()) look_up(report, names, *LibraryNames::current(db));
  names.clear();
  release_memory(large);
  return report;
}

std::vector<DocumentReport> check_document_paths(db::Db& db, const std::vector<std::string>& paths) {
  // The database lock is never held while a document is read, and the library's names are read
  // only once a document has named a font.
  std::vector<DocumentReport> reports;
  std::vector<NameSet> names;
  bool large = false;
  for (const auto& path : paths) {
    if (!is_document_path(path)) continue;
    reports.push_back(report_of(path, {}, names.emplace_back(), large));
  }
  if (std::ranges::any_of(names, [](const NameSet& n) { return !n.empty(); })) {
    const auto library = LibraryNames::current(db);
    for (std::size_t i = 0; i < reports.size(); ++i) look_up(reports[i], names[i], *library);
  }
  names.clear();
  release_memory(large);
  return reports;
}

std::expected<std::vector<DocumentReport>, std::string> check_documents(AppHandle& app,
                                                                        std::vector<std::string> paths) {
  try {
    return app.runtime()
        .blocking([&app, paths = std::move(paths)] { return check_document_paths(*app.state<db::Db>(), paths); })
        .get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the document check could not complete"));
  }
}

std::string reports_json(const std::vector<DocumentReport>& reports) {
  using util::json::OJson;
  OJson out = OJson::array();
  for (const auto& report : reports) {
    OJson fonts = OJson::array();
    for (const auto& font : report.fonts) {
      OJson f = OJson::object();
      f["name"] = font.name;
      f["status"] = font.status;
      f["family"] = font.family ? OJson(*font.family) : OJson(nullptr);
      f["faceId"] = font.face_id ? OJson(*font.face_id) : OJson(nullptr);
      fonts.push_back(std::move(f));
    }
    OJson r = OJson::object();
    r["path"] = report.path;
    r["name"] = report.name;
    r["fonts"] = std::move(fonts);
    r["error"] = report.error ? OJson(*report.error) : OJson(nullptr);
    out.push_back(std::move(r));
  }
  return util::json::dump(out);
}

}  // namespace glyphbarn_lib::docscan
