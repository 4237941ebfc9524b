#pragma once
// Font names used by Sketch, XD and IDML documents, which are ZIP archives: JSON entries
// searched for font descriptions (Sketch, XD), or the font list "Resources/Fonts.xml" (IDML).
// Entries are read and searched one at a time, so memory stays bounded by one entry.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docscan/name_set.h"

namespace glyphbarn_lib::docscan {

struct ArchiveLimits {
  // An entry recording more uncompressed bytes is skipped unread.
  std::uint64_t max_entry = 536'870'912;
  // Uncompressed bytes of chosen entries per document, failed reads included (the budget of a
  // PDF's streams); once reached no further entry is read and the names found so far stand.
  std::uint64_t max_total = 268'435'456;
  // An entry recording more than `ratio_min_size` bytes and more than `max_ratio` times its
  // compressed size is skipped unread: real documents' JSON and XML do not compress that far.
  std::uint64_t ratio_min_size = 1'048'576;
  std::uint64_t max_ratio = 100;
};

// Called with the text of each chosen entry (valid UTF-8, fully read, CRC checked), in
// central-directory order.
using EntryVisitor = std::function<void(std::string_view text)>;

// The document's failure text when the archive cannot be read as a whole.
inline constexpr std::string_view kNotAnArchive = "not a valid document archive";

// Open the file (without blocking; regular files only) and visit the chosen entries. Failing
// to open gives the system's error text; a file that is not a ZIP archive kNotAnArchive.
// Sketch: names ending ".json"; XD: ".agc" or ".json"; IDML: exactly "Resources/Fonts.xml".
std::expected<void, std::string> read_sketch_entries(const std::filesystem::path& path, const EntryVisitor& visit,
                                                     const ArchiveLimits& limits = {});
std::expected<void, std::string> read_xd_entries(const std::filesystem::path& path, const EntryVisitor& visit,
                                                 const ArchiveLimits& limits = {});
std::expected<void, std::string> read_idml_fonts_xml(const std::filesystem::path& path, const EntryVisitor& visit,
                                                     const ArchiveLimits& limits = {});

enum class ArchiveKind { Sketch, Xd, Idml };
// The same from a descriptor the caller opened and checked (a regular file); it is closed. When
// `done` answers true before an entry, no further entry is read.
std::expected<void, std::string> read_archive_entries(int fd, ArchiveKind kind, const EntryVisitor& visit,
                                                      const ArchiveLimits& limits = {},
                                                      const std::function<bool()>& done = {});

// Bounds of the walk over one JSON entry, so that a crafted entry costs what an ordinary one of
// its size does (the names found per member are kept until the object ends): the members of one
// object past the first kMaxObjectMembers, and the rest of an entry once kMaxReplacedMembers of
// its members that gave names were replaced by a repeated key, are read without collecting names.
inline constexpr std::size_t kMaxObjectMembers = 100'000;
inline constexpr std::size_t kMaxReplacedMembers = 10'000;

// Adds the names of one Sketch or XD entry: only when the whole text is one JSON value (at most
// 127 levels deep, nothing after it; a repeated key counts once, the last). Names beyond the
// set's bound are not kept: the set is then over, and a set already over takes nothing more.
// An entry beyond the walk's bounds marks the set partly read.
void collect_json_fonts(std::string_view text, NameSet& names);

// Walks one JSON text without building it and appends the names it holds: an object's
// "postscriptName" when a non-empty text, and the "attributes"."name" of an object whose
// "_class" is "fontDescriptor". Fails with the JSON reader's text (names may then be partial).
// `partly_read`, when given, tells whether some of the text was past the walk's bounds.
std::expected<void, std::string> walk_json_fonts(std::string_view text, std::vector<std::string>& names,
                                                 bool* partly_read = nullptr);

// Adds the PostScript names of the "<Font " elements of a Fonts.xml text, in order, until the
// set is over its bound.
void collect_idml_fonts(std::string_view text, NameSet& names);
// The name of one font element's text, or none ("$ID/" and empty values give none).
std::optional<std::string> parse_idml_font(std::string_view element);
// The raw value of ` name="..."` in an element text, or none.
std::optional<std::string_view> xml_attribute(std::string_view element, std::string_view name);
// The five predefined entities, "&amp;" last: "&amp;lt;" gives "&lt;".
std::string xml_unescape(std::string_view text);

}  // namespace glyphbarn_lib::docscan
