#pragma once
// The folder scan: brings the font rows of one registered folder in line with the files on
// disk. Incremental: only new files and files whose modification time changed are read, on
// the data-parallel pool, one file per task; each file's rows go in within one transaction.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fontfile/face_reader.h"
#include "library/writer.h"
#include "platform/system_env.h"
#include "util/env.h"

namespace glyphbarn_lib::db {
class Db;
}
namespace glyphbarn_lib::platform {
class FontManager;
}

namespace glyphbarn_lib::library {

class Writer;

// Files larger than this are neither scanned nor imported.
inline constexpr std::uint64_t kMaxFontFileSize = 268'435'456;

// A font file by its name: the extension after the last dot is ttf, otf, ttc or otc in any
// letter case; the dot is not the name's first character; the name is not "..".
bool is_font_file(const std::filesystem::path& path);

// Whole seconds since 1970 of the file's last modification, links followed; 0 when the
// metadata cannot be read or the time lies before 1970.
std::int64_t file_mtime(const std::filesystem::path& path, util::Env& env = platform::system_env());

// The file's extension in ASCII lower case; "ttf" when it has none or it is not UTF-8.
std::string font_format(const std::filesystem::path& path);

// One file read by the scan.
struct ScannedFile {
  std::string path;  // UTF-8, invalid sequences replaced
  std::string hash;
  std::string format;
  std::int64_t mtime = 0;
  std::vector<ParsedFace> faces;
};

// The stored JSON texts of a face's lists (compact): scripts and features as arrays of
// strings; axes as objects {"tag","min","default","max"} with the numbers in the shortest
// form that reads back to the same 32-bit float ("100.0", "0.5"), a non-finite number as null.
std::string scripts_json(const std::vector<std::string>& scripts);
std::string axes_json(const std::vector<AxisInfo>& axes);
std::string features_json(const std::vector<std::string>& features);

// Font files under `folder`, depth first in directory-listing order. Names beginning with "."
// are skipped at every depth; directory links are followed, each directory walked once (so a
// link loop ends); names that are not valid UTF-8 are skipped (logged once per walk); files
// over kMaxFontFileSize (the target's size for a link) are left out. Unreadable directories
// and entries are skipped.
std::vector<std::filesystem::path> walk_font_files(const std::filesystem::path& folder,
                                                   util::Env& env = platform::system_env());

// Where a walk follows links: anywhere (the folders of this user), or only where a link's real
// path stays inside the walked folder's real path (a shared library, which others write: a link
// planted there must not turn its scan into a walk of the whole disk or of private folders).
enum class LinkScope { Anywhere, InsideFolder };

// The links the scan of a folder follows, and its watch too: for a shared folder (or one whose
// kind cannot be read) only those that stay inside it, for any other every one.
LinkScope folder_link_scope(db::Db& db, std::int64_t folder_id);

// As walk_font_files, but a root that cannot be listed gives its errno (ENOENT or ENOTDIR
// for a root that is gone or no folder).
// `unreadable` lists the entries and sub-folders that are there but could not be looked at (an
// I/O error, no permission): their stored files are not known to be gone.
struct WalkResult {
  std::vector<std::string> files;    // paths as walked (a path of 50,000 is cheaper as text)
  std::vector<std::int64_t> mtimes;  // each file's time as file_mtime gives it, from the walk's own look
  int root_error = 0;
  std::vector<std::string> unreadable;
};
WalkResult walk_font_files_checked(const std::filesystem::path& folder, util::Env& env = platform::system_env(),
                                   LinkScope links = LinkScope::Anywhere);

using ChangedFile = std::pair<std::filesystem::path, std::int64_t>;  // path, current mtime

// The stored modification time of each file of a folder, by path.
using StoredTimes = std::unordered_map<std::string, std::int64_t>;
// Read in one query; empty when the database cannot answer (every file then counts as new).
StoredTimes stored_file_times(db::Db& db, std::int64_t folder_id);

// Walked paths with no stored mtime or whose mtime (as the walk read it) differs, in walk order.
std::vector<ChangedFile> select_changed_files(const WalkResult& walk, const StoredTimes& stored);
// The changed paths that have stored rows.
std::vector<std::string> select_stored_paths(const std::vector<ChangedFile>& changed, const StoredTimes& stored);

// The flags of a file's stored rows: whether any is active, and the face indexes that are starred.
struct CarriedFlags {
  bool active = false;
  std::set<std::uint32_t> starred;
};
using CarriedFlagsMap = std::map<std::string, CarriedFlags>;

// The flags of the stored rows of each path that has rows: active when any of its rows whose
// source is not "system" is active, and its starred face indexes.
std::expected<CarriedFlagsMap, std::string> stored_flags(db::Db& db, const std::vector<std::string>& paths);

// Inserts the faces of one file in one transaction (INSERT OR IGNORE: a face already stored
// keeps its row), added at `env`'s now; the number of rows inserted.
std::expected<std::size_t, std::string> insert_faces(db::Db& db, std::string_view path, std::string_view hash,
                                                     std::string_view format, const std::vector<ParsedFace>& faces,
                                                     std::string_view source, std::int64_t folder_id,
                                                     std::int64_t mtime, util::Env& env = platform::system_env());

// One file's rows as the scan stores them: in place of its stored rows with `replace`, carrying
// over their flags as they stand when the new rows go in (active only on rows whose source is not
// "system", and the starred face indexes).
struct FileRows {
  ScannedFile file;
  bool replace = false;
};

// The rows of several files in one transaction, under one hold of the database lock, each file's
// rows whole or not at all: a file whose statements fail is rolled back alone and not counted; a
// failing commit stores none of them. Faces of the families in `removed` (as removal_key names
// them) are left out. The number of files stored. Runs in the writer's queue.
std::size_t insert_files(db::Db& db, const std::vector<FileRows>& files, std::string_view source,
                         std::int64_t folder_id, util::Env& env = platform::system_env(),
                         const std::set<std::string>& removed = {});

// Whole font files read on the data-parallel pool into one buffer per worker thread, kept for
// the reader's lifetime: a pass over thousands of files neither allocates nor faults in fresh
// memory per file; at most one buffer per thread, each as large as the largest file its thread
// read (as many bytes as that many threads reading at once hold anyway). When the reader goes
// away its buffers are freed and the heap's free pages are handed back to the system.
class FontFileReader {
 public:
  explicit FontFileReader(util::Env& env = platform::system_env());
  ~FontFileReader();
  FontFileReader(const FontFileReader&) = delete;
  FontFileReader& operator=(const FontFileReader&) = delete;

