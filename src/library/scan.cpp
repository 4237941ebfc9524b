#include "library/scan.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <type_traits>
#include <unordered_set>

#include "db/db.h"
#include "db/query.h"
#include "library/activation.h"
#include "library/folder_walk.h"
#include "library/writer.h"
#include "platform/font_manager.h"
#include "platform/memory.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/json.h"
#include "util/log.h"
#include "util/unicode.h"

namespace glyphbarn_lib::library {

namespace fs = std::filesystem;

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The extension of a file name by the library's rule: the text after the last dot, where that
// dot is not the name's first character; none for "..".
std::optional<std::string_view> name_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_font_name(std::string_view name) {
  auto ext = name_extension(name);
  if (!ext || !util::unicode::is_valid_utf8(*ext)) return false;
  for (std::string_view e : {"ttf", "otf", "ttc", "otc"})
    if (ascii_iequals(*ext, e)) return true;
  return false;
}

}  // namespace

bool is_font_file(const fs::path& path) { return is_font_name(util::last_component(path.native())); }

std::int64_t file_mtime(const fs::path& path, util::Env& env) { return util::recorded_mtime(env, path); }

std::string font_format(const fs::path& path) {
  const std::string name = util::last_component(path.native());  // the extension is a view into it
  auto ext = name_extension(name);
  if (!ext || !util::unicode::is_valid_utf8(*ext)) return "ttf";
  std::string out(*ext);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string scripts_json(const std::vector<std::string>& scripts) {
  return util::json::dump(util::json::Json(scripts));
}

std::string features_json(const std::vector<std::string>& features) {
  return util::json::dump(util::json::Json(features));
}

std::string axes_json(const std::vector<AxisInfo>& axes) {
  util::json::OJson out = util::json::OJson::array();
  for (const auto& a : axes) {
    util::json::OJson o = util::json::OJson::object();
    o["tag"] = a.tag;
    o["min"] = util::json::f32(a.min);
    o["default"] = util::json::f32(a.default_value);
    o["max"] = util::json::f32(a.max);
    out.push_back(std::move(o));
  }
  return util::json::dump(out);
}

WalkResult walk_font_files_checked(const fs::path& folder, util::Env& env, LinkScope links) {
  WalkResult result;
  auto root = env.stat(folder);
  if (!root || root->kind != util::FileStat::Kind::Folder) {
    result.root_error = root ? ENOTDIR : root.error();
    return result;
  }
  VisitedFolders visited{{root->dev, root->ino}};
  WalkRules rules{.wanted = is_font_name, .skip_invalid_utf8 = true, .max_size = kMaxFontFileSize};
  if (links == LinkScope::InsideFolder) {
    auto real = env.real_path(folder);  // the root itself may be a link
    if (!real) {
      result.root_error = real.error();
      return result;
    }
    rules.inside = std::move(*real);
  }
  WalkCounts counts;
  result.root_error =
      walk_folder(env, folder.native(), rules, visited, counts, [&](std::string&& path, const util::FileStat& st) {
        result.files.emplace_back(std::move(path));
        result.mtimes.push_back(st.mtime < 0 ? 0 : st.mtime);  // file_mtime's reading of the same look
      });
  if (result.root_error != 0) {
    result.files.clear();
    result.mtimes.clear();
  }
  result.unreadable = std::move(counts.unreadable);
  if (counts.invalid_names > 0)
    log::get("glyphbarn_lib::library")
        ->warn("skipped {} entries whose names are not valid UTF-8 under {}, first {}", counts.invalid_names,
               util::path_text(folder), counts.first_invalid);
  return result;
}

std::vector<fs::path> walk_font_files(const fs::path& folder, util::Env& env) {
  auto walk = walk_font_files_checked(folder, env);
  return std::vector<fs::path>(walk.files.begin(), walk.files.end());
}

namespace {

// A walked path as the rows store it. The walk takes only names that are UTF-8, so only a root
// folder's own name can need its invalid sequences replaced.
std::string stored_text(const std::string& path) {
  return util::unicode::is_valid_utf8(path) ? path : util::path_text(path);
}

}  // namespace

StoredTimes stored_file_times(db::Db& db, std::int64_t folder_id) {
  // Rows of one file repeat its path (one per face); the first row's time counts.
  auto times = db.with([&](db::Connection& c) -> std::optional<StoredTimes> {
    auto st = c.prepare("SELECT path, mtime FROM font WHERE folder_id = ?1");
    if (!st || !st->bind(1, folder_id)) return std::nullopt;
    StoredTimes out;
    if (auto rows = c.query_i64("SELECT count(*) FROM font WHERE folder_id = ?1", folder_id))
      out.reserve(static_cast<std::size_t>(*rows));
    sqlite3_stmt* raw = st->raw();
    while (true) {
      auto row = st->step();
      if (!row) return std::nullopt;
      if (!*row) break;
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
      const std::int64_t mtime = sqlite3_column_int64(raw, 1);
      out.try_emplace(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, 0))), mtime);
    }
    return out;
  });
  return times ? std::move(*times) : StoredTimes{};
}

