#include "library/store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <vector>

#include <unicode/utf8.h>

#include "db/db.h"
#include "db/query.h"
#include "fontfile/face_reader.h"
#include "library/family_removal.h"
#include "library/scan.h"
#include "library/writer.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/unicode.h"

namespace glyphbarn_lib::library {

namespace fs = std::filesystem;

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string sanitize_file_name(std::string_view text) {
  std::string mapped;
  mapped.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);  // an invalid sequence gives a negative value
    bool keep = c >= 0 && (util::unicode::is_alnum(static_cast<char32_t>(c)) || c == ' ' || c == '-' || c == '_');
    if (keep) {
      util::unicode::append_utf8(static_cast<char32_t>(c), mapped);
    } else {
      mapped.push_back('_');
    }
  }
  // Only plain spaces can remain as white space: every other kind became "_".
  std::size_t first = mapped.find_first_not_of(' ');
  if (first == std::string::npos) return "Untitled";
  std::size_t last = mapped.find_last_not_of(' ');
  std::string_view trimmed = std::string_view(mapped).substr(first, last - first + 1);

  constexpr std::size_t kMaxChars = 100;
  constexpr std::size_t kMaxBytes = 200;
  std::size_t chars = 0, cut = 0;
  const auto* t = reinterpret_cast<const std::uint8_t*>(trimmed.data());
  std::int32_t tlen = static_cast<std::int32_t>(trimmed.size());
  for (std::int32_t i = 0; i < tlen && chars < kMaxChars;) {
    std::int32_t next = i;
    U8_FWD_1(t, next, tlen);
    if (static_cast<std::size_t>(next) > kMaxBytes) break;
    i = next;
    cut = static_cast<std::size_t>(i);
    ++chars;
  }
  return std::string(trimmed.substr(0, cut));
}

namespace {

struct TargetName {
  std::string stem;  // sanitized
  std::string ext;   // lower-case ASCII
};

// Stem and extension of the given name by the store's rules.
TargetName target_name(std::string_view name) {
  std::string last = util::last_component(name);
  std::string_view stem_raw, ext_raw;
  bool usable = !last.empty() && last != "." && last != "..";
  if (usable) {
    std::size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) {
      stem_raw = last;  // no dot, or a leading only dot: all stem
    } else {
      stem_raw = std::string_view(last).substr(0, dot);
      ext_raw = std::string_view(last).substr(dot + 1);
    }
  }
  TargetName out;
  out.stem = (usable && util::unicode::is_valid_utf8(stem_raw)) ? sanitize_file_name(stem_raw) : "font";
  if (!ext_raw.empty() && util::unicode::is_valid_utf8(ext_raw)) {
    out.ext.reserve(ext_raw.size());
    for (char c : ext_raw) out.ext.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  } else {
    out.ext = "ttf";
  }
  return out;
}

// The n-th name of the sequence: stem.ext, stem-<8 hex>.ext, stem-<8 hex>-2.ext, ...
std::string candidate(const TargetName& name, std::string_view hash8, int n) {
  if (n == 0) return name.stem + "." + name.ext;
  std::string s = name.stem + "-" + std::string(hash8);
  if (n >= 2) s += "-" + std::to_string(n);
  return s + "." + name.ext;
}

// Store files and family folders are writable by their owner only, whatever the umask: an
// active font is hard-linked into the user's fonts folder, which other users read.
constexpr mode_t kStoreFileMode = 0644;
constexpr mode_t kFamilyFolderMode = 0755;

std::string random_hex(std::size_t digits) {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}() ^ (counter.fetch_add(1) * 0x9e3779b97f4a7c15ull)};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  std::uint64_t bits = rng();
  for (std::size_t i = 0; i < digits; ++i) {
    if (i % 16 == 0 && i != 0) bits = rng();
    out.push_back(kHex[bits & 15]);
    bits >>= 4;
  }
  return out;
}

