/*
 * Downloads a release package to a temporary file beside the install folder, maps it read-only,
 * unpacks its gzip tar into a new sibling folder, checks that folder's release.json and
 * executable, and exchanges it with the install folder. Every temporary name starts with one of
 * two dot-prefixes, and g_live, guarded by g_live_mutex, records the download files this process
 * still has open so that remove_install_leftovers skips them. Unpacker works only through folder
 * descriptors opened with O_NOFOLLOW. It records each link it creates, so a link is judged by
 * where it leads through earlier links: once when it is made and again after the last entry.
 * install_package makes the staging folder, unpacks, sets the top mode, checks, then swaps, and a
 * scoped clean-up removes the staging path on each later return.
 */
#include "updater/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "updater/release.h"
#include "util/files.h"
#include "util/json.h"
#include "util/log.h"

namespace glyphbarn_lib::updater {
namespace fs = std::filesystem;
namespace {

// remove_install_leftovers deletes any sibling whose name starts with either prefix, so every
// temporary name made here must keep one of them to be cleaned after a killed run.
constexpr std::string_view kDownloadPrefix = ".glyphbarn-download-";
constexpr std::string_view kUpdatePrefix = ".glyphbarn-update-";
// The only top-level name an entry may have; it is stripped, so `glyphbarn/bin/x` is written as
// `bin/x` in the staging folder.
constexpr std::string_view kTop = "glyphbarn";

// Downloads of this process still running: a clean-up leaves them alone.
std::mutex g_live_mutex;
// Holds the path exactly as create builds it from the install folder's parent, which is also how
// the directory listing in remove_install_leftovers forms its paths, so the two compare equal.
std::set<fs::path> g_live;

// Reads errno when called, so it has to run before anything else that may change errno;
// open_parent and swap_in save its text before they close or roll back.
std::string errno_text() { return util::os_error_text(errno); }

}  // namespace

// ---- the download file ----

std::expected<DownloadFile, std::string> DownloadFile::create(const fs::path& install_dir) {
  // mkostemp overwrites the six X's in place, so after the call `templ` holds the real file name
  // that is recorded and later unlinked.
  std::string templ = util::path_text(install_dir.parent_path() / (std::string(kDownloadPrefix) + "XXXXXX"));
  // The lock is taken before the file exists, so a clean-up on another thread cannot list the new
  // file before it is in g_live.
  std::lock_guard lock(g_live_mutex);
  int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0)
    return std::unexpected("can't create the download file beside " + util::path_text(install_dir) + ": " +
                           errno_text());
  g_live.insert(templ);
  return DownloadFile(templ, fd);
}

// The moved-from object gets an empty path and descriptor -1, so its destructor neither closes,
// unlinks nor unrecords the file now owned by this one.
DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
  other.path_.clear();
}

// Closes, unlinks and unrecords in that order; a moved-from object stops after the close check
// because its path is empty.
DownloadFile::~DownloadFile() {
  if (fd_ >= 0) ::close(fd_);
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  std::lock_guard lock(g_live_mutex);
  g_live.erase(path_);
}

// write_all reports an error number in its result instead of errno, hence os_error_text(e) rather
// than errno_text().
std::expected<void, std::string> DownloadFile::write(std::string_view piece) {
  if (int e = util::write_all(fd_, piece); e != 0)
    return std::unexpected("can't write the download file: " + util::os_error_text(e));
  return {};
}

// ---- mapping ----