std::vector<ChangedFile> select_changed_files(const WalkResult& walk, const StoredTimes& stored) {
  std::vector<ChangedFile> out;
  for (std::size_t i = 0; i < walk.files.size(); ++i) {
    auto it = stored.find(stored_text(walk.files[i]));
    if (it == stored.end() || it->second != walk.mtimes[i]) out.emplace_back(walk.files[i], walk.mtimes[i]);
  }
  return out;
}

std::vector<std::string> select_stored_paths(const std::vector<ChangedFile>& changed, const StoredTimes& stored) {
  std::vector<std::string> out;
  for (const auto& [p, mtime] : changed) {
    std::string text = util::path_text(p);
    if (stored.contains(text)) out.push_back(std::move(text));
  }
  return out;
}

struct FontFileReader::Buffers {
  tbb::enumerable_thread_specific<std::string> each;
  std::atomic<bool> used{false};
};

FontFileReader::FontFileReader(util::Env& env) : env_(env), buffers_(std::make_unique<Buffers>()) {}

FontFileReader::~FontFileReader() {
  const bool used = buffers_->used.load(std::memory_order_relaxed);
  buffers_.reset();
  if (used) platform::return_free_memory();
}

std::expected<std::string_view, util::ReadFailure> FontFileReader::read(const fs::path& path,
                                                                        std::optional<std::uint64_t> size) {
  std::string& buffer = buffers_->each.local();
  buffers_->used.store(true, std::memory_order_relaxed);
  // A buffer too small for the file is replaced, before the read, by one in huge pages: fresh
  // memory otherwise faults in 4 KiB at a time while the kernel copies into it, which costs
  // about as much as the copy itself. The read below still checks the size it finds.
  if (!size)
    if (auto st = env_.stat(path)) size = st->size;
  if (size && *size<kMaxFontFileSize&& * size + 1> buffer.capacity()) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t want = std::max<std::size_t>(static_cast<std::size_t>(*size) + 1, 2 * kHuge);
    std::string().swap(buffer);
    buffer.reserve((want + kHuge - 1) / kHuge * kHuge);
    platform::prefer_huge_pages(buffer.data(), buffer.capacity());
  }
  if (auto read = env_.read_file(path, kMaxFontFileSize, buffer); !read)
    return std::unexpected(std::move(read.error()));
  return std::string_view(buffer);
}

void for_each_largest_first(std::size_t count, const std::function<const fs::path&(std::size_t)>& path_of,
                            const std::function<void(std::size_t, std::uint64_t)>& each, util::Env& env,
                            const std::function<void()>& out_of_files) {
  std::vector<std::pair<std::uint64_t, std::size_t>> order(count);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
    auto st = env.stat(path_of(i));
    order[i] = {st ? st->size : 0, i};
  });
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::atomic<std::size_t> next{0};
  const int workers = std::max(1, tbb::this_task_arena::max_concurrency());
  tbb::parallel_for(0, workers, [&](int) {
    for (std::size_t k = next.fetch_add(1, std::memory_order_relaxed); k < count;
         k = next.fetch_add(1, std::memory_order_relaxed))
      each(order[k].second, order[k].first);
    if (out_of_files) out_of_files();
  });
}

