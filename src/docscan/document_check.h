#pragma once
// The document font check: for each design document, the fonts it uses and whether the library
// can supply each one ("active", "available" or "missing"). Serves the page command
// `scan_documents` and the agent's document tool.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command_args.h"
#include "docscan/archive_fonts.h"
#include "docscan/pdf_fonts.h"

namespace glyphbarn_lib {
class AppHandle;
namespace db {
class Db;
}
}  // namespace glyphbarn_lib

namespace glyphbarn_lib::docscan {

struct DocumentFont {
  std::string name;    // as found in the document
  std::string status;  // "active", "available" or "missing"
  std::optional<std::string> family;
  std::optional<std::int64_t> face_id;
};

struct DocumentReport {
  std::string path;                 // as given
  std::string name;                 // last component, invalid UTF-8 replaced
  std::vector<DocumentFont> fonts;  // one per distinct name, in byte order
  std::optional<std::string> error;
};

inline constexpr std::string_view kTooLarge = "document too large";
inline constexpr std::string_view kUnsupported = "unsupported document type";

struct DocumentLimits {
  std::uint64_t max_document = 1'073'741'824;  // bytes; exactly this size is still read
  PdfLimits pdf;
  ArchiveLimits archive;
};

// One found name against the library: an exact PostScript name first, then squashed PostScript
// or full names; system faces before library faces, active before inactive, then the lowest id.
// Families whose name begins with '.' never match. A database failure gives "missing".
DocumentFont lookup_document_font(db::Db& db, const std::string& name);

// The library's names for one check, read in one pass under one hold of the lock: each name a
// document holds then costs two hash lookups instead of a walk over every face. Answers as
// `lookup_document_font` does; a database failure leaves it empty, so every name is "missing".
class LibraryNames {
 public:
  static LibraryNames read(db::Db& db);
  DocumentFont find(const std::string& name) const;

 private:
  struct Text {  // a span of `text_`
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  struct Face {
    std::int64_t id = 0;
    std::int64_t active = 0;
    bool system = false;
    Text family, ps_name, squashed_ps_name, squashed_full_name;
  };
  using Key = std::pair<std::uint64_t, std::uint32_t>;  // hash of a name, face
  std::string_view text(Text t) const { return std::string_view(text_).substr(t.offset, t.size); }

  std::string text_;  // every face's texts, back to back: one allocation instead of four a face
  std::vector<Face> faces_;
  std::vector<Key> by_ps_name_;   // sorted
  std::vector<Key> by_squashed_;  // sorted; squashed PostScript and full names
};

// The report of one document: its names by the reader its extension chooses, each looked up.
DocumentReport scan_document_files(db::Db& db, std::string_view path, const DocumentLimits& limits = {});

// Reports for the paths that name documents, in their order. Every document is read first; the
// library's names are then read once for all of them.
std::vector<DocumentReport> check_document_paths(db::Db& db, const std::vector<std::string>& paths);

// `check_document_paths` on the blocking pool; the
// failure text when that work could not complete. Any thread but the blocking pool's may call it.
std::expected<std::vector<DocumentReport>, std::string> check_documents(AppHandle& app, std::vector<std::string> paths);

// The reports as the page reads them (compact JSON, keys in record order).
std::string reports_json(const std::vector<DocumentReport>& reports);

}  // namespace glyphbarn_lib::docscan
