#include "platform/linux_font_manager.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string_view>
#include <thread>
#include <utility>

#include "core/queue_check.h"
#include "core/runtime.h"
#include "platform/font_load_check.h"
#include "platform/fontconfig_cache.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/text.h"

namespace glyphbarn_lib::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppId = "de.quillworkstudio.glyphbarn";
constexpr const char* kConfName = "60-glyphbarn.conf";
constexpr std::size_t kReadableMax = 80;          // bytes of the file name kept in an entry name
constexpr std::int64_t kTempMaxAgeSeconds = 600;  // older temporary names are leftovers
// What the check of the writer's queue names when a change is made outside it.
constexpr const char* kSweeping = "sweeping the font registrations";
constexpr const char* kRegistering = "registering fonts";
constexpr const char* kWithdrawing = "withdrawing fonts";
// A registration change asked outside the queue while the start-up sweep is pending fails so.
constexpr const char* kNotSwept = "font registrations are still being checked after the start; try again";

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

fs::path home_folder() {
  std::string home = env_or_empty("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// An XDG base folder: the variable when it holds an absolute path, else HOME + fallback.
fs::path xdg_folder(const char* var, const char* fallback) {
  std::string v = env_or_empty(var);
  if (!v.empty() && v.front() == '/') return v;
  return home_folder() / fallback;
}

// Whether `head`, a file's first bytes, starts like an OpenType/TrueType font or a font collection.
bool has_sfnt_magic(const char* b, std::size_t n) {
  if (n != 4) return false;
  return (b[0] == 0 && b[1] == 1 && b[2] == 0 && b[3] == 0) || std::memcmp(b, "OTTO", 4) == 0 ||
         std::memcmp(b, "true", 4) == 0 || std::memcmp(b, "ttcf", 4) == 0;
}

// Runs `each(i)` for every i below `n`, on one thread per core at most; small batches stay on
// the calling thread.
template <class Each>
void for_each_index(std::size_t n, const Each& each) {
  constexpr std::size_t kPerThread = 8;
  const std::size_t threads =
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, n / kPerThread});
  if (threads <= 1) {
    for (std::size_t i = 0; i < n; ++i) each(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < n;) each(i);
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_bucket_name(const std::string& n) { return n.size() == 2 && is_hex(n[0]) && is_hex(n[1]); }

// Our entry names begin with 32 hexadecimal digits; anything else is not ours to remove.
bool has_entry_prefix(const std::string& n) {
  if (n.size() < 32) return false;
  for (std::size_t i = 0; i < 32; ++i)
    if (!is_hex(n[i])) return false;
  return true;
}

bool is_entry_name(const std::string& n) { return has_entry_prefix(n) && (n.size() == 32 || n[32] == '-'); }

}  // namespace

FontFolders font_folders_from_environment() {
  FontFolders f;
  f.persistent = xdg_folder("XDG_DATA_HOME", ".local/share") / "fonts" / "Glyphbarn";
  std::string runtime = env_or_empty("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime.front() == '/') {
    f.session_base = fs::path(runtime) / kAppId;
  } else {
    f.session_base = fs::temp_directory_path() / (std::string(kAppId) + "-" + std::to_string(::getuid()));
    f.session_base_shared_tmp = true;
  }
  f.session = f.session_base / "fonts";
  f.session_conf = xdg_folder("XDG_CONFIG_HOME", ".config") / "fontconfig" / "conf.d" / kConfName;
  return f;
}

LinuxFontManager::LinuxFontManager(FontFolders folders, util::Env& env) : folders_(std::move(folders)), env_(env) {}

// The font file behind `path` may be registered: a readable regular file holding a font that
// fontconfig loads.
//
// Loading a font costs far more than looking at its file, so a file found loadable is
// remembered by device, inode, size and modification time, and taken again unread while all of
// these hold: a write or a replacement changes one of them. (The status-change time is no use:
// our own links change it.) A file written within a second of its check could be written again
// unseen within the time's resolution, so it is not remembered.
std::string LinuxFontManager::check_font_file(const std::string& path) {
  if (!has_file_url(path)) return "no file URL for this path";
  const std::int64_t started = std::chrono::duration_cast<std::chrono::seconds>(env_.now().time_since_epoch()).count();
  auto st = env_.stat(path);
  if (st && st->kind == util::FileStat::Kind::File && known_loadable(path, *st)) return {};
  auto file = env_.open_readable(path);
  if (!file) return file.error().text;
  char head[4];
  auto n = (*file)->read_at(0, head, sizeof head);
  if (!n || !has_sfnt_magic(head, *n)) return "not a font file";
  if (!fontconfig_loads(**file)) return "fontconfig cannot load this font";
  if (st && st->kind == util::FileStat::Kind::File && st->mtime < started - 1) {
    std::lock_guard lock(loadable_mutex_);
    loadable_.insert_or_assign(path, checked_file_of(*st));
  }
  return {};
}

bool LinuxFontManager::known_loadable(const std::string& path, const util::FileStat& st) {
  std::lock_guard lock(loadable_mutex_);
  auto it = loadable_.find(path);
  return it != loadable_.end() && it->second == checked_file_of(st);
}

// What an entry in `dir` named `name` currently stands for, and whether that still holds.
// Unknown when a look-up failed for another reason than the name not being there (an I/O
// error, no permission): such an entry is neither counted nor removed as stale.
LinuxFontManager::EntryState LinuxFontManager::entry_state(const fs::path& dir, const std::string& name,
                                                           const std::string& path, bool record_read,
                                                           util::FileStat* linked) {
  using Kind = util::FileStat::Kind;
  auto gone = [](int e) { return e == ENOENT || e == ENOTDIR; };
  const fs::path entry = dir / name;
  auto est = env_.stat(entry, false);
  if (!est) return gone(est.error()) ? EntryState::Missing : EntryState::Unknown;
  if (!record_read) {
    auto record = env_.read_link(dir / ("." + name));
    if (!record) return gone(record.error()) || record.error() == EINVAL ? EntryState::Stale : EntryState::Unknown;
    if (*record != path) return EntryState::Stale;
  }
  if (est->kind == Kind::File) {
    auto pst = env_.stat(path);
    if (!pst) return gone(pst.error()) ? EntryState::Stale : EntryState::Unknown;
    if (pst->dev != est->dev || pst->ino != est->ino) return EntryState::Stale;
    if (linked) *linked = *pst;
    return EntryState::Valid;
  }
  if (est->kind == Kind::Link) {
    auto target = env_.read_link(entry);
    if (!target) return gone(target.error()) ? EntryState::Stale : EntryState::Unknown;
    auto canonical = env_.real_path(path);
    if (!canonical)
      return gone(canonical.error()) || canonical.error() == ELOOP ? EntryState::Stale : EntryState::Unknown;
    if (*target != *canonical) return EntryState::Stale;
    auto tst = env_.stat(*canonical);
    if (!tst) return gone(tst.error()) ? EntryState::Stale : EntryState::Unknown;
    return tst->kind == Kind::File ? EntryState::Valid : EntryState::Stale;
  }
  return EntryState::Stale;
}

// Removes an entry, then its record (a crash in between leaves an orphan record the sweep
// removes). Errors other than "already gone" are returned.
std::string LinuxFontManager::remove_entry(const fs::path& dir, const std::string& name) {
  std::string err;
  if (int e = env_.remove(dir / name); e != 0 && e != ENOENT) err = util::os_error_text(e);
  if (int e = env_.remove(dir / ("." + name)); e != 0 && e != ENOENT && err.empty()) err = util::os_error_text(e);
  return err;
}

std::string LinuxFontManager::bucket_of(const std::string& path) { return entry_name_of(path).substr(0, 2); }

std::string LinuxFontManager::entry_name_of(const std::string& path) {
  // The first 16 bytes of the path's BLAKE3 hash (a shorter BLAKE3 output is a prefix of the
  // longer one).
  std::string name = util::blake3_hex(path).substr(0, 32);
  // A readable tail from the file name: ASCII letters, digits and "-" kept, anything else
  // (dots included) becomes "_", so the name never ends in a font extension.
  std::string_view base(path);
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  std::string tail;
  for (char c : base.substr(0, kReadableMax)) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    tail += keep ? c : '_';
  }
  if (!tail.empty()) name += "-" + tail;
  return name;
}

