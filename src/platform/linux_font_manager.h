#pragma once
// The font manager on Linux: a registered file is an entry in a folder fontconfig reads.
//
// Only a file fontconfig loads (at least one face) is registered: anything else is reported as
// failed and left unlinked, since no application could use it.
//
// Persistent scope: $XDG_DATA_HOME/fonts/Glyphbarn/<bucket>/<entry>, a folder fontconfig and
// sandboxed applications already read. Session scope: the same layout under
// $XDG_RUNTIME_DIR/de.quillworkstudio.glyphbarn/fonts (gone at logout), made visible by a
// conf.d file of the user's fontconfig configuration.
//
// An entry is a hard link to the font file where the file system allows it (sandboxed
// applications cannot follow symbolic links out of their sandbox), else a symbolic link to the
// file's canonical path. Its name is derived from the registered path, never starts with "."
// and never ends in a font extension, so our own scans never index it. Beside it, the record
// ".<entry>" is a symbolic link whose target is the registered path; a hard link's own device
// and inode are the ones it was made from. An entry is stale when the path no longer names that
// inode (hard link) or that target (symbolic link): it counts as not registered, registering
// replaces it, unregistering and the start-up sweep remove it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/font_manager.h"
#include "platform/system_env.h"
#include "util/env.h"

namespace glyphbarn_lib::platform {

// Whether the library records the file at a path as active; none when that cannot be read.
using HeldCheck = std::function<std::optional<bool>(const std::string& path)>;
// Every path the library records as active; none when they cannot be read.
using HeldPaths = std::function<std::optional<std::unordered_set<std::string>>()>;

struct FontFolders {
  std::filesystem::path persistent;    // entries of the persistent scope
  std::filesystem::path session_base;  // private folder of the session scope (mode 0700)
  std::filesystem::path session;       // entries of the session scope: session_base / "fonts"
  std::filesystem::path session_conf;  // fontconfig conf.d file naming `session`
  // True when session_base lies in the shared temporary folder (no XDG_RUNTIME_DIR) and must
  // be checked to be a private folder of ours before use.
  bool session_base_shared_tmp = false;
};

// The folders for the current user from HOME and the XDG variables.
FontFolders font_folders_from_environment();

class LinuxFontManager final : public FontManager {
 public:
  // Every file-system call and the clock go through `env`.
  explicit LinuxFontManager(FontFolders folders, util::Env& env = system_env());

  // Registrations change in the library writer's queue only: elsewhere both throw
  // std::logic_error before they look at anything, but for a registration made under an
  // AutoActivationPass (core/queue_check.h).
  std::vector<FontManagerError> register_fonts(const std::vector<std::string>& paths, int scope) override;
  std::vector<FontManagerError> unregister_fonts(const std::vector<std::string>& paths, int scope) override;
  int scope_of(const std::string& path) override;
  // The first call after a sweep takes what the sweep found of each path it kept: a hard-linked
  // file that still has the inode, link count and status-change time the sweep saw, in a folder
  // of entries nothing was added to, removed from or renamed in since the sweep began to look
  // into it (its own removals included; told by the folder's change time against a time its file
  // system stamped, never the clock), keeps the scope found then, unless a registration or
  // withdrawal of its path came since. Every other path is looked
  // at as scope_of looks (the start's restore asks right after the sweep, about the same
  // thousands of files).
  std::vector<int> scopes_of(const std::vector<std::string>& paths) override;

  // Removes stale entries, entries without a record, records without an entry and temporary
  // names left by an interrupted registration, in both scopes. With `held`, the paths the
  // library records as active, an entry for any other path is removed as well. Returns the
  // number of entries removed. A sweep changes registrations: it runs in the library writer's
  // queue only, and throws std::logic_error anywhere else, before it reads or removes anything.
  std::size_t sweep(const std::unordered_set<std::string>* held = nullptr);
  // The same, asking `held` about the path of each entry found: whether the library records it
  // as active, none when that cannot be read (the entry stays). An empty function asks nothing,
  // as a null set. It may be asked from several threads at once.
  std::size_t sweep(const HeldCheck& held);

  // Makes a sweep pending, run in the writer's queue only: by run_pending_sweep (the writer's
  // first body), or by a registration, withdrawal or scope asked in the queue before that body.
  // `held` is read then, once, under this manager's lock: no entry made after it is swept, and
  // no registration change or scope is seen before it. Outside the queue, while it is pending:
  // - a scope is answered from a look that changes nothing, as the sweep would leave it: a stale
  //   entry, or one of a path `held` does not name, answers none (`held` is read for each ask);
  // - the registration under an AutoActivationPass waits for the sweep, at most `wait`, and
  //   fails after that with nothing changed (the writer never started, or is stuck before its
  //   first body).
  void sweep_before_first_use(HeldPaths held, std::chrono::milliseconds wait = std::chrono::seconds(10));
  // In the writer's queue only (throws std::logic_error elsewhere, even with nothing pending).
  void run_pending_sweep();
  // Called, under this manager's lock, after entries were made or removed.
  void on_registrations_changed(std::function<void()> changed) { changed_ = std::move(changed); }