std::expected<MappedFile, std::string> MappedFile::map(int fd) {
  // The length comes from fstat at call time; an empty file gets a null mapping of size 0, because
  // mmap refuses a zero length, and bytes() is then an empty view.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected("can't read the downloaded package: " + errno_text());
  if (st.st_size == 0) return MappedFile(nullptr, 0);
  void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return std::unexpected("can't read the downloaded package: " + errno_text());
  return MappedFile(p, static_cast<std::size_t>(st.st_size));
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

// munmap is skipped for the null mapping of an empty file and for a moved-from object.
MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

// ---- the install folder ----

bool is_release_install(const fs::path& install_dir) {
  struct stat st {};
  // lstat, so a release.json that is a symbolic link does not count; the empty-path test keeps `""
  // / "release.json"` from being looked up in the working directory.
  return !install_dir.empty() && ::lstat((install_dir / "release.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void remove_install_leftovers(const fs::path& install_dir) {
  std::error_code ec;
  // The lock is held for the whole listing, so no download can be created and recorded between the
  // g_live check and the removal.
  std::lock_guard lock(g_live_mutex);
  // With an error code, a folder that can't be listed gives an empty range and nothing is removed.
  for (const auto& entry : fs::directory_iterator(install_dir.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kUpdatePrefix) && !name.starts_with(kDownloadPrefix)) continue;
    if (g_live.contains(entry.path())) continue;
    std::error_code rm;
    // Folders go with all their contents; a failure is only logged and the loop goes on.
    fs::remove_all(entry.path(), rm);
    if (rm)
      log::get("glyphbarn_lib::updater")
          ->warn("can't remove {}: {}", util::path_text(entry.path()), util::os_error_text(rm));
  }
}

namespace {

// Unpacks into the folder open as `root`; the staged top folder's mode (from the package's
// `glyphbarn/` entry) goes to `top_mode`.
class Unpacker {
 public:
  // `root` is borrowed and never closed here; `top_mode` is written only if the package has a
  // top-folder entry, so the caller's default stands otherwise.
  Unpacker(int root, mode_t& top_mode) : root_(root), top_mode_(top_mode) {}

  // Reads the whole package from memory with the gzip filter and the tar format enabled; each
  // header is unpacked as it comes, and the first refusal stops the run.
  std::expected<void, std::string> run(std::string_view package) {
    struct Closer {
      void operator()(archive* a) const { archive_read_free(a); }
    };
    std::unique_ptr<archive, Closer> a(archive_read_new());
    if (!a) return std::unexpected(std::string("the archive reader could not be set up"));
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
      return std::unexpected("the package is not a gzip-compressed tar archive: " + error_of(a.get()));
    archive_entry* entry = nullptr;
    while (true) {
      int rc = archive_read_next_header(a.get(), &entry);
      if (rc == ARCHIVE_EOF) break;
      // A header read with ARCHIVE_WARN is still unpacked; any other status than OK or EOF ends
      // the run.
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
        return std::unexpected("the package can't be read: " + error_of(a.get()));
      if (auto r = unpack_entry(a.get(), entry); !r) return r;
    }
    // Each link was judged through the links before it; a later one can change where an
    // earlier one leads (`esc -> l1/..` before `l1 -> .`), so all are judged again.
    for (const auto& link : links_) {
      if (auto r = check_link(link.parts, link.target, link.name); !r) return r;
    }
    return {};
  }

 private:
  static std::string error_of(archive* a) {
    const char* e = archive_error_string(a);
    return e ? e : "unknown error";
  }

  static std::unexpected<std::string> refuse(std::string_view why, std::string_view name) {
    return std::unexpected("the package holds " + std::string(why) + ": " + std::string(name));
  }

  // Splits the name at slashes, dropping empty and `.` parts and refusing any `..` part. For
  // example `glyphbarn/./bin//x` gives [glyphbarn, bin, x], then [bin, x] once the top is removed.
  std::expected<void, std::string> unpack_entry(archive* a, archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    if (name.empty() || name.front() == '/') return refuse("an entry with an absolute name", name);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // `<=` lets a trailing slash yield one last empty part, which is then dropped, so
    // `glyphbarn/bin/` is read as the folder `bin`.
    while (start <= name.size()) {
      auto slash = name.find('/', start);
      std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (part == "..") return refuse("an entry with `..` in its name", name);
      if (!part.empty() && part != ".") parts.push_back(std::move(part));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // A name whose first byte is `.` is refused even when its parts match, so `./glyphbarn/x`
    // counts as outside the top.
    if (parts.empty() || parts.front() != kTop || name.front() == '.')
      return refuse("an entry outside `glyphbarn/`", name);
    parts.erase(parts.begin());

    const mode_t type = archive_entry_filetype(entry);
    // Hard links are refused before the type is looked at, whatever kind the entry claims.
    if (archive_entry_hardlink(entry)) return refuse("a hard link", name);
    if (parts.empty()) {  // the top folder itself
      if (type != AE_IFDIR) return refuse("an entry outside `glyphbarn/`", name);
      // Only permission bits are kept, and the owner always gets rwx: 0555 becomes 0755.
      top_mode_ = (archive_entry_perm(entry) & 0777) | 0700;
      return {};
    }
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return refuse("an entry of an unsupported kind", name);

    auto parent = open_parent(parts, name);
    if (!parent) return std::unexpected(parent.error());
    util::UniqueFd dir(*parent);
    const std::string& leaf = parts.back();
    // Masking with 0777 also drops the set-id and sticky bits.
    const mode_t perm = archive_entry_perm(entry) & 0777;  // set-id and sticky bits dropped

    if (type == AE_IFDIR) {
      // The owner always gets rwx so later entries can be created inside. An existing name is
      // accepted only when it is a real folder and not a link, as when open_parent has already
      // made it.
      if (::mkdirat(dir.get(), leaf.c_str(), perm | 0700) != 0) {
        struct stat st {};
        if (errno != EEXIST || ::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
          return refuse("an entry that can't be unpacked", name + ": " + errno_text());
      }
      return {};
    }
    if (type == AE_IFLNK) {
      const char* target_raw = archive_entry_symlink(entry);
      const std::string target = target_raw ? target_raw : "";
      // Checked against the links recorded so far before the link exists; it is recorded only
      // after symlinkat succeeds, so later checks and the final pass in run include it.
      if (auto r = check_link(parts, target, name); !r) return r;
      if (::symlinkat(target.c_str(), dir.get(), leaf.c_str()) != 0)
        return refuse("an entry that can't be unpacked", name + ": " + errno_text());
      add_link(parts, target, name);
      return {};
    }
    // O_EXCL and O_NOFOLLOW make a second entry with the same name fail instead of overwriting a
    // file or writing through a link.
    util::UniqueFd out(::openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm));
    if (out.get() < 0) return refuse("an entry that can't be unpacked", name + ": " + errno_text());
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written = 0;
    while (true) {
      int rc = archive_read_data_block(a, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK) return std::unexpected("the package can't be read: " + error_of(a));
      // Blocks carry their own offsets; a gap is a hole and is skipped by seeking. For example,
      // after a block at offset 0 of 4096 bytes, a block at 8192 finds written = 4096 and seeks
      // ahead.
      if (offset != written && ::lseek(out.get(), offset, SEEK_SET) < 0)
        return std::unexpected("can't write " + name + ": " + errno_text());
      std::string_view piece(static_cast<const char*>(block), size);
      if (int e = util::write_all(out.get(), piece); e != 0)
        return std::unexpected("can't write " + name + ": " + util::os_error_text(e));
      written = offset + static_cast<la_int64_t>(size);
    }
    // ftruncate extends the file over a trailing hole, and fchmod sets `perm` exactly, since the
    // mode given to openat was reduced by the umask.
    if (::ftruncate(out.get(), written) != 0 || ::fchmod(out.get(), perm) != 0)
      return std::unexpected("can't write " + name + ": " + errno_text());
    return {};
  }

  // The folder of the entry's last component, opened without following any link, its
  // missing folders made on the way.
  std::expected<int, std::string> open_parent(const std::vector<std::string>& parts, const std::string& name) {
    // Works on a duplicate, so closing the current folder at each step never closes root_.
    int fd = ::dup(root_);
    if (fd < 0) return std::unexpected("can't unpack " + name + ": " + errno_text());
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      // Missing intermediate folders are made 0755; an existing name is accepted here and then
      // must open as a folder.
      if (::mkdirat(fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
        const std::string e = errno_text();
        ::close(fd);
        return std::unexpected("can't unpack " + name + ": " + e);
      }
      // O_NOFOLLOW with O_DIRECTORY makes a link or a file in the path fail, which is reported as
      // a refusal.
      int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(fd);
      if (next < 0) return refuse("an entry below something that is not a folder", name);
      fd = next;
    }
    return fd;
  }

  enum class Resolved { Inside, Outside, Loop };

  // Where the link at `parts` (below the top) with `target` ends, following the package's
  // links met on the way as the kernel would: a link is judged by where it really leads, so
  // `l1 -> .` makes `esc -> l1/..` climb out although each looks harmless on its own. A name
  // that is not a link of the package is a folder (or nothing: then the walk fails anyway).
  Resolved resolve(const std::vector<std::string>& parts, std::string_view target) const {
    constexpr int kMaxLinks = 40;   // the kernel's own limit
    // at.size() == 1 means the walk is at the top, where a `..` would climb out of the package.
    std::vector<int> at{kTopNode};  // the nodes walked from the top; kNoNode below no link
    // The walk starts in the link's own folder, so a link at `bin/l` with target `../x` resolves
    // from `bin`.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) at.push_back(child(at.back(), parts[i]));
    std::vector<std::string_view> pending;  // components still to walk, the next one last
    auto push_target = [&pending](std::string_view t) {
      const std::size_t first = pending.size();
      std::size_t start = 0;
      while (true) {
        auto slash = t.find('/', start);
        pending.push_back(t.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
      }
      // The new components are reversed so the first of them is at the back, to be popped next,
      // ahead of what remained of the outer path.
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    };
    // An empty or absolute target is counted as leading outside without any walk.
    if (target.empty() || target.front() == '/') return Resolved::Outside;
    push_target(target);
    int followed = 0;
    while (!pending.empty()) {
      const std::string_view part = pending.back();
      pending.pop_back();
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (at.size() == 1) return Resolved::Outside;
        at.pop_back();
        continue;
      }
      // A name that is no recorded link is simply entered; below an unrecorded folder every node
      // is kNoNode, and a kNoNode is never a link.
      const int node = child(at.back(), part);
      auto link = node == kNoNode ? targets_.end() : targets_.find(node);
      if (link == targets_.end()) {
        at.push_back(node);
        continue;
      }
      // Counts every link followed in this walk, so `a -> b` with `b -> a` returns Loop once the
      // count passes 40.
      if (++followed > kMaxLinks) return Resolved::Loop;
      // A link met on the way is spliced in by pushing its target in place of its name, so the
      // walk goes on from the folder that holds that link.
      if (link->second.empty() || link->second.front() == '/') return Resolved::Outside;
      push_target(link->second);
    }
    return Resolved::Inside;
  }

  // The node of `name` in the folder `parent`: every prefix of a link's path has one.
  int child(int parent, std::string_view name) const {
    if (parent == kNoNode) return kNoNode;
    auto it = nodes_.find(node_key(parent, name));
    return it == nodes_.end() ? kNoNode : it->second;
  }
  // A node key is the parent node number and the name: folder node 3 with `bin` gives "3/bin".
  static std::string node_key(int parent, std::string_view name) {
    return std::to_string(parent) + '/' + std::string(name);
  }
  // Every prefix of `parts` gets a node numbered in insertion order from 1, since 0 is the top.
  // try_emplace keeps an existing node, so links in the same folder share that folder's node.
  void add_link(const std::vector<std::string>& parts, std::string target, const std::string& name) {
    int node = kTopNode;
    for (const auto& part : parts)
      node = nodes_.try_emplace(node_key(node, part), static_cast<int>(nodes_.size() + 1)).first->second;
    targets_.emplace(node, target);
    links_.push_back({parts, std::move(target), name});
  }

  std::expected<void, std::string> check_link(const std::vector<std::string>& parts, std::string_view target,
                                              const std::string& name) const {
    switch (resolve(parts, target)) {
      case Resolved::Inside:
        return {};
      case Resolved::Outside:
        return refuse("a link that leads outside it", name);
      case Resolved::Loop:
        return refuse("a link loop", name);
    }
    // Reached only if `resolve` returned a value outside the three cases.
    return {};
  }

  struct Link {
    // Stored in the same component form that `resolve` walks, with empty and `.` parts removed.
    std::vector<std::string> parts;  // below the top
    std::string target;
    std::string name;  // the entry's name, for the refusal
  };
  static constexpr int kTopNode = 0;
  static constexpr int kNoNode = -1;

  int root_;
  mode_t& top_mode_;
  std::vector<Link> links_;
  // Holds only the folders on the paths of links and the links themselves; any other name maps to
  // kNoNode.
  std::unordered_map<std::string, int> nodes_;    // "<folder node>/<name>" -> node
  std::unordered_map<int, std::string> targets_;  // link node -> its target
};

// The staged release names this release and this build, and holds the executable.
std::expected<void, std::string> check_staged(const fs::path& staged, std::string_view executable_name,
                                              std::string_view version) {
  // The file is read with a 65,536-byte limit.
  auto text = util::read_regular_file(staged / "release.json", 65'536);
  if (!text) return std::unexpected("the package's release.json can't be read: " + text.error().text);
  auto doc = util::json::parse_strict(*text);
  if (!doc || !doc->is_object()) return std::unexpected(std::string("the package's release.json is not a JSON object"));
  // A missing or non-string field gives an empty string, which is then compared like any other
  // value.
  auto field = [&](const char* key) -> std::string {
    auto it = doc->find(key);
    if (it == doc->end()) return {};
    auto s = util::json::read_string(*it);
    return s ? *s : std::string();
  };
  // Only a leading `v` is ignored, so `v1.2.3` and `1.2.3` match; the rest is compared as text,
  // not as a parsed version.
  auto strip_v = [](std::string_view v) { return v.starts_with('v') ? v.substr(1) : v; };
  const std::string got_version = field("version"), got_target = field("target");
  if (strip_v(got_version) != strip_v(version))
    return std::unexpected("the package holds version `" + got_version + "` instead of `" + std::string(version) + "`");
  if (got_target != update_target())
    return std::unexpected("the package is for `" + got_target + "`, not `" + std::string(update_target()) + "`");
  struct stat st {};
  const std::string exe(executable_name);
  // The executable name must be one component, and the staged file must be a regular file, not a
  // link, with the owner's execute bit (0100) set.
  if (exe.empty() || exe.find('/') != std::string::npos ||
      ::fstatat(AT_FDCWD, (staged / exe).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & 0100) == 0)
    return std::unexpected("the package holds no executable `" + exe + "`");
  return {};
}

// Puts `staged` in place of `install_dir`; afterwards `staged` names the old tree.
std::expected<void, std::string> swap_in(const fs::path& staged, const fs::path& install_dir) {
  // RENAME_EXCHANGE swaps the two names in one step, so afterwards `staged` holds the old tree,
  // which the caller's clean-up removes.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) == 0) return {};
  // Only these three errors mean that the exchange is unsupported; any other error fails without
  // trying the fallback.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return std::unexpected("can't put the new version in place: " + errno_text());
  // The file system cannot exchange: move the old folder aside, the new one in, and back on
  // failure. The aside name is one the next clean-up removes.
  std::string aside = util::path_text(install_dir.parent_path() / (std::string(kUpdatePrefix) + "old-XXXXXX"));
  // Renaming a folder onto an empty folder replaces it, so the next rename may land the install
  // folder on this freshly made, empty `aside`.
  if (!::mkdtemp(aside.data())) return std::unexpected("can't put the new version in place: " + errno_text());
  if (::rename(install_dir.c_str(), aside.c_str()) != 0) {
    const std::string e = errno_text();
    ::rmdir(aside.c_str());
    return std::unexpected("can't put the new version in place: " + e);
  }
  if (::rename(staged.c_str(), install_dir.c_str()) != 0) {
    const std::string e = errno_text();
    ::rename(aside.c_str(), install_dir.c_str());
    return std::unexpected("can't put the new version in place: " + e);
  }
  // The old tree takes the now free staged name, so install_package's clean-up removes it; if that
  // rename fails, the tree is removed here.
  if (::rename(aside.c_str(), staged.c_str()) != 0) {
    std::error_code ec;
    fs::remove_all(aside, ec);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> install_package(std::string_view package, const fs::path& install_dir,
                                                 std::string_view executable_name, std::string_view version) {
  // The staging folder sits beside the install folder under the update prefix, so a killed run
  // leaves something that remove_install_leftovers removes.
  std::string staged = util::path_text(install_dir.parent_path() / (std::string(kUpdatePrefix) + "XXXXXX"));
  if (!::mkdtemp(staged.data()))
    return std::unexpected("can't create a folder beside " + util::path_text(install_dir) + ": " + errno_text());
  // Removes the staging path on every return after this point, which after a swap means the old
  // tree.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{staged};

  struct stat old {};
  // The old install folder's permission bits plus owner rwx are kept by default, or 0755 when
  // there is none; the package's top entry, if any, replaces it.
  mode_t top_mode = ::stat(install_dir.c_str(), &old) == 0 ? (old.st_mode & 0777) | 0700 : 0755;
  {
    // The staging folder is opened without following links, and every entry is made relative to
    // this descriptor.
    util::UniqueFd root(::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0) return std::unexpected("can't open " + staged + ": " + errno_text());
    Unpacker unpacker(root.get(), top_mode);
    if (auto r = unpacker.run(package); !r) return r;
    // Applied after the last entry, because the top entry that may set the mode can come anywhere
    // in the archive.
    if (::fchmod(root.get(), top_mode) != 0)
      return std::unexpected("can't set the mode of " + staged + ": " + errno_text());
  }
  if (auto r = check_staged(staged, executable_name, version); !r) return r;
  if (auto r = swap_in(staged, install_dir); !r) return r;
  return {};  // the clean-up removes the old tree, now at `staged`
}

}  // namespace glyphbarn_lib::updater
