#pragma once
// The document font check: for each design document, the fonts it uses and whether the library
// can supply each one ("active", "available" or "missing"). Serves the page command
// `scan_documents` and the agent's document tool.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command_args.h"
#include "db/db.h"
#include "docscan/archive_fonts.h"
#include "docscan/pdf_fonts.h"

namespace glyphbarn_lib {
class AppHandle;
}  // namespace glyphbarn_lib

namespace glyphbarn_lib::docscan {

struct DocumentFont {
  std::string name;    // as found in the document
  std::string status;  // "active", "available" or "missing"
  std::optional<std::string> family;
  std::optional<std::int64_t> face_id;
};

struct DocumentReport {
  std::string path;                  // as given
  std::string name;                  // last component, invalid UTF-8 replaced
  std::vector<DocumentFont> fonts;   // one per distinct name, in byte order; at most kMaxDocumentNames
  std::optional<std::string> error;  // with fonts only when it is kTooManyFonts and/or kPartlyRead
};

inline constexpr std::string_view kTooLarge = "document too large";
inline constexpr std::string_view kUnsupported = "unsupported document type";
// The one error given beside a list of fonts: the document names more distinct fonts than a
// report lists (kMaxDocumentNames), and only the first found were looked up.
inline constexpr std::string_view kTooManyFonts =
    "This document names more than 10,000 fonts; only the first 10,000 were checked.";
// Given beside a list of fonts too: part of a design document's JSON lay past the reader's
// bounds (kMaxObjectMembers, kMaxReplacedMembers) and was read without looking for fonts there.
inline constexpr std::string_view kPartlyRead =
    "Part of this document was not checked for fonts: an object in it has more than 100,000 members "
    "or repeats member names more than 10,000 times.";

struct DocumentLimits {
  std::uint64_t max_document = 1'073'741'824;  // bytes; exactly this size is still read
  PdfLimits pdf;
  ArchiveLimits archive;
};

// One found name against the library: an exact PostScript name first, then squashed PostScript
// or full names; system faces before library faces, active before inactive, then the lowest id.
// Families whose name begins with '.' never match. A database failure gives "missing".
DocumentFont lookup_document_font(db::Db& db, const std::string& name);

// The library's names, read in one pass under one hold of the lock: each name a document holds
// then costs two hash lookups instead of a walk over every face. Answers as
// `lookup_document_font` does; a database failure leaves it empty, so every name is "missing".
class LibraryNames {
 public:
  static LibraryNames read(db::Db& db);
  // The index kept from an earlier check while the columns it read are unchanged (a star or
  // any other column keeps it), else a new one read now (by one caller at a time; others wait
  // for it and share it).
  static std::shared_ptr<const LibraryNames> current(db::Db& db);
  DocumentFont find(const std::string& name) const;
  // Bytes the index holds.
  std::size_t memory() const;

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

  std::optional<db::ContentStamp> stamp_;  // of the rows read; none when it could not be read
  std::string text_;                       // every face's texts, back to back: one allocation instead of four a face
  std::vector<Face> faces_;
  std::vector<Key> by_ps_name_;   // sorted
  std::vector<Key> by_squashed_;  // sorted; squashed PostScript and full names
};

// The report of one document: its names by the reader its extension chooses, each looked up.
DocumentReport scan_document_files(db::Db& db, std::string_view path, const DocumentLimits& limits = {});

// Reports for the paths that name documents, in their order. Every document is read first; the
// library's names are then looked up in the index kept between checks (`LibraryNames::current`).
std::vector<DocumentReport> check_document_paths(db::Db& db, const std::vector<std::string>& paths);

// `check_document_paths` on the blocking pool; the
// failure text when that work could not complete. Any thread but the blocking pool's may call it.
std::expected<std::vector<DocumentReport>, std::string> check_documents(AppHandle& app, std::vector<std::string> paths);

// The reports as the page reads them (compact JSON, keys in record order).
std::string reports_json(const std::vector<DocumentReport>& reports);

}  // namespace glyphbarn_lib::docscan
