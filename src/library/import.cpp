#include "library/import.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <tbb/parallel_for_each.h>

#include "core/paths.h"
#include "db/db.h"
#include "library/activation.h"
#include "library/library_hooks.h"
#include "library/scan.h"
#include "library/writer.h"
#include "util/files.h"
#include "util/json.h"
#include "util/log.h"
#include "util/unicode.h"
#include "util/zip.h"

namespace glyphbarn_lib::library {

namespace fs = std::filesystem;

namespace {

bool has_extension_ci(std::string_view name, std::initializer_list<std::string_view> exts) {
  std::string last = util::last_component(name);
  std::size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;  // no extension, or ".ttf" alone
  std::string_view ext = std::string_view(last).substr(dot + 1);
  for (std::string_view want : exts) {
    if (ext.size() != want.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < ext.size() && same; ++i) {
      char c = ext[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == want[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

bool is_zip_name(std::string_view name) { return has_extension_ci(name, {"zip"}); }

util::json::OJson progress_json(const ImportProgress& p) {
  util::json::OJson o;
  o["families"] = p.families;
  o["done"] = p.done;
  o["total"] = p.total;
  o["added"] = p.added;
  o["duplicates"] = p.duplicates;
  o["failed"] = p.failed;
  o["finished"] = p.finished;
  return o;
}

std::string write_import_progress_json(const ImportProgress& p) { return util::json::dump(progress_json(p)); }

void emit_import_progress(AppHandle& app, const ImportProgress& progress) {
  try {
    app.emit("import://progress", progress_json(progress));
  } catch (...) {
    // A failed report changes nothing of the import.
  }
}

void collect_import_files(const fs::path& path, std::vector<ImportItem>& items, VisitedFolders& visited,
                          util::Env& env) {
  auto take = [&items](std::string_view name, fs::path p) {
    if (is_font_file(fs::path(name))) {
      items.push_back({ImportItem::Kind::FontFile, std::move(p)});
    } else if (is_zip_name(name)) {
      items.push_back({ImportItem::Kind::Archive, std::move(p)});
    }
  };
  auto st = env.stat(path);
  if (!st) return;
  if (st->kind != util::FileStat::Kind::Folder) {
    take(util::last_component(path.native()), path);
    return;
  }
  if (!visited.emplace(st->dev, st->ino).second) return;  // already walked in this walk: a link back up the tree
  WalkRules rules{.wanted = [](std::string_view name) { return is_font_file(fs::path(name)) || is_zip_name(name); }};
  WalkCounts counts;
  (void)walk_folder(env, path.native(), rules, visited, counts, [&](std::string&& p, const util::FileStat&) {
    std::string name = util::last_component(p);
    take(name, fs::path(std::move(p)));
  });
}

struct ImportContext {
  AppHandle& app;
  db::Db& db;
  const StoreDestination& destination;
  ImportLimits limits;
  util::Env& env;
  Writer* writer = nullptr;  // commits go through it when given
  std::uint64_t ticket = 0;
  StoreBatch* batch = nullptr;  // the stores of the running chunk; none: each store alone
  std::uint64_t total = 0;
  std::atomic<std::uint64_t> done{0}, added{0}, duplicates{0}, failed{0};
  std::atomic<std::uint64_t> unpacked{0};  // recorded bytes of archive entries taken so far
  std::atomic<std::uint64_t> storing{0};   // bytes of stores under way, not yet on the disk
  // Fonts refused for want of space (each also counted in `failed`), as in ImportSpace.
  std::atomic<std::uint64_t> below_floor{0}, disk_full{0};
  std::mutex families_mutex;
  std::set<std::string> families;

  ImportProgress snapshot(bool finished) {
    ImportProgress p;
    p.total = total;
    p.done = done.load();
    p.added = added.load();
    p.duplicates = duplicates.load();
    p.failed = failed.load();
    p.finished = finished;
    if (finished) {
      std::lock_guard lock(families_mutex);
      p.families.assign(families.begin(), families.end());
    }
    return p;
  }
};

namespace {

void count(ImportContext& ctx, const StoreOutcome& outcome);

// Stores one font into the running chunk (counted when the chunk finishes), or alone.
void store(ImportContext& ctx, std::string_view name, std::string_view bytes) {
  if (ctx.batch == nullptr) {
    count(ctx, store_font_file(ctx.db, ctx.destination, name, bytes, ctx.env, ctx.writer, ctx.ticket));
  } else if (auto now = ctx.batch->add(name, bytes)) {
    count(ctx, *now);
  }
}

void count(ImportContext& ctx, const StoreOutcome& outcome) {
  switch (outcome.kind) {
    case StoreOutcome::Kind::Added: {
      {
        std::lock_guard lock(ctx.families_mutex);
        ctx.families.insert(outcome.family);
      }
      ++ctx.added;
      break;
    }
    case StoreOutcome::Kind::Duplicate:
      ++ctx.duplicates;
      break;
    case StoreOutcome::Kind::Failed:
      ++ctx.failed;
      if (outcome.disk_full) ++ctx.disk_full;
      break;
    case StoreOutcome::Kind::Removed:
      break;  // removed meanwhile by the user's later removal: neither added nor a copy
  }
}

// Takes `size` from `budget` (of which `used` is gone) when it fits in what is left.
bool take(std::atomic<std::uint64_t>& used, std::uint64_t budget, std::uint64_t size) {
  std::uint64_t now = used.load();
  do {
    if (now > budget || size > budget - now) return false;
  } while (!used.compare_exchange_weak(now, now + size));
  return true;
}

// Bytes the import may still store on the library's file system above `floor`, or none when
// the file system does not tell (then its own writes report a full disk).
std::optional<std::uint64_t> room_above(ImportContext& ctx, std::uint64_t floor) {
  auto free = ctx.env.free_space(ctx.destination.dir);
  if (!free) return std::nullopt;
  return *free > floor ? *free - floor : 0;
}

// Counts a font refused for want of space: below the floor, or no room on the disk at all.
void refuse_for_space(ImportContext& ctx, std::uint64_t floor) {
  ++ctx.failed;
  ++(floor > 0 ? ctx.below_floor : ctx.disk_full);
}

// Whether `size` more bytes fit above the floor beside the stores under way.
bool fits_above_floor(ImportContext& ctx, std::uint64_t size) {
  auto room = room_above(ctx, ctx.limits.free_space_floor);
  if (!room) return true;
  std::uint64_t storing = ctx.storing.load();
  return storing <= *room && size <= *room - storing;
}

// Stores one font whose bytes are in hand, unless that would leave less than `floor` free
// (stores running beside it count as written).
void store_within(ImportContext& ctx, std::uint64_t floor, const std::string& name, const std::string& data) {
  auto room = room_above(ctx, floor);
  if (room && !take(ctx.storing, *room, data.size())) {
    refuse_for_space(ctx, floor);
    return;
  }
  const std::uint64_t claimed = room ? data.size() : 0;
  try {
    store(ctx, name, data);
  } catch (...) {
    ctx.storing -= claimed;
    throw;
  }
  ctx.storing -= claimed;
}

// An entry name is taken only as a relative path that stays inside the archive.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos || name.front() == '/') return false;
  int depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

void import_archive(const fs::path& path, ImportContext& ctx) {
  auto file = ctx.env.open_readable(path);
  if (!file) {
    ++ctx.failed;
    return;
  }
  auto archive = util::zip::Archive::open_readable(std::move(*file), ctx.limits.archive);
  if (!archive) {
    ++ctx.failed;
    return;
  }
  for (const util::zip::Entry& entry : archive->entries()) {
    if (!is_safe_entry_name(entry.name)) continue;
    std::string last = util::last_component(entry.name);
    if (last.empty() || last.starts_with('.') || !is_font_file(fs::path(last))) continue;
    // Past the import's total or the free-space floor, a font entry fails unread; so does one
    // too highly compressed. Damaged or oversized entries are skipped uncounted. An entry the
    // disk failed to give is a failed font, not a skipped one.
    if (!take(ctx.unpacked, ctx.limits.archive_total, entry.size)) {
      ++ctx.failed;
      continue;
    }
    if (!fits_above_floor(ctx, entry.size)) {
      ctx.unpacked -= entry.size;
      refuse_for_space(ctx, ctx.limits.free_space_floor);
      continue;
    }
    auto data = archive->read(entry);
    if (!data) {
      using util::zip::ReadError;
      const ReadError why = data.error();
      if (why == ReadError::Ratio || why == ReadError::Io) ++ctx.failed;
      // Refused before a byte was unpacked: nothing of the import's total was used.
      if (why == ReadError::Ratio || why == ReadError::TooLarge || why == ReadError::Unsupported ||
          why == ReadError::Encrypted)
        ctx.unpacked -= entry.size;
      continue;
    }
    store_within(ctx, ctx.limits.free_space_floor, last, *data);
  }
}

void import_font_file(const fs::path& path, ImportContext& ctx) {
  std::string data;
  if (!ctx.env.read_file(path, kMaxFontFileSize, data)) {
    ++ctx.failed;
    return;
  }
  std::string name = path.filename().native();
  if (name.empty() || !util::unicode::is_valid_utf8(name)) name = "font";
  // A font the user named (or one in a folder named) is stored whenever it fits on the disk.
  store_within(ctx, 0, name, data);
}

}  // namespace

namespace {

// Stores one item's fonts, without counting the item done.
void store_item(const ImportItem& item, ImportContext& ctx) {
  try {
    if (item.kind == ImportItem::Kind::Archive) {
      import_archive(item.path, ctx);
    } else {
      import_font_file(item.path, ctx);
    }
  } catch (const std::exception& e) {
    log::get()->error("import of {} failed: {}", util::path_text(item.path), e.what());
    ++ctx.failed;
  }
}

void count_item_done(ImportContext& ctx) {
  std::uint64_t now = ++ctx.done;
  if (now % kImportReportEvery == 0) {
    ImportProgress report = ctx.snapshot(false);
    report.done = now;  // the item count that triggered this report; other counters may be newer
    emit_import_progress(ctx.app, report);
  }
}

}  // namespace

void import_one_file(const ImportItem& item, ImportContext& ctx) {
  store_item(item, ctx);
  count_item_done(ctx);
}

ImportProgress import_files_into(AppHandle& app, db::Db& db, const StoreDestination& destination,
                                 const std::vector<fs::path>& paths, const ImportLimits& limits, util::Env& env,
                                 ImportSpace* space, Writer* writer, std::uint64_t ticket) {
  // Each requested path gets its own walk: a folder named twice (or a folder and one of its
  // sub-folders) gives its files twice, as the same file named twice does. The guard against
  // link loops is per walk.
  std::vector<ImportItem> items;
  for (const auto& p : paths) {
    VisitedFolders visited;
    collect_import_files(p, items, visited, env);
  }

  ImportContext ctx{app, db, destination, limits, env, writer, ticket};
  ctx.total = items.size();
  emit_import_progress(app, ctx.snapshot(false));

  // In chunks: the fonts of a chunk are written in parallel, reach the disk with one wait, and
  // only then get their rows; a chunk's items count as done when its rows are in. While one
  // chunk waits for the disk and commits, the next one's fonts are read and written, so the
  // waits overlap the work instead of pausing it; chunks still commit in the order received.
  struct Finishing {
    std::unique_ptr<StoreBatch> batch;
    std::vector<ImportItem>::const_iterator begin, end;
    std::future<std::vector<StoreOutcome>> outcomes;  // declared after the batch: waited for first
  };
  std::optional<Finishing> finishing;
  auto settle = [&] {
    if (!finishing) return;
    auto outcomes = finishing->outcomes.get();
    for (const StoreOutcome& outcome : outcomes) count(ctx, outcome);
    for (auto it = finishing->begin; it != finishing->end; ++it) count_item_done(ctx);
    finishing.reset();
  };
  std::size_t chunk = kImportChunkItems;
  for (std::size_t first = 0; first < items.size(); first += chunk, chunk = std::min(2 * chunk, kImportChunkItemsMax)) {
    const auto begin = items.cbegin() + static_cast<std::ptrdiff_t>(first);
    const auto end = items.cbegin() + static_cast<std::ptrdiff_t>(std::min(items.size(), first + chunk));
    auto batch = std::make_unique<StoreBatch>(db, destination, env, writer, ticket);
    ctx.batch = batch.get();
    tbb::parallel_for_each(begin, end, [&](const ImportItem& item) { store_item(item, ctx); });
    ctx.batch = nullptr;
    settle();
    StoreBatch* finishing_batch = batch.get();
    finishing.emplace(Finishing{std::move(batch), begin, end, std::async(std::launch::async, [finishing_batch] {
                                  return finishing_batch->finish();
                                })});
  }
  settle();

  ImportProgress final_report = ctx.snapshot(true);
  emit_import_progress(app, final_report);
  notify_faces_changed(app);
  emit_fonts_changed(app);
  if (space) *space = {ctx.below_floor.load(), ctx.disk_full.load()};
  return final_report;
}

std::optional<std::string> import_space_error(const ImportProgress& report, const ImportSpace& space) {
  if (report.added > 0) return std::nullopt;
  if (space.disk_full > 0) return std::string(kDiskFullText);
  if (space.below_floor > 0) return std::string(kBelowFloorText);
  return std::nullopt;
}

std::expected<ImportProgress, std::string> import_files(AppHandle& app, const std::vector<fs::path>& paths,
                                                        std::uint64_t ticket) {
  auto db = app.state<db::Db>();
  auto dirs = app.state<Paths>();
  StoreDestination destination{dirs->library_dir, "library", dirs->library_folder_id};
  ImportSpace space;
  ImportProgress report = import_files_into(app, *db, destination, paths, kImportLimits, platform::env_of(app), &space,
                                            &writer_of(app), ticket);
  if (auto error = import_space_error(report, space)) return std::unexpected(std::move(*error));
  return report;
}

std::expected<ImportProgress, std::string> run_import(AppHandle& app, std::vector<fs::path> paths,
                                                      std::uint64_t ticket) {
  try {
    return app.runtime()
        .blocking([&app, paths = std::move(paths), ticket] { return import_files(app, paths, ticket); })
        .get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("import failed"));
  }
}

void import_opened_files(AppHandle& app, std::vector<fs::path> paths) {
  auto& writer = writer_of(app);
  writer.post_staged([&app, paths = std::move(paths)](StagedTicket ticket) mutable {
    app.runtime().spawn(
        [&app, paths = std::move(paths), ticket]() mutable { (void)run_import(app, std::move(paths), ticket.id()); });
  });
}

}  // namespace glyphbarn_lib::library