fs::path LinuxFontManager::root_of(int scope) const {
  return scope == kScopeSession ? folders_.session : folders_.persistent;
}

std::string LinuxFontManager::temp_name(const std::string& entry) {
  return ".~" + entry + "." + std::to_string(::getpid()) + "." + std::to_string(temp_counter_++);
}

std::string LinuxFontManager::ensure_session_folders() {
  if (folders_.session_base_shared_tmp) {
    if (int e = env_.create_folder(folders_.session_base, 0700); e != 0 && e != EEXIST) return util::os_error_text(e);
  } else if (int e = env_.create_folders(folders_.session_base, 0700); e != 0) {
    return util::os_error_text(e);
  }
  if (auto err = util::check_private_folder(folders_.session_base); !err.empty()) return err;
  if (int e = env_.create_folder(folders_.session, 0700); e != 0 && e != EEXIST) return util::os_error_text(e);
  return util::check_private_folder(folders_.session);
}

std::string LinuxFontManager::ensure_session_conf() {
  if (session_conf_written_) return {};
  const std::string content =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      "<!-- Fonts Glyphbarn makes available for this login session. -->\n"
      "<fontconfig>\n"
      "  <dir>" +
      util::markup_escape(folders_.session.string(), true) +
      "</dir>\n"
      "</fontconfig>\n";
  std::string current;
  if (!env_.read_file(folders_.session_conf, 1 << 16, current) || current != content) {
    if (int e = env_.create_folders(folders_.session_conf.parent_path(), 0755); e != 0) return util::os_error_text(e);
    if (auto written = env_.atomic_write(folders_.session_conf, content, 0644); !written) return written.error();
  }
  session_conf_written_ = true;
  return {};
}

