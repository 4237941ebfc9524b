// The font table's rows as the library's services read and write them by file: the files of
// families with their active flag, the active files, the stored modification times of a
// folder's files, the deletion of a file's rows and where a face lies. Faces of source "system"
// are never activated or deactivated here. The face record itself is read in library/faces.cpp.
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "core/queue_check.h"
#include "db/db.h"
#include "db/query.h"

namespace glyphbarn_lib::db {

namespace {

// A file with its active flag, or with its stored modification time: read as SQLite converts.
struct FileFlag {
  std::string path;
  std::int64_t value = 0;
};
void read_row(RowReader& r, FileFlag& row) {
  row.path = r.stored_text();
  row.value = r.stored_i64();
}

}  // namespace

std::string ascii_lower(std::string_view family) {
  std::string key(family);
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return key;
}

namespace {

// The spellings of a family name compare as SQLite's lower() does: `key` (in ASCII lower case)
// with each ASCII letter in either case, every other byte as it is. The smallest of them that is
// not below `from` (above it when `strictly`), in the byte order of the family index; none past
// the last. Walking the index from one to the next finds every stored spelling in a few seeks.
std::optional<std::string> next_spelling(std::string_view key, std::string_view from, bool strictly) {
  auto byte = [](char ch) { return static_cast<unsigned char>(ch); };
  auto letter = [&](std::size_t i) { return key[i] >= 'a' && key[i] <= 'z'; };
  auto low = [&](std::size_t i) -> char { return letter(i) ? static_cast<char>(key[i] - 'a' + 'A') : key[i]; };
  auto fits = [&](std::size_t i, char ch) { return ch == key[i] || ch == low(i); };
  // The smallest byte of place i above `ch`.
  auto above = [&](std::size_t i, char ch) -> std::optional<char> {
    if (byte(low(i)) > byte(ch)) return low(i);
    if (byte(key[i]) > byte(ch)) return key[i];
    return std::nullopt;
  };
  auto lowest_from = [&](std::string_view head, std::size_t i, char ch) {
    std::string out(head.substr(0, i));
    out += ch;
    for (std::size_t k = i + 1; k < key.size(); ++k) out += low(k);
    return out;
  };
  const std::size_t n = key.size();
  std::size_t p = 0;
  while (p < n && p < from.size() && fits(p, from[p])) ++p;
  if (p == n && from.size() == n && !strictly) return std::string(from);
  if (p < n && p == from.size()) return lowest_from(from, p, low(p));
  std::size_t back = p;  // from[p] cannot be kept: a larger byte here, or at an earlier place
  if (p < n) {
    if (auto ch = above(p, from[p])) return lowest_from(from, p, *ch);
  } else {
    back = n;
  }
  while (back-- > 0)
    if (auto ch = above(back, from[back])) return lowest_from(from, back, *ch);
  return std::nullopt;
}

}  // namespace

Result<std::map<std::string, std::vector<std::string>>> family_spellings(Connection& c,
                                                                         const std::vector<std::string>& keys) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& key : keys) out.try_emplace(key);
  auto seek = c.prepare("SELECT family FROM font WHERE family >= ?1 ORDER BY family LIMIT 1");
  if (!seek) return std::unexpected(seek.error());
  for (auto& [key, spellings] : out) {
    for (auto next = next_spelling(key, "", false); next;) {
      auto found = query_first<std::string>(*seek, *next);
      seek->reset();
      if (!found) return std::unexpected(found.error());
      if (!*found) break;
      std::string& family = **found;
      const bool same = family.size() == key.size() && ascii_lower(family) == key;
      next = next_spelling(key, family, same);
      if (same) spellings.push_back(std::move(family));
    }
  }
  return out;
}

std::expected<std::vector<std::vector<std::pair<std::string, bool>>>, std::string> Db::each_family_paths(
    const std::vector<std::string>& families) {
  using Files = std::vector<std::pair<std::string, bool>>;
  return text_result(with([&](Connection& c) -> Result<std::vector<Files>> {
    std::vector<std::string> keys;
    for (const auto& family : families) keys.push_back(ascii_lower(family));
    auto spellings = family_spellings(c, keys);
    if (!spellings) return std::unexpected(spellings.error());
    auto st = c.prepare("SELECT path, MAX(active) FROM font WHERE family = ?1 AND source != 'system' GROUP BY path");
    if (!st) return std::unexpected(st.error());
    std::vector<Files> out;
    out.reserve(keys.size());
    for (const auto& key : keys) {
      // A file under two spellings of one family is listed once, active when either says so.
      Files& files = out.emplace_back();
      std::map<std::string, std::size_t> at;
      for (const auto& family : spellings->at(key)) {
        auto rows = query<FileFlag>(*st, family);
        if (!rows) return std::unexpected(rows.error());
        for (auto& row : *rows) {
          if (auto [it, added] = at.try_emplace(row.path, files.size()); !added) {
            files[it->second].second = files[it->second].second || row.value != 0;
            continue;
          }
          files.emplace_back(std::move(row.path), row.value != 0);
        }
      }
      // In path order, as the grouping by path gave them.
      std::sort(files.begin(), files.end());
    }
    return out;
  }));
}