// Writes `bytes` to a new hidden file in `folder` (created exclusively); its path, or the errno
// (and no file left behind) on failure.
std::expected<fs::path, int> write_temporary(util::Env& env, const fs::path& folder, const std::string& stem,
                                             std::string_view bytes) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path tmp = folder / ("." + stem + "." + random_hex(16) + ".tmp");
    int error = env.create_exclusive(tmp, bytes, kStoreFileMode);
    if (error == EEXIST) continue;
    if (error != 0) return std::unexpected(error);
    return tmp;
  }
  return std::unexpected(EEXIST);
}

enum class MoveResult { Moved, Exists, Error };

// Moves `tmp` to `target` unless `target` exists (as anything, a dangling link included).
// `error` gets the errno of an Error.
MoveResult move_no_replace(util::Env& env, const fs::path& tmp, const fs::path& target, int& error) {
  error = env.rename(tmp, target, true);
  if (error == 0) return MoveResult::Moved;
  if (error == EEXIST) return MoveResult::Exists;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP && error != EOPNOTSUPP) return MoveResult::Error;
  // The file system cannot rename without replacing: a hard link is created only when the
  // name is free.
  error = env.link(tmp, target);
  if (error != 0) return error == EEXIST ? MoveResult::Exists : MoveResult::Error;
  (void)env.remove(tmp);
  return MoveResult::Moved;
}

constexpr int kMaxNameAttempts = 1000;

}  // namespace

bool is_store_temporary_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kHex = 16;
  if (name.size() < 1 + 1 + 1 + kHex + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix)) return false;
  std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size());  // <stem>.<hex>
  std::string_view hex = rest.substr(rest.size() - kHex);
  std::string_view stem = rest.substr(0, rest.size() - kHex);
  if (!stem.ends_with('.')) return false;
  stem.remove_suffix(1);
  if (stem.empty() || stem.find('.') != std::string_view::npos || stem.find('/') != std::string_view::npos)
    return false;
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::size_t remove_stale_store_temporaries(const fs::path& dir, std::chrono::seconds max_age,
                                           std::chrono::system_clock::time_point now, util::Env& env) {
  const auto cutoff = std::chrono::system_clock::to_time_t(now - max_age);
  std::size_t removed = 0;
  std::vector<std::string> families;
  if (env.list_folder(dir, [&](const util::FolderEntry& e) { families.emplace_back(e.name); }) != 0) return 0;
  // Only the family folders hold temporaries; a link to a folder elsewhere is not followed.
  for (const std::string& family : families) {
    const fs::path folder = dir / family;
    auto fst = env.stat(folder, false);
    if (!fst || fst->kind != util::FileStat::Kind::Folder) continue;
    std::vector<std::string> names;
    std::size_t others = 0;  // entries that stay
    if (env.list_folder(folder, [&](const util::FolderEntry& e) {
          if (is_store_temporary_name(e.name))
            names.emplace_back(e.name);
          else
            ++others;
        }) != 0)
      continue;
    for (const std::string& name : names) {
      const fs::path path = folder / name;
      auto st = env.stat(path, false);
      if (!st || st->kind != util::FileStat::Kind::File || st->mtime >= cutoff || env.remove(path) != 0) {
        ++others;
        continue;
      }
      ++removed;
    }
    // A family folder a stopped import left empty goes too, once it is as old as a stale
    // temporary (its time is the last change of its entries, read before the removals above).
    // rmdir removes nothing that a store put there meanwhile.
    if (others == 0 && fst->mtime < cutoff && env.remove_folder(folder) == 0) ++removed;
  }
  return removed;
}

struct StoreBatch::Pending {
  fs::path tmp;
  fs::path folder;
  TargetName target;
  std::string hash;
  std::vector<ParsedFace> faces;
  std::optional<fs::path> written;
  std::optional<std::size_t> copy_of;  // an equal file of the batch: nothing of this one is written
};

namespace {
constexpr std::size_t kWriting = SIZE_MAX;
}