std::string LinuxFontManager::register_one(const std::string& path, int scope) {
  const std::string name = entry_name_of(path);
  const std::string bucket = name.substr(0, 2);
  for (int s : {kScopePersistent, kScopeSession}) {
    if (entry_state(root_of(s) / bucket, name, path) == EntryState::Valid) return "already registered";
  }
  if (scope == kScopeSession) {
    if (auto err = ensure_session_folders(); !err.empty()) return err;
    if (auto err = ensure_session_conf(); !err.empty()) return err;
  }
  const fs::path dir = root_of(scope) / bucket;
  if (int e = env_.create_folders(dir, scope == kScopeSession ? 0700 : 0755); e != 0) return util::os_error_text(e);

  // The record first, then the entry, each under a temporary dot-name renamed into place.
  const fs::path record_tmp = dir / temp_name(name);
  if (int e = env_.symlink(path, record_tmp); e != 0) return util::os_error_text(e);
  if (int e = env_.rename(record_tmp, dir / ("." + name)); e != 0) {
    (void)env_.remove(record_tmp);
    return util::os_error_text(e);
  }
  const fs::path entry_tmp = dir / temp_name(name);
  if (int e = env_.link(path, entry_tmp); e != 0) {
    // Another file system, a file of another user (protected hard links), or no hard links
    // at all: a symbolic link to the resolved file.
    if (e != EXDEV && e != EPERM && e != EMLINK && e != EOPNOTSUPP && e != ENOTSUP && e != EACCES)
      return util::os_error_text(e);
    auto canonical = env_.real_path(path);
    if (!canonical) return util::os_error_text(canonical.error());
    if (int e2 = env_.symlink(*canonical, entry_tmp); e2 != 0) return util::os_error_text(e2);
  }
  if (int e = env_.rename(entry_tmp, dir / name); e != 0) {
    (void)env_.remove(entry_tmp);
    return util::os_error_text(e);
  }
  return {};
}