std::expected<std::vector<std::pair<std::string, bool>>, std::string> Db::family_paths(
    const std::vector<std::string>& families) {
  auto each = each_family_paths(families);
  if (!each) return std::unexpected(each.error());
  std::vector<std::pair<std::string, bool>> out;
  for (auto& files : *each) std::move(files.begin(), files.end(), std::back_inserter(out));
  return out;
}

std::expected<void, std::string> Db::set_active_paths(const std::vector<std::string>& paths, bool on) {
  require_queue("flagging files active");
  return text_result(with([&](Connection& c) -> Result<void> {
    auto tx = Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    auto st = c.prepare("UPDATE font SET active = ?1 WHERE path = ?2 AND source != 'system'");
    if (!st) return std::unexpected(st.error());
    for (const auto& p : paths)
      if (auto n = run(*st, static_cast<std::int64_t>(on ? 1 : 0), p); !n) return std::unexpected(n.error());
    return tx->commit();
  }));
}

std::expected<std::vector<std::string>, std::string> Db::active_paths() {
  // A row whose path is not a text (written by another program) is left out and logged: the
  // other active files are still restored, kept and withdrawn.
  // One pass over the rows in their order; the faces of a collection file repeat its path.
  using Row = std::pair<std::int64_t, std::string>;  // the face, its file
  // On the read connection: the start's scan reads its folders on the main one meanwhile.
  return text_result(with_reader([&](Connection& c) -> Result<std::vector<std::string>> {
    // The pass goes over every face. The start's sweep and its restore read the same answer
    // one after the other: the second takes the first's while nothing was written in between
    // (by any connection: this one writes nothing, so the stamp follows the others' commits).
    // Only the first read of the process keeps a copy for it.
    const bool first = !active_paths_read_;
    active_paths_read_ = true;
    auto stamp = content_stamp(c);
    if (stamp && last_active_ && last_active_->stamp == *stamp) {
      std::vector<std::string> paths = std::move(last_active_->paths);
      last_active_.reset();
      return paths;
    }
    last_active_.reset();
    auto rows = query_readable<Row>(c, "font", "SELECT id, path FROM font WHERE active = 1 AND source != 'system'");
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> paths;
    paths.reserve(rows->size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(rows->size());
    for (auto& [id, path] : *rows)
      if (seen.insert(path).second) paths.push_back(path);
    if (stamp && first) last_active_ = ActivePaths{*stamp, paths};
    return paths;
  }));
}

std::expected<bool, std::string> Db::path_is_active(const std::string& path) {
  auto found = text_result(with([&](Connection& c) {
    return c.query_i64("SELECT EXISTS (SELECT 1 FROM font WHERE path = ?1 AND active = 1 AND source != 'system')",
                       path);
  }));
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

std::expected<std::map<std::string, std::int64_t>, std::string> Db::folder_file_times(std::int64_t folder_id) {
  return text_result(with([&](Connection& c) -> Result<std::map<std::string, std::int64_t>> {
    auto st = prepare_bound(c, "SELECT DISTINCT path, mtime FROM font WHERE folder_id = ?1", folder_id);
    if (!st) return std::unexpected(st.error());
    std::map<std::string, std::int64_t> out;
    auto done = each_row<FileFlag>(*st, [&out](FileFlag&& row) { out.emplace(std::move(row.path), row.value); });
    if (!done) return std::unexpected(done.error());
    return out;
  }));
}

std::expected<void, std::string> Db::delete_font_paths(const std::vector<std::string>& paths) {
  require_queue("deleting files' rows");
  return text_result(with([&](Connection& c) -> Result<void> {
    auto tx = Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    auto st = c.prepare("DELETE FROM font WHERE path = ?1");
    if (!st) return std::unexpected(st.error());
    for (const auto& p : paths)
      if (auto n = run(*st, p); !n) return std::unexpected(n.error());
    return tx->commit();
  }));
}

std::optional<std::pair<std::string, std::uint32_t>> Db::face_location(std::int64_t face_id) {
  auto look_up = [&](Connection& c) -> std::optional<std::pair<std::string, std::uint32_t>> {
    auto location = query_first<std::pair<std::string, std::uint32_t>>(
        c, "SELECT path, face_index FROM font WHERE id = ?1", face_id);
    if (!location) return std::nullopt;
    return std::move(*location);
  };
  if (lookup_.raw() == nullptr) return with_reader(look_up);
  std::lock_guard lock(lookup_mutex_);
  return look_up(lookup_);
}

}  // namespace glyphbarn_lib::db