StoreBatch::StoreBatch(db::Db& db, StoreDestination destination, util::Env& env, Writer* writer, std::uint64_t ticket)
    : db_(db), destination_(std::move(destination)), env_(env), writer_(writer), ticket_(ticket) {}

StoreBatch::~StoreBatch() {
  if (finished_) return;
  for (const Pending& p : pending_)
    if (!p.copy_of) (void)env_.remove(p.tmp);
  remove_unused_folders();
}

bool StoreBatch::stored_already(const std::string& hash) {
  // A face that a removal received earlier still holds is gone for this import.
  return db_.with([&](db::Connection& c) {
    auto faces = db::query<std::int64_t>(c, "SELECT id FROM font WHERE hash = ?1 AND source != 'system'", hash);
    if (!faces) return false;
    return std::any_of(faces->begin(), faces->end(), [&](std::int64_t id) { return !held_for_removal(c, id); });
  });
}

std::optional<StoreOutcome> StoreBatch::add(std::string_view name, std::string_view bytes) {
  // Hashing, parsing and writing run outside every lock, so the stores of a batch overlap.
  std::string hash = util::blake3_hex(bytes);
  auto faces = read_faces(bytes);
  if (!faces || faces->empty()) return StoreOutcome::failed();
  // A file already stored is not written at all; finish() asks again under the store lock.
  if (stored_already(hash)) return StoreOutcome::duplicate();
  if (!claim(hash)) return std::nullopt;  // an equal file of this batch is (being) written

  // The claim is settled on every way out: the file is pending, or the next equal one may try.
  std::optional<Pending> written;
  struct Settle {
    StoreBatch& batch;
    const std::string& hash;
    std::optional<Pending>& written;
    ~Settle() { batch.settle_claim(hash, written ? &*written : nullptr); }
  } settle{*this, hash, written};

  TargetName target = target_name(name);
  fs::path folder = destination_.dir / sanitize_file_name(faces->front().family);
  // The family folder may vanish under us when another batch that created it failed and
  // removed it again: then it is made again.
  std::expected<fs::path, int> tmp = std::unexpected(ENOENT);
  for (int attempt = 0; attempt < 3 && !tmp && tmp.error() == ENOENT; ++attempt) {
    int made = env_.create_folder(folder, kFamilyFolderMode);
    if (made == ENOENT) {
      if (int error = env_.create_folders(destination_.dir); error != 0) {
        tmp = std::unexpected(error);
        break;
      }
      made = env_.create_folder(folder, kFamilyFolderMode);
    }
    if (made != 0 && made != EEXIST) {
      tmp = std::unexpected(made);
      break;
    }
    if (made == 0) {
      std::lock_guard lock(mutex_);
      created_folders_.push_back(folder);
    }
    tmp = write_temporary(env_, folder, target.stem, bytes);
  }
  if (!tmp) return StoreOutcome::failed(tmp.error());
  // Moved into the batch's list as the claim settles.
  written.emplace(Pending{std::move(*tmp), std::move(folder), std::move(target), hash, std::move(*faces), {}, {}});
  return std::nullopt;
}

bool StoreBatch::claim(const std::string& hash) {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto [it, inserted] = claims_.try_emplace(hash, kWriting);
    if (inserted) return true;
    if (it->second != kWriting) {
      Pending copy;
      copy.hash = hash;
      copy.copy_of = it->second;
      pending_.push_back(std::move(copy));
      return false;
    }
    claim_settled_.wait(lock);  // the equal file's write decides: done, or failed and free again
  }
}

void StoreBatch::settle_claim(const std::string& hash, Pending* written) {
  {
    std::lock_guard lock(mutex_);
    if (written) {
      pending_.push_back(std::move(*written));
      claims_[hash] = pending_.size() - 1;
    } else {
      claims_.erase(hash);
    }
  }
  claim_settled_.notify_all();
}