std::vector<FontManagerError> LinuxFontManager::register_fonts(const std::vector<std::string>& paths, int scope) {
  require_queue_or_auto_activation(kRegistering);
  std::vector<FontManagerError> errors;
  if (scope != kScopePersistent && scope != kScopeSession) {
    for (const auto& p : paths) errors.push_back({p, "unsupported registration scope"});
    return errors;
  }
  // Loading a font to check it costs more than linking it: the checks run side by side, before
  // the lock.
  std::vector<std::string> refused(paths.size());
  for_each_index(paths.size(), [&](std::size_t i) { refused[i] = check_font_file(paths[i]); });
  std::unique_lock lock(mutex_);
  if (!swept_before_change(lock)) {
    for (const auto& p : paths) errors.push_back({p, kNotSwept});
    return errors;
  }
  forget_swept(paths);
  std::vector<std::string> made;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string err = refused[i].empty() ? register_one(paths[i], scope) : std::move(refused[i]);
    if (!err.empty()) {
      errors.push_back({paths[i], std::move(err)});
    } else {
      made.push_back(paths[i]);
    }
  }
  // The persistent entries reach the disk before the caller flags their files active (session
  // entries do not outlive the session anyway). Entries the disk did not take are withdrawn.
  if (scope == kScopePersistent && !made.empty()) {
    if (int e = env_.sync(root_of(scope), util::Env::SyncScope::FileSystem); e != 0) {
      for (const auto& p : made) {
        const std::string name = entry_name_of(p);
        (void)remove_entry(root_of(scope) / name.substr(0, 2), name);
        errors.push_back({p, util::os_error_text(e)});
      }
    }
  }
  if (!made.empty() && changed_) changed_();
  return errors;
}

std::vector<FontManagerError> LinuxFontManager::unregister_fonts(const std::vector<std::string>& paths, int scope) {
  require_queue(kWithdrawing);
  std::vector<FontManagerError> errors;
  if (scope != kScopePersistent && scope != kScopeSession) {
    for (const auto& p : paths) errors.push_back({p, "unsupported registration scope"});
    return errors;
  }
  const int other = scope == kScopeSession ? kScopePersistent : kScopeSession;
  std::unique_lock lock(mutex_);
  if (!swept_before_change(lock)) {
    for (const auto& p : paths) errors.push_back({p, kNotSwept});
    return errors;
  }
  forget_swept(paths);
  for (const auto& p : paths) {
    if (!has_file_url(p)) {
      errors.push_back({p, "no file URL for this path"});
      continue;
    }
    const std::string name = entry_name_of(p);
    const std::string bucket = name.substr(0, 2);
    const fs::path dir = root_of(scope) / bucket;
    const fs::path other_dir = root_of(other) / bucket;
    EntryState mine = entry_state(dir, name, p);
    EntryState theirs = entry_state(other_dir, name, p);
    std::string err;
    if (mine == EntryState::Missing)
      err = "not registered";
    else
      err = remove_entry(dir, name);
    // A path registered in both scopes is withdrawn from both; a stale entry goes as well.
    if ((mine == EntryState::Valid && theirs == EntryState::Valid) || theirs == EntryState::Stale) {
      if (auto e2 = remove_entry(other_dir, name); !e2.empty() && err.empty()) err = e2;
    }
    if (!err.empty()) errors.push_back({p, std::move(err)});
  }
  if (errors.size() < paths.size() && changed_) changed_();
  return errors;
}

int LinuxFontManager::scope_of(const std::string& path) {
  if (sweep_pending_.load(std::memory_order_acquire)) {
    std::lock_guard lock(mutex_);
    if (outside_pending_sweep()) return scopes_before_sweep({path}).front();
  }
  return look_up_scope(path);
}

int LinuxFontManager::look_up_scope(const std::string& path) {
  if (!has_file_url(path)) return kScopeNone;
  const std::string name = entry_name_of(path);
  const std::string bucket = name.substr(0, 2);
  for (int s : {kScopePersistent, kScopeSession}) {
    if (entry_state(root_of(s) / bucket, name, path) == EntryState::Valid) return s;
  }
  return kScopeNone;
}

