// The folder registry: folder rows, their display names and the folder list.
#include <system_error>

#include "db/db.h"
#include "util/json.h"

namespace glyphbarn_lib::db {

std::string folder_display_name(std::string_view path) {
  // The last normal component: trailing slashes and "." components are passed over; a path
  // whose last component is ".." (or that has none, like "/") is named by its whole text.
  std::string_view rest = path;
  while (!rest.empty()) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty()) break;
    auto slash = rest.rfind('/');
    std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last == ".") {
      rest.remove_suffix(last.size());
      if (rest.empty()) break;
      continue;
    }
    if (last == "..") break;
    return std::string(last);
  }
  return std::string(path);
}

std::expected<std::int64_t, std::string> Db::register_folder(std::string_view path, std::string_view kind) {
  return with([&](Connection& c) -> std::expected<std::int64_t, std::string> {
    std::string name = folder_display_name(path);
    auto ins = c.execute("INSERT OR IGNORE INTO folder (path, kind, name) VALUES (?1, ?2, ?3)", path, kind, name);
    if (!ins) return std::unexpected(sql_error_text(ins.error()));
    auto id = c.query_i64("SELECT id FROM folder WHERE path = ?1", path);
    if (!id) return std::unexpected(sql_error_text(id.error()));
    return *id;
  });
}

std::expected<bool, std::string> Db::is_shared_folder(std::int64_t folder_id) {
  return with([&](Connection& c) -> std::expected<bool, std::string> {
    auto n = c.query_i64("SELECT count(*) FROM folder WHERE id = ?1 AND kind = ?2", folder_id, kFolderShared);
    if (!n) return std::unexpected(sql_error_text(n.error()));
    return *n > 0;
  });
}

static bool is_missing_directory(const std::string& path) {
  std::error_code ec;
  bool dir = std::filesystem::is_directory(path, ec);
  return ec || !dir;
}

Result<FolderInfo> read_folder_row(const Statement& row) {
  FolderInfo info;
  auto path = row.get_text(1);
  if (!path) return std::unexpected(path.error());
  info.path = std::move(*path);
  auto id = row.get_i64(0);
  if (!id) return std::unexpected(id.error());
  info.id = *id;
  auto kind = row.get_text(2);
  if (!kind) return std::unexpected(kind.error());
  info.kind = std::move(*kind);
  auto name = row.get_text(3);
  if (!name) return std::unexpected(name.error());
  info.name = std::move(*name);
  auto count = row.get_u32(4);
  if (!count) return std::unexpected(count.error());
  info.count = *count;
  return info;
}

std::expected<std::vector<FolderInfo>, std::string> Db::list_folders(std::optional<std::string_view> kind) {
  // The rows are read under the lock; the folders are looked at on disk after it is released,
  // so a slow or hung mount never holds up the other users of the database.
  auto rows = with([&](Connection& c) -> std::expected<std::vector<FolderInfo>, std::string> {
    auto st = c.prepare(
        "SELECT f.id, f.path, f.kind, f.name, COUNT(DISTINCT lower(t.family)) FROM folder f\n"
        "                 LEFT JOIN font t ON t.folder_id = f.id WHERE ?1 IS NULL OR f.kind = ?1\n"
        "                 GROUP BY f.id ORDER BY f.name COLLATE NOCASE");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    auto b = kind ? st->bind(1, *kind) : st->bind(1, nullptr);
    if (!b) return std::unexpected(sql_error_text(b.error()));
    std::vector<FolderInfo> out;
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(sql_error_text(row.error()));
      if (!*row) break;
      auto info = read_folder_row(*st);
      if (!info) return std::unexpected(sql_error_text(info.error()));
      out.push_back(std::move(*info));
    }
    return out;
  });
  if (rows)
    for (auto& folder : *rows) folder.missing = is_missing_directory(folder.path);
  return rows;
}

std::string write_folders_json(const std::vector<FolderInfo>& folders) {
  util::json::OJson list = util::json::OJson::array();
  for (const auto& f : folders) {
    util::json::OJson o;
    o["id"] = f.id;
    o["path"] = f.path;
    o["kind"] = f.kind;
    o["name"] = f.name;
    o["count"] = f.count;
    o["missing"] = f.missing;
    list.push_back(std::move(o));
  }
  return util::json::dump(list);
}

Result<std::int64_t> execute_sql(Connection& connection, std::string_view sql, std::int64_t value) {
  auto st = connection.prepare(sql);
  if (!st) return std::unexpected(st.error());
  int needed = st->parameter_count();
  if (needed != 1)
    return std::unexpected(
        Error{SQLITE_RANGE, "Wrong number of parameters passed to query. Got 1, needed " + std::to_string(needed)});
  if (auto b = st->bind(1, value); !b) return std::unexpected(b.error());
  return st->run();
}

}  // namespace glyphbarn_lib::db
