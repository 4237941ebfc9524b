#pragma once
// Import of font files, folders and ZIP archives into the managed library: every font found is
// stored through store_font_file into the library folder with the source "library", while
// "import://progress" reports the counts (at the start, after every 25th finished item, at the
// end).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "library/folder_walk.h"
#include "library/scan.h"
#include "library/store.h"
#include "platform/system_env.h"
#include "util/env.h"
#include "util/json.h"
#include "util/zip.h"

namespace glyphbarn_lib::db {
class Db;
}

namespace glyphbarn_lib::library {

// What one import may write. Entries and files past these limits fail, each counting one
// `failed`, so that a few megabytes of archive can never fill the disk unnoticed.
struct ImportLimits {
  // Each archive entry: at most the size limit of a font file (larger ones are skipped like
  // damaged ones); one recording over 1 MiB and more than 20 times its compressed size is
  // skipped unread and fails (real fonts, CJK and colour fonts included, compress a few times
  // at most).
  util::zip::Limits archive{
      .max_entry_size = kMaxFontFileSize,
      .max_total = util::zip::kNoLimit,
      .ratio_min_size = std::uint64_t{1} << 20,
      .max_ratio = 20,
  };
  // Bytes unpacked from all archives of one import, however many it holds.
  std::uint64_t archive_total = std::uint64_t{4} << 30;
  // Free space every archive entry stored must leave on the library's file system; a font file
  // named in the request (or found in a folder named there) only has to fit.
  std::uint64_t free_space_floor = std::uint64_t{1} << 30;
};
inline constexpr ImportLimits kImportLimits{};

// Items whose fonts are written before one wait for the disk; their rows follow together. The
// first chunk is this large, so the first rows come soon; each next one twice the one before, up
// to the largest, so a large import waits for the disk a few times, not once per 64 files.
inline constexpr std::size_t kImportChunkItems = 64;
inline constexpr std::size_t kImportChunkItemsMax = 1024;

// A report is sent each time this many items have finished.
inline constexpr std::uint64_t kImportReportEvery = 25;

// The counts of one import; the event payload and the command's result.
struct ImportProgress {
  std::vector<std::string> families;  // stored families, byte order, each once; final report only
  std::uint64_t done = 0;             // items finished (an archive is one item)
  std::uint64_t total = 0;            // items found
  std::uint64_t added = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t failed = 0;
  bool finished = false;
  bool operator==(const ImportProgress&) const = default;
};

// The record with keys in declaration order, and its compact JSON text.
util::json::OJson progress_json(const ImportProgress& progress);
std::string write_import_progress_json(const ImportProgress& progress);
// Emits "import://progress"; a failed emit is dropped.
void emit_import_progress(AppHandle& app, const ImportProgress& progress);

struct ImportItem {
  enum class Kind { FontFile, Archive };
  Kind kind;
  std::filesystem::path path;
  bool operator==(const ImportItem&) const = default;
};

// Appends the import items of one path: a font file or a ZIP archive is one item (a hidden
// name included, as it was asked for); a folder contributes the items below it (entries whose
// names begin with "." are passed over; links are followed, each folder walked once per
// `visited`). Unreadable paths contribute nothing.
void collect_import_files(const std::filesystem::path& path, std::vector<ImportItem>& items, VisitedFolders& visited,
                          util::Env& env = platform::system_env());

// Fonts of an import refused for want of space; each is also counted in `failed`.
struct ImportSpace {
  std::uint64_t below_floor = 0;  // archive entries that would leave less than the floor free
  std::uint64_t disk_full = 0;    // fonts the disk had no room for at all
};

inline constexpr std::string_view kBelowFloorText = "Not enough free disk space: the library keeps 1 GiB free.";
inline constexpr std::string_view kDiskFullText = "The disk is full: no font could be stored.";

// The error an import answers instead of its report: when it stored nothing and fonts were
// refused for want of space, the cause (a full disk before the floor); otherwise none.
std::optional<std::string> import_space_error(const ImportProgress& report, const ImportSpace& space);

// Shared counters of one running import.
struct ImportContext;

// Imports one item (a font file, or every acceptable font entry of an archive), counting each
// store's outcome; then counts the item done and reports at every 25th.
void import_one_file(const ImportItem& item, ImportContext& context);

// The blocking body of an import into the library folder; returns the final report, or the
// cause when it stored nothing for want of space (import_space_error). Each chunk commits
// through the application's writer with `ticket`, the import's place among the writes (see
// StoreBatch). Needs Db and Paths in the application's registry.
std::expected<ImportProgress, std::string> import_files(AppHandle& app, const std::vector<std::filesystem::path>& paths,
                                                        std::uint64_t ticket = 0);
// The same into any destination (the library folder, or a test's folder), with the limits as
// a parameter; returns the final report, and in `space` (when given) the fonts refused for want
// of space. Free space is read through `env`: archive entries must leave the floor free, font
// files named in `paths` (or found in a folder named there) only have to fit on the disk. With
// a writer, each chunk commits through it (StoreBatch).
ImportProgress import_files_into(AppHandle& app, db::Db& db, const StoreDestination& destination,
                                 const std::vector<std::filesystem::path>& paths,
                                 const ImportLimits& limits = kImportLimits, util::Env& env = platform::system_env(),
                                 ImportSpace* space = nullptr, Writer* writer = nullptr, std::uint64_t ticket = 0);

// Runs import_files on the blocking pool and waits for it; the error is the failure's text.
// `ticket`: the import's place among the writes (a Staged command's).
std::expected<ImportProgress, std::string> run_import(AppHandle& app, std::vector<std::filesystem::path> paths,
                                                      std::uint64_t ticket = 0);

// Imports files opened with the application, in their place among the writes: the import starts
// once the writes received before have taken effect; the result is dropped.
void import_opened_files(AppHandle& app, std::vector<std::filesystem::path> paths);

// True when `name`'s extension is "zip" in any ASCII letter case.
bool is_zip_name(std::string_view name);

}  // namespace glyphbarn_lib::library