std::vector<int> LinuxFontManager::scopes_of(const std::vector<std::string>& paths) {
  // Under the lock: no registration change comes between what the sweep saw and the answer.
  std::lock_guard lock(mutex_);
  if (outside_pending_sweep()) return scopes_before_sweep(paths);
  const Swept swept = std::exchange(swept_, {});
  // An entry or record added, removed or renamed changes its folder: one look a folder.
  std::vector<char> bucket_same(swept.buckets.size(), 0);
  for (std::size_t b = 0; b < swept.buckets.size(); ++b) {
    auto st = env_.stat(swept.buckets[b].dir, false);
    bucket_same[b] = st && swept.buckets[b].change_ns >= 0 && st->ctime_ns == swept.buckets[b].change_ns;
  }
  // Then one look at the file instead of the entry, its record and the file: a link made or
  // removed, or the path given another file, shows in its link count, inode or status-change
  // time. The entries are found on this thread (their names stay in no helper thread's heap);
  // the looks, thousands at a start with thousands active, run side by side.
  std::vector<const SweptEntry*> seen(paths.size(), nullptr);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!has_file_url(paths[i])) continue;
    if (auto it = swept.entries.find(entry_name_of(paths[i]));
        it != swept.entries.end() && bucket_same[it->second.bucket])
      seen[i] = &it->second;
  }
  std::vector<char> unchanged(paths.size(), 0);
  for_each_index(paths.size(), [&](std::size_t i) {
    if (!seen[i]) return;
    auto st = env_.stat(paths[i]);
    unchanged[i] = st && still_as_swept(*st, *seen[i]);
  });
  std::vector<int> scopes(paths.size(), kScopeNone);
  std::vector<std::size_t> unknown;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (unchanged[i])
      scopes[i] = seen[i]->scope;
    else if (has_file_url(paths[i]))
      unknown.push_back(i);
  }
  for_each_index(unknown.size(), [&](std::size_t k) { scopes[unknown[k]] = look_up_scope(paths[unknown[k]]); });
  return scopes;
}

void LinuxFontManager::forget_swept(const std::vector<std::string>& paths) {
  if (swept_.entries.empty()) return;
  for (const auto& p : paths) swept_.entries.erase(entry_name_of(p));
}

std::size_t LinuxFontManager::sweep(const std::unordered_set<std::string>* held) {
  if (!held) return sweep(HeldCheck());
  return sweep([held](const std::string& path) -> std::optional<bool> { return held->contains(path); });
}

std::size_t LinuxFontManager::sweep(const HeldCheck& held) {
  require_queue(kSweeping);
  std::lock_guard lock(mutex_);
  return sweep_locked(held);
}

void LinuxFontManager::sweep_before_first_use(HeldPaths held, std::chrono::milliseconds wait) {
  std::lock_guard lock(mutex_);
  pending_held_ = std::move(held);
  sweep_wait_ = wait;
  sweep_pending_.store(true, std::memory_order_release);
}

void LinuxFontManager::run_pending_sweep() {
  require_queue(kSweeping);
  if (!sweep_pending_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mutex_);
  run_pending_sweep_locked();
}

bool LinuxFontManager::outside_pending_sweep() {
  if (!sweep_pending_.load(std::memory_order_acquire)) return false;
  if (!Runtime::in_write_lane()) return true;
  run_pending_sweep_locked();
  return false;
}

// The registration made outside the queue (the auto-activation thread's session registration,
// under its pass) must neither run the sweep nor come before it, which would sweep the entry it
// made as not held. The wait releases the lock, so the queue's sweep can take it; the sweep's
// own body waits for nothing but the library's flags, which any thread may read.
bool LinuxFontManager::swept_before_change(std::unique_lock<std::mutex>& lock) {
  if (!outside_pending_sweep()) return true;
  return sweep_done_.wait_for(lock, sweep_wait_, [this] { return !sweep_pending_.load(std::memory_order_acquire); });
}