  const FontFolders& folders() const { return folders_; }

  // Name of the entry standing for `path` (bucket folder and file name).
  static std::string bucket_of(const std::string& path);
  static std::string entry_name_of(const std::string& path);

 private:
  std::filesystem::path root_of(int scope) const;
  std::string register_one(const std::string& path, int scope);
  std::string ensure_session_folders();
  std::string ensure_session_conf();
  std::string temp_name(const std::string& entry);
  enum class EntryState { Missing, Valid, Stale, Unknown };
  // With `record_read`, the caller has read the entry's record and found it names `path`.
  // With `linked`, a hard-linked entry found valid leaves there what the path's file was then.
  EntryState entry_state(const std::filesystem::path& dir, const std::string& name, const std::string& path,
                         bool record_read = false, util::FileStat* linked = nullptr);
  int look_up_scope(const std::string& path);
  std::size_t sweep_locked(const HeldCheck& held);
  void run_pending_sweep_locked();
  // With a sweep pending: in the writer's queue runs it and answers false; outside it answers
  // true, for the caller to answer without it. Under the lock.
  bool outside_pending_sweep();
  // Before a registration change: runs the pending sweep in the queue, or waits for the queue to
  // run it; false when the wait ran out with the sweep still pending.
  bool swept_before_change(std::unique_lock<std::mutex>& lock);
  // The scopes the pending sweep would leave, from looks that change nothing. Under the lock.
  std::vector<int> scopes_before_sweep(const std::vector<std::string>& paths);
  std::string remove_entry(const std::filesystem::path& dir, const std::string& name);
  std::string check_font_file(const std::string& path);
  // The file behind `path` as `st` shows it was found loadable before, and has not changed.
  bool known_loadable(const std::string& path, const util::FileStat& st);

  // A file found loadable, as it was when it was checked.
  struct CheckedFile {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    bool operator==(const CheckedFile&) const = default;
  };
  static CheckedFile checked_file_of(const util::FileStat& st) { return {st.dev, st.ino, st.size, st.mtime}; }

  // What the last sweep found, for the scopes asked next: each entry it kept, with the file its
  // path named then (hard links only), and each folder of those entries as the sweep left it.
  struct SweptEntry {
    int scope = kScopeNone;
    bool linked = false;       // a hard link, the only kind answered from what the sweep saw
    std::uint32_t bucket = 0;  // in Swept::buckets
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t links = 0;
    std::int64_t ctime = 0;
  };
  struct SweptBucket {
    std::filesystem::path dir;
    // Before the sweep looked into it, when older than a time its file system stamped before
    // that; -1: not known.
    std::int64_t change_ns = -1;
  };
  struct Swept {
    // By entry name: the sweep found each entry's record naming a path of that name.
    std::unordered_map<std::string, SweptEntry> entries;
    std::vector<SweptBucket> buckets;
  };
  static bool still_as_swept(const util::FileStat& st, const SweptEntry& seen) {
    return seen.linked && st.kind == util::FileStat::Kind::File && st.dev == seen.dev && st.ino == seen.ino &&
           st.links == seen.links && st.ctime == seen.ctime;
  }
  void forget_swept(const std::vector<std::string>& paths);

  FontFolders folders_;
  util::Env& env_;
  std::mutex mutex_;  // one registration change at a time within the process
  std::atomic<bool> sweep_pending_{false};
  std::condition_variable sweep_done_;  // with mutex_: the pending sweep ran
  HeldPaths pending_held_;              // under mutex_
  std::chrono::milliseconds sweep_wait_{0};
  Swept swept_;  // under mutex_, until scopes_of takes it
  bool session_conf_written_ = false;
  std::function<void()> changed_;
  std::atomic<unsigned> temp_counter_{0};
  std::mutex loadable_mutex_;  // the checks run side by side
  std::unordered_map<std::string, CheckedFile> loadable_;
};

// The font manager the application uses: the Linux layer for the current user, to be swept of
// stale entries and, with `held`, of entries for paths the library does not hold active, in the
// library writer's queue before its first use there (LinuxFontManager::sweep_before_first_use).
// Making it reads no entry. After its
// registrations change, fontconfig's caches of its folders are brought up to date in the
// background (FontconfigCacheRefresher).
std::shared_ptr<LinuxFontManager> make_system_font_manager(HeldPaths held = {}, util::Env& env = system_env());

}  // namespace glyphbarn_lib::platform