namespace {

// Whether the folder still has its row: a scan's commit after the folder's removal adds nothing.
bool folder_listed(db::Db& db, std::int64_t folder_id) {
  return db.with([&](db::Connection& c) {
    auto found = db::query_first<std::int64_t>(c, "SELECT 1 FROM folder WHERE id = ?1", folder_id);
    return !found || found->has_value();  // a failing read is not taken for a removal
  });
}

// Runs one change of the scan through the writer, unless the folder was removed meanwhile;
// `fallback` is the answer then.
template <class R, class F>
R commit_scan(Writer& writer, db::Db& db, std::int64_t folder_id, R fallback, F&& change) {
  return writer.run([&]() -> R { return folder_listed(db, folder_id) ? R(change()) : fallback; });
}

}  // namespace

void read_font_files(const std::vector<ChangedFile>& changed, db::Db& db, std::int64_t folder_id,
                     std::string_view source, std::atomic<std::size_t>& counter, Writer& writer, std::uint64_t ticket,
                     util::Env& env, const std::set<std::string>& replaced) {
  FontFileReader reader(env);
  // Each worker gathers the files it has read and stores them 64 at a time in one transaction
  // (each file's rows still whole or not at all): every commit writes the index pages it touched
  // to the log again, so small batches grow the log (and the flush of the next checkpoint) to
  // several times the rows' size, and take the database lock once per batch from every worker.
  // A batch of 64 files holds the lock for a few milliseconds.
  constexpr std::size_t kFilesPerCommit = 64;
  tbb::enumerable_thread_specific<std::vector<FileRows>> pending;
  auto store = [&](std::vector<FileRows>& files) {
    if (files.empty()) return;
    counter.fetch_add(
        commit_scan(writer, db, folder_id, std::size_t{0},
                    [&] { return insert_files(db, files, source, folder_id, env, writer.removed_since(ticket)); }),
        std::memory_order_relaxed);
    files.clear();
  };
  auto store_rest = [&](std::vector<FileRows>& files) {
    try {
      store(files);
    } catch (const std::exception& e) {
      log::get("glyphbarn_lib::library")->error("storing scanned files: {}", e.what());
      files.clear();
    }
  };
  auto path_of = [&changed](std::size_t i) -> const fs::path& { return changed[i].first; };
  for_each_largest_first(
      changed.size(), path_of,
      [&](std::size_t i, std::uint64_t size) {
        const ChangedFile& item = changed[i];
        try {
          std::string text = util::path_text(item.first);
          const bool replace = replaced.contains(text);
          auto bytes = reader.read(item.first, size);
          if (!bytes) {
            if (replace && bytes.error().kind != util::ReadFailure::Kind::Io)
              commit_scan(writer, db, folder_id, false, [&] { return db.delete_font_paths({text}).has_value(); });
            return;
          }
          auto faces = read_faces(*bytes);
          if (!faces) {
            if (replace)
              commit_scan(writer, db, folder_id, false, [&] { return db.delete_font_paths({text}).has_value(); });
            return;
          }
          ScannedFile file{std::move(text), util::blake3_hex(*bytes), font_format(item.first), item.second,
                           std::move(*faces)};
          auto& mine = pending.local();
          mine.push_back({std::move(file), replace});
          if (mine.size() >= kFilesPerCommit) store(mine);
        } catch (const std::exception& e) {
          log::get("glyphbarn_lib::library")->error("reading {}: {}", util::path_text(item.first), e.what());
        }
      },
      env,
      [&] {
        // A worker out of files stores what it gathered while the others still read theirs.
        store_rest(pending.local());
      });
  for (auto& files : pending) store_rest(files);
}

LinkScope folder_link_scope(db::Db& db, std::int64_t folder_id) {
  // When the kind cannot be read, the folder may be another's: its links are not followed out.
  auto shared = db.is_shared_folder(folder_id);
  return !shared || *shared ? LinkScope::InsideFolder : LinkScope::Anywhere;
}

