#pragma once
// Storing one font file into a folder the program manages (the library folder for imports, a
// web source's download folder for downloads): the file lands in a sub-folder named after its
// first face's family and its faces become font rows, unless the library already holds the
// same content.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/system_env.h"
#include "util/env.h"

namespace glyphbarn_lib::db {
class Db;
}

namespace glyphbarn_lib::library {

class Writer;

// Where a store puts its file and how its rows are labelled.
struct StoreDestination {
  std::filesystem::path dir;   // the managed folder (family folders are made inside it)
  std::string source;          // "library" for imports, the web source id for downloads
  std::int64_t folder_id = 0;  // the folder row of `dir`
};

struct StoreOutcome {
  // Removed: a removal received after the store's import took every family of the file.
  enum class Kind { Added, Duplicate, Failed, Removed };
  Kind kind = Kind::Failed;
  std::string family;      // Added: the family of the file's first face
  bool disk_full = false;  // Failed: the disk had no room for the file (ENOSPC)

  static StoreOutcome added(std::string family) { return {Kind::Added, std::move(family)}; }
  static StoreOutcome duplicate() { return {Kind::Duplicate, {}}; }
  static StoreOutcome failed() { return {Kind::Failed, {}}; }
  static StoreOutcome removed() { return {Kind::Removed, {}}; }
  // Failed for the errno of the write that failed.
  static StoreOutcome failed(int error) { return {Kind::Failed, {}, error == ENOSPC}; }
  bool operator==(const StoreOutcome&) const = default;
};

// Stores of several files whose bytes reach the disk together, so that a crash or a power loss
// never leaves a row naming a file whose bytes were lost: each file is written to a hidden
// temporary file in its family folder (add, from any thread), then finish() waits for the disk
// once, moves every file into place, waits once more for the new names, and only then records
// the rows. A family folder the batch created and no file of it landed in is removed again.
// With a writer, the commit (the duplicate test against the library as it is then, the moves
// and the rows) runs in its queue; faces of families removed since `ticket` are left out.
class StoreBatch {
 public:
  StoreBatch(db::Db& db, StoreDestination destination, util::Env& env = platform::system_env(),
             Writer* writer = nullptr, std::uint64_t ticket = 0);
  ~StoreBatch();  // what was never finished is removed
  StoreBatch(const StoreBatch&) = delete;
  StoreBatch& operator=(const StoreBatch&) = delete;

  // The first half of storing `bytes` as `name`: its outcome when known now (not a font, a
  // duplicate of a stored file, the temporary file could not be written), else nothing and the
  // outcome comes from finish(). The first file of the batch with a content claims it; a later
  // equal one writes nothing and ends as Duplicate (Failed when the first fails in finish()).
  // One that arrives while the first is still being written waits for it, and takes the claim
  // over when that write fails. Safe from any thread; never after finish().
  std::optional<StoreOutcome> add(std::string_view name, std::string_view bytes);

  // The second half of every store add() left pending, in the order they were added.
  std::vector<StoreOutcome> finish();

 private:
  struct Pending;
  int sync_temporaries(bool each_file);
  int sync_names(bool each_file, const std::vector<std::size_t>& moved);
  void remove_unused_folders();
  // Claims `hash` for the caller (true), or records the add as a copy of the batch's file that
  // holds it (false), waiting while that file is still being written.
  bool claim(const std::string& hash);
  void settle_claim(const std::string& hash, Pending* written);

  // The files pending_[first, last) that are not copies: moved to their names, then their rows.
  void commit(std::vector<StoreOutcome>& out, bool each_file, std::size_t first, std::size_t last);
  // Whether a non-system face row has this content, leaving out the rows an earlier removal is
  // still to delete (they are gone for this store). A failing query counts as no.
  bool stored_already(const std::string& hash);

  db::Db& db_;
  StoreDestination destination_;
  util::Env& env_;
  Writer* writer_;
  std::uint64_t ticket_;
  std::mutex mutex_;  // guards the lists and claims below while stores are added
  std::vector<Pending> pending_;
  // Content hash -> index in pending_ of the batch's file with it (kWriting while being written).
  std::unordered_map<std::string, std::size_t> claims_;
  std::condition_variable claim_settled_;
  std::vector<std::filesystem::path> created_folders_;
  std::vector<std::filesystem::path> used_folders_;
  bool finished_ = false;
};

// Stores the file `name` (only its last component counts) with content `bytes`, as a batch of
// one file:
// - Duplicate: a non-system font row already has this content's hash (or every face row of the
//   chosen path exists); nothing stays written.
// - Failed: not a font, or the file cannot be written or recorded; nothing stays on disk.
// - Added: written as <dir>/<family>/<stem>.<ext>; when that name is taken, the first free one
//   of <stem>-<8 hex of the hash>.<ext>, <stem>-<8 hex>-2.<ext>, -3, ... An existing file is
//   never overwritten or deleted: the bytes go to a hidden temporary file in the family folder
//   that is moved into place only under a free name.
// The file's bytes and its name are on the disk before its rows are committed; a failed store
// removes the family folder it created. Safe from any thread; the sequence duplicate test, move
// into place, insertion runs under the store lock.
// With a writer, as StoreBatch commits.
StoreOutcome store_font_file(db::Db& db, const StoreDestination& destination, std::string_view name,
                             std::string_view bytes, util::Env& env = platform::system_env(), Writer* writer = nullptr,
                             std::uint64_t ticket = 0);

// A text made safe as one file-name component: letters and digits (Unicode), space, "-" and
// "_" stay, every other character becomes "_"; spaces at both ends removed; empty gives
// "Untitled"; cut to 100 characters, and to at most 200 bytes (a whole character at a time)
// so that every name built from it stays within the file system's 255-byte limit.
std::string sanitize_file_name(std::string_view text);

// Whether a file name is one of the store's temporary files: ".<stem>.<16 hex digits>.tmp",
// the stem as sanitize_file_name leaves it (no dot).
bool is_store_temporary_name(std::string_view name);

// Removes the store's temporary files left in the family folders of `dir` (by an import that was
// killed) whose modification time is older than `max_age` before `now`; a younger one may belong
// to a store still running in another instance. Links and other names are left alone. A family
// folder left empty whose own modification time is that old is removed too. Returns the number
// of files and folders removed.
std::size_t remove_stale_store_temporaries(const std::filesystem::path& dir, std::chrono::seconds max_age,
                                           std::chrono::system_clock::time_point now,
                                           util::Env& env = platform::system_env());

// The process-wide store lock. Taken before the database lock, never while holding it.
std::mutex& store_mutex();

}  // namespace glyphbarn_lib::library