  // The bytes of the regular file at `path` (at most kMaxFontFileSize, as Env::read_file reads
  // them), in the calling thread's buffer: valid until that thread reads again with this reader,
  // so a caller holding them starts no nested parallel work (its thread could take another read).
  // `size`, when the caller knows it, saves looking the file up once more to size the buffer.
  std::expected<std::string_view, util::ReadFailure> read(const std::filesystem::path& path,
                                                          std::optional<std::uint64_t> size = std::nullopt);

 private:
  struct Buffers;
  util::Env& env_;
  std::unique_ptr<Buffers> buffers_;
};

// Calls `each` (an index below `count`, that file's size) for every file on the data-parallel
// pool, the largest files first and each worker taking the next one as it gets free: a pass
// then ends on small files instead of waiting for one large file started late, and each
// worker's read buffer reaches its full size with its first file instead of growing file by
// file. A file whose size cannot be looked up comes last with size 0. `out_of_files`, when
// given, is called by each worker on its own thread when no file is left for it, while others
// may still be busy with theirs (at least once per worker thread that took part).
void for_each_largest_first(std::size_t count, const std::function<const std::filesystem::path&(std::size_t)>& path_of,
                            const std::function<void(std::size_t, std::uint64_t)>& each,
                            util::Env& env = platform::system_env(), const std::function<void()>& out_of_files = {});

// The data-parallel step: reads, parses and hashes each file and inserts its faces (one
// transaction per batch of files); adds one to `counter` per file inserted without error. The
// rows of a path in `replaced` (the folder's own stored rows of a changed file) go in the
// transaction of its new ones, which carry their flags over; such a file that cannot be read for
// an I/O error keeps them (the next scan tries again), one that is gone or no longer a font loses
// them. Every change of the rows commits through `writer`, leaves out the families removed since
// `ticket` was opened, and none commits once the folder's row is gone.
void read_font_files(const std::vector<ChangedFile>& changed, db::Db& db, std::int64_t folder_id,
                     std::string_view source, std::atomic<std::size_t>& counter, Writer& writer, std::uint64_t ticket,
                     util::Env& env = platform::system_env(), const std::set<std::string>& replaced = {});

struct ScanCounts {
  std::size_t stored = 0;    // files whose faces were inserted
  std::size_t vanished = 0;  // stored paths the walk no longer lists
};

// Brings the rows of one folder in line with the disk. Never fails. A changed file that was
// registered keeps its registration and so its active flag (asked of `font_manager`; without
// one its previous flag is kept), and keeps its stars. With `font_manager`, a file whose rows go
// while active (it vanished, or it changed and its registration no longer holds) is
// unregistered at once. A root that exists but cannot be listed changes nothing and gives (0, 0);
// a sub-folder or file below it that cannot be looked at keeps its rows (it is not gone). The
// walk of a folder of kind "shared" follows only links that stay inside it (LinkScope).
// The walk and the reads run on the calling thread (never a body of the writer's queue) and the
// data-parallel pool; the scan holds a ticket of `writer` from its start and every change (rows,
// flags, withdrawn registrations) commits through it, against the state its queue left: a folder
// removed meanwhile gets no rows back, a family removed since the scan began is left out, and
// the flags a changed file carries are those its rows have when the new ones replace them.
// With `place`, a ticket taken earlier (the start's scan takes its own before the font manager's
// start-up sweep, so its walk runs beside the sweep), the scan holds that one instead.
ScanCounts scan_folder(db::Db& db, Writer& writer, std::int64_t folder_id, const std::filesystem::path& folder,
                       std::string_view source, platform::FontManager* font_manager = nullptr,
                       util::Env& env = platform::system_env(), StagedTicket place = {});

}  // namespace glyphbarn_lib::library