std::vector<int> LinuxFontManager::scopes_before_sweep(const std::vector<std::string>& paths) {
  // The flags as they are now: the sweep, when it runs, reads them again.
  std::optional<std::unordered_set<std::string>> held;
  if (pending_held_) held = pending_held_();
  std::vector<int> scopes(paths.size(), kScopeNone);
  for_each_index(paths.size(), [&](std::size_t i) {
    if (!held || held->contains(paths[i])) scopes[i] = look_up_scope(paths[i]);
  });
  return scopes;
}

void LinuxFontManager::run_pending_sweep_locked() {
  if (!sweep_pending_.load(std::memory_order_acquire)) return;
  require_queue(kSweeping);
  const auto started = std::chrono::steady_clock::now();
  // One read of every active path, then a look-up per entry: at 10,000 active fonts a query
  // per entry costs more than the entries' own system calls. The read runs while the entries
  // are listed and looked at; the first entry to ask waits for it.
  // The restore after the start's scan asks for the same read (Db::active_paths keeps it), so
  // it is made even when no entry asks.
  HeldPaths read_held = std::exchange(pending_held_, {});
  std::optional<std::unordered_set<std::string>> held;
  std::chrono::steady_clock::time_point read = started;
  std::shared_future<void> reading;
  if (read_held)
    reading = std::async(std::launch::async, [&] {
                held = read_held();
                read = std::chrono::steady_clock::now();
              }).share();
  const auto held_check = [&held, &reading](const std::string& path) -> std::optional<bool> {
    reading.wait();
    if (!held) return std::nullopt;  // unreadable: the entry stays
    return held->contains(path);
  };
  const std::size_t removed = read_held ? sweep_locked(held_check) : sweep_locked({});
  if (reading.valid()) reading.wait();  // no entry asked: the read still ends here
  sweep_pending_.store(false, std::memory_order_release);
  sweep_done_.notify_all();
  auto logger = log::get("glyphbarn_lib::platform");
  if (removed > 0) logger->info("removed {} font registrations that were stale or not active in the library", removed);
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  logger->debug("font registrations swept in {:.1f} ms, the active files read in {:.1f} ms beside it ({})",
                ms(std::chrono::steady_clock::now() - started), ms(read - started), held ? held->size() : 0);
}