// With a few files, each file and then each folder is synced alone; with more, one sync of the
// whole file system costs less than one per file.
constexpr std::size_t kSyncEachFileMax = 4;
// Files committed in one body of the writer's queue.
constexpr std::size_t kCommitPartFiles = 128;

int StoreBatch::sync_temporaries(bool each_file) {
  if (!each_file) return env_.sync(destination_.dir, util::Env::SyncScope::FileSystem);
  for (const Pending& p : pending_)
    if (!p.copy_of)
      if (int error = env_.sync(p.tmp); error != 0) return error;
  return 0;
}

int StoreBatch::sync_names(bool each_file, const std::vector<std::size_t>& moved) {
  if (!each_file) return env_.sync(destination_.dir, util::Env::SyncScope::FileSystem);
  std::set<fs::path> folders;
  for (std::size_t i : moved) folders.insert(pending_[i].folder);
  for (const fs::path& folder : folders)
    if (int error = env_.sync(folder); error != 0) return error;
  // A family folder made by this batch is itself a new name in the managed folder.
  bool created = std::any_of(created_folders_.begin(), created_folders_.end(),
                             [&](const fs::path& f) { return folders.contains(f); });
  return created ? env_.sync(destination_.dir) : 0;
}

void StoreBatch::remove_unused_folders() {
  // Only an empty folder goes: another store may have put its file there meanwhile.
  for (const fs::path& folder : created_folders_)
    if (std::find(used_folders_.begin(), used_folders_.end(), folder) == used_folders_.end())
      (void)env_.remove_folder(folder);
}

std::vector<StoreOutcome> StoreBatch::finish() {
  finished_ = true;
  std::vector<StoreOutcome> out(pending_.size(), StoreOutcome::failed());
  const auto files = std::count_if(pending_.begin(), pending_.end(), [](const Pending& p) { return !p.copy_of; });
  const bool each_file = static_cast<std::size_t>(files) <= kSyncEachFileMax;
  // A copy of a file of the batch ends as that file did: a duplicate once it is stored (or was
  // there already), failed or removed with it.
  auto done = [&] {
    for (std::size_t i = 0; i < pending_.size(); ++i)
      if (auto first = pending_[i].copy_of)
        out[i] = out[*first].kind == StoreOutcome::Kind::Added || out[*first].kind == StoreOutcome::Kind::Duplicate
                     ? StoreOutcome::duplicate()
                     : out[*first];
    remove_unused_folders();
    return out;
  };

  // The bytes reach the disk before any name makes them visible (outside the writer's queue).
  if (files > 0) {
    if (int error = sync_temporaries(each_file); error != 0) {
      std::fill(out.begin(), out.end(), StoreOutcome::failed(error));
      for (const Pending& p : pending_)
        if (!p.copy_of) (void)env_.remove(p.tmp);
      return done();
    }
  }
  // In parts, each a body of the writer's queue of its own, so an edit sent meanwhile waits for
  // one part, not for the whole batch.
  for (std::size_t first = 0; first < pending_.size(); first += kCommitPartFiles) {
    const std::size_t last = std::min(pending_.size(), first + kCommitPartFiles);
    if (writer_)
      writer_->run([&] { commit(out, each_file, first, last); });
    else
      commit(out, each_file, first, last);
  }
  return done();
}