ScanCounts scan_folder(db::Db& db, Writer& writer, std::int64_t folder_id, const fs::path& folder,
                       std::string_view source, platform::FontManager* font_manager, util::Env& env,
                       StagedTicket place) {
  // Families removed from here on are not brought back by this scan.
  const StagedTicket ticket = place ? std::move(place) : writer.stage();
  // 1. Walk. A root that exists but cannot be listed says nothing about its files: keep them.
  const LinkScope links = folder_link_scope(db, folder_id);
  // The stored times are read by an idle worker of the data-parallel pool while the walk looks
  // at the files: at a large library each takes about as long as the other. With no worker
  // free, this thread reads them after the walk, never waiting for a thread to start. A row
  // written between the two reads is no worse off than with one after the other (a file walked
  // but not yet stored is read again).
  const auto started = std::chrono::steady_clock::now();
  StoredTimes stored;
  tbb::task_group stored_read;
  std::chrono::steady_clock::time_point read_done;
  stored_read.run([&] {
    stored = stored_file_times(db, folder_id);
    read_done = std::chrono::steady_clock::now();
  });
  WalkResult walk = walk_font_files_checked(folder, env, links);
  const auto walk_done = std::chrono::steady_clock::now();
  stored_read.wait();
  if (walk.root_error != 0 && walk.root_error != ENOENT && walk.root_error != ENOTDIR) return {};

  // 2, 4, 5. Stored state; the files that are new or changed since (by the walk's own look at
  // each, no second one), and those of them with rows.
  std::vector<ChangedFile> changed = select_changed_files(walk, stored);
  std::vector<std::string> stored_changed = select_stored_paths(changed, stored);

  // 3. Vanished paths. When every stored path was walked (each walked path is one stored path,
  // unchanged or changed), none is gone.
  std::vector<std::string> vanished;
  if (walk.files.size() - changed.size() + stored_changed.size() < stored.size()) {
    std::unordered_set<std::string> walked_text;
    walked_text.reserve(walk.files.size());
    for (const auto& p : walk.files) walked_text.insert(stored_text(p));
    // A path below something the walk could not look at is not known to be gone.
    auto unknown = [&walk](const std::string& path) {
      for (const auto& u : walk.unreadable)
        if (util::path_within(path, util::path_text(u))) return true;
      return false;
    };
    for (const auto& [path, mtime] : stored)
      if (!walked_text.contains(path) && !unknown(path)) vanished.push_back(path);
    std::sort(vanished.begin(), vanished.end());  // in path order, as they were listed before
  }

  // A changed file keeps its registration, so it keeps its active flag; and its stars: both are
  // read from its rows in the body that replaces them. One that was active but whose registration
  // no longer holds (the file was replaced) loses its entry and its flag here. Vanished files that
  // were active: once their rows are gone, other applications lose them too, now rather than at
  // the next start. Flags and registrations are read where they change, in the writer's queue.
  const bool registrable = font_manager && source != "system";
  const bool listed = commit_scan(writer, db, folder_id, false, [&] {
    std::vector<std::string> withdraw_changed;
    if (registrable && !stored_changed.empty()) {
      if (auto flags = stored_flags(db, stored_changed))
        for (const auto& [path, f] : *flags)
          if (f.active && font_manager->scope_of(path) == platform::kScopeNone) withdraw_changed.push_back(path);
    }
    std::vector<std::string> withdraw_vanished;
    if (registrable && !vanished.empty()) {
      if (auto flags = stored_flags(db, vanished))
        for (const auto& [path, f] : *flags)
          if (f.active) withdraw_vanished.push_back(path);
    }

    // 6. Delete.
    if (!vanished.empty() && db.delete_font_paths(vanished) && !withdraw_vanished.empty())
      unregister_font_files(*font_manager, withdraw_vanished);
    if (!withdraw_changed.empty()) {
      unregister_font_files(*font_manager, withdraw_changed);
      (void)db.set_active_paths(withdraw_changed, false);
    }
    return true;
  });
  if (!listed) return {};

  // 7. Read and insert; a changed file's rows are replaced in the transaction of its new ones.
  const auto compared = std::chrono::steady_clock::now();
  std::atomic<std::size_t> counter{0};
  if (!changed.empty()) {
    const std::set<std::string> replaced(stored_changed.begin(), stored_changed.end());
    read_font_files(changed, db, folder_id, source, counter, writer, ticket.id(), env, replaced);
  }
  if (auto logger = log::get("glyphbarn_lib::library"); logger->should_log(spdlog::level::debug)) {
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    logger->debug(
        "scanned {}: {} files walked and compared in {:.1f} ms (the walk {:.1f} ms, the stored times read beside it "
        "{:.1f} ms), {} read and stored in {:.1f} ms",
        util::path_text(folder), walk.files.size(), ms(compared - started), ms(walk_done - started),
        ms(read_done - started), changed.size(), ms(std::chrono::steady_clock::now() - compared));
  }

  return {counter.load(), vanished.size()};
}

}  // namespace glyphbarn_lib::library