std::size_t LinuxFontManager::sweep_locked(const HeldCheck& held) {
  require_queue(kSweeping);
  using Kind = util::FileStat::Kind;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(env_.now().time_since_epoch()).count();
  auto names_in = [this](const fs::path& dir) {
    std::vector<std::string> names;
    (void)env_.list_folder(dir, [&names](const util::FolderEntry& e) { names.emplace_back(e.name); });
    return names;
  };
  // The folders are listed first; the entries, a few system calls each, are then looked at side
  // by side (thousands of active fonts have thousands of entries).
  struct Entry {
    fs::path dir;
    std::string name;
    int scope = kScopeNone;
    std::uint32_t bucket = 0;  // in `buckets`
  };
  std::vector<Entry> entries;
  std::vector<SweptBucket> buckets;
  std::size_t misplaced = 0;
  // A session folder in the shared temporary folder is only looked into when it is ours.
  std::vector<std::pair<fs::path, int>> roots = {{folders_.persistent, kScopePersistent}};
  if (!folders_.session_base_shared_tmp || util::is_private_folder(folders_.session_base))
    roots.emplace_back(folders_.session, kScopeSession);
  for (const auto& [root, scope] : roots) {
    // What the scopes asked next take from this sweep holds while each folder of entries keeps
    // the change time it had before the sweep looked into it. The time the root's file system
    // stamps a change with is taken first: a folder stamped before it shows any later change,
    // the sweep's own removals included, as a new time. One stamped at it (the file system's
    // times are whole seconds, or its clock has not moved since) could change again under the
    // same stamp, and is looked into again; so is every folder when that time cannot be taken.
    const auto stamped_now = env_.file_system_now(root);
    for (const std::string& bucket : names_in(root)) {
      if (!is_bucket_name(bucket)) continue;
      const fs::path dir = root / bucket;
      auto st = env_.stat(dir, false);
      if (!st || st->kind != Kind::Folder) continue;  // a link is not ours
      const auto bucket_at = static_cast<std::uint32_t>(buckets.size());
      buckets.push_back({dir, stamped_now && st->ctime_ns < *stamped_now ? st->ctime_ns : -1});
      const std::vector<std::string> names = names_in(dir);
      const std::unordered_set<std::string_view> listed(names.begin(), names.end());
      for (const std::string& n : names) {
        if (n.starts_with(".~") && has_entry_prefix(n.substr(2))) {
          auto st = env_.stat(dir / n, false);
          if (st && now - st->ctime > kTempMaxAgeSeconds) (void)env_.remove(dir / n);
        } else if (n.starts_with(".") && is_entry_name(n.substr(1))) {
          // A record whose entry was listed beside it is not an orphan.
          if (listed.contains(std::string_view(n).substr(1))) continue;
          if (auto st = env_.stat(dir / n.substr(1), false); !st && st.error() == ENOENT) (void)env_.remove(dir / n);
        } else if (is_entry_name(n) && bucket == n.substr(0, 2)) {
          entries.push_back({dir, n, scope, bucket_at});
        } else if (is_entry_name(n)) {
          if (remove_entry(dir, n).empty()) ++misplaced;  // in another entry's bucket: never ours to keep
        }
      }
    }
  }
  std::atomic<std::size_t> removed{0};
  // The entries kept, for the scopes asked next (scopes_of), by their names read on this thread:
  // a string a helper thread allocated and kept alive pins its heap's pages after it ends.
  std::vector<std::optional<SweptEntry>> kept(entries.size());
  for_each_index(entries.size(), [&](std::size_t i) {
    const auto& [dir, n, scope, bucket] = entries[i];
    // Only what is known to be stale or not held goes: an entry that cannot be looked at now
    // stays for a later sweep.
    auto record = env_.read_link(dir / ("." + n));
    if (!record && record.error() != ENOENT && record.error() != EINVAL) return;
    bool keep = record && entry_name_of(*record) == n;
    // The entry is looked at before `held` is asked, which may still be reading the library.
    util::FileStat linked;
    const EntryState state = keep ? entry_state(dir, n, *record, true, &linked) : EntryState::Missing;
    if (keep && held) keep = held(*record).value_or(true);
    if (keep) {
      if (state == EntryState::Unknown) return;
      keep = state == EntryState::Valid;
      // A symbolic link's target can change unseen by its file: it is looked at again.
      if (keep)
        kept[i] = linked.kind == util::FileStat::Kind::File
                      ? SweptEntry{scope, true, bucket, linked.dev, linked.ino, linked.links, linked.ctime}
                      : SweptEntry{scope, false, bucket};
    }
    if (!keep && remove_entry(dir, n).empty()) ++removed;
  });
  swept_ = {};
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!kept[i]) continue;
    // A path kept in both scopes (placed by hand) is looked at again.
    auto [it, added] = swept_.entries.try_emplace(std::move(entries[i].name), *kept[i]);
    if (!added) it->second.linked = false;
  }
  if (!swept_.entries.empty()) swept_.buckets = std::move(buckets);
  const std::size_t gone = misplaced + removed.load();
  if (gone > 0 && changed_) changed_();
  return gone;
}

std::shared_ptr<LinuxFontManager> make_system_font_manager(HeldPaths held, util::Env& env) {
  auto manager = std::make_shared<LinuxFontManager>(font_folders_from_environment(), env);
  manager->sweep_before_first_use(std::move(held));
  // The user's font folder lists the registration folder, which lists the buckets. A session
  // folder in the shared temporary folder is left to fontconfig.
  const FontFolders& folders = manager->folders();
  std::vector<fs::path> kept{folders.persistent.parent_path(), folders.persistent};
  if (!folders.session_base_shared_tmp) kept.push_back(folders.session);
  auto refresher = std::make_shared<FontconfigCacheRefresher>(std::move(kept));
  manager->on_registrations_changed([refresher] { refresher->changed(); });
  return manager;
}

}  // namespace glyphbarn_lib::platform