void StoreBatch::commit(std::vector<StoreOutcome>& out, bool each_file, std::size_t first, std::size_t last) {
  require_queue("storing imported files");
  auto remove_temporaries = [&] {
    for (std::size_t i = first; i < last; ++i)
      if (const Pending& p = pending_[i]; !p.written && !p.copy_of) (void)env_.remove(p.tmp);
  };
  // Families removed after the import was received stay removed: the removal came later.
  const std::set<std::string> removed = writer_ ? writer_->removed_since(ticket_) : std::set<std::string>{};

  std::lock_guard store_lock(store_mutex());
  std::vector<std::size_t> moved;
  for (std::size_t i = first; i < last; ++i) {
    Pending& p = pending_[i];
    if (p.copy_of) continue;
    if (!removed.empty()) {
      std::erase_if(p.faces, [&](const ParsedFace& f) { return removed.contains(removal_key(f.family)); });
      if (p.faces.empty()) {
        out[i] = StoreOutcome::removed();
        continue;
      }
    }
    // Asked again here, against the library as the writer's earlier work left it.
    if (stored_already(p.hash)) {
      out[i] = StoreOutcome::duplicate();
      continue;
    }
    std::string_view hash8 = std::string_view(p.hash).substr(0, 8);
    int error = 0;
    for (int n = 0; n < kMaxNameAttempts && !p.written; ++n) {
      fs::path path = p.folder / candidate(p.target, hash8, n);
      switch (move_no_replace(env_, p.tmp, path, error)) {
        case MoveResult::Moved:
          p.written = path;
          break;
        case MoveResult::Exists:
          break;
        case MoveResult::Error:
          n = kMaxNameAttempts;
          break;
      }
    }
    if (p.written) {
      moved.push_back(i);
    } else {
      out[i] = StoreOutcome::failed(error);
    }
  }
  remove_temporaries();

  // The new names reach the disk before a row names them.
  if (!moved.empty()) {
    if (int error = sync_names(each_file, moved); error != 0) {
      for (std::size_t i : moved) {
        (void)env_.remove(*pending_[i].written);  // this batch made them; no row names them
        out[i] = StoreOutcome::failed(error);
      }
      return;
    }
  }

  // Every moved file's rows in one transaction: a commit per file rewrote the same index pages
  // once per file. A row already naming one of the new paths (a file that vanished under it)
  // makes no new row; what each file added is told from its rows before and after.
  auto rows_at = [&](const std::vector<std::size_t>& files) {
    return db_.with([&](db::Connection& c) {
      std::vector<std::int64_t> counts;
      counts.reserve(files.size());
      for (std::size_t i : files) {
        auto n = c.query_i64("SELECT count(*) FROM font WHERE path = ?1", util::path_text(*pending_[i].written));
        counts.push_back(n ? *n : -1);
      }
      return counts;
    });
  };
  const std::vector<std::int64_t> before = rows_at(moved);
  std::vector<FileRows> files;
  files.reserve(moved.size());
  std::vector<std::string> families;
  families.reserve(moved.size());
  for (std::size_t i : moved) {
    Pending& p = pending_[i];
    families.push_back(p.faces.front().family);
    files.push_back({.file = {.path = util::path_text(*p.written),
                              .hash = p.hash,
                              .format = p.target.ext,
                              .mtime = file_mtime(*p.written, env_),
                              .faces = std::move(p.faces)}});
  }
  const bool all_stored = insert_files(db_, files, destination_.source, destination_.folder_id, env_) == files.size();
  const std::vector<std::int64_t> after = rows_at(moved);
  for (std::size_t k = 0; k < moved.size(); ++k) {
    const std::size_t i = moved[k];
    Pending& p = pending_[i];
    // Rows that cannot be counted after a commit that stored every file: taken as added, so a
    // file a row may name is never removed.
    const bool known = before[k] >= 0 && after[k] >= 0;
    if (known ? after[k] > before[k] : all_stored) {
      out[i] = StoreOutcome::added(std::move(families[k]));
      used_folders_.push_back(p.folder);
      continue;
    }
    (void)env_.remove(*p.written);  // this batch created it; no row of this batch names it
    out[i] = all_stored ? StoreOutcome::duplicate() : StoreOutcome::failed();
  }
}

StoreOutcome store_font_file(db::Db& db, const StoreDestination& destination, std::string_view name,
                             std::string_view bytes, util::Env& env, Writer* writer, std::uint64_t ticket) {
  StoreBatch batch(db, destination, env, writer, ticket);
  if (auto now = batch.add(name, bytes)) {
    (void)batch.finish();  // removes a family folder made for nothing
    return *now;
  }
  return batch.finish().front();
}

}  // namespace glyphbarn_lib::library
