// The folder table: folder rows, their display names, the folder list and forgetting a folder.
#include <system_error>

#include "core/queue_check.h"
#include "db/db.h"
#include "db/query.h"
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
  require_queue("registering a folder");
  return text_result(with([&](Connection& c) -> Result<std::int64_t> {
    std::string name = folder_display_name(path);
    auto ins = c.execute("INSERT OR IGNORE INTO folder (path, kind, name) VALUES (?1, ?2, ?3)", path, kind, name);
    if (!ins) return std::unexpected(ins.error());
    return c.query_i64("SELECT id FROM folder WHERE path = ?1", path);
  }));
}

std::expected<bool, std::string> Db::is_shared_folder(std::int64_t folder_id) {
  return text_result(with([&](Connection& c) -> Result<bool> {
    auto n = c.query_i64("SELECT count(*) FROM folder WHERE id = ?1 AND kind = ?2", folder_id, kFolderShared);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
  }));
}

static bool is_missing_directory(const std::string& path) {
  std::error_code ec;
  bool dir = std::filesystem::is_directory(path, ec);
  return ec || !dir;
}

// One row of the folder list: its columns in this order.
static void read_row(RowReader& r, FolderInfo& info) {
  info.id = r.i64();
  info.path = r.text();
  info.kind = r.text();
  info.name = r.text();
  info.count = r.u32();
}

std::expected<std::vector<FolderInfo>, std::string> Db::list_folders(std::optional<std::string_view> kind) {
  // The rows are read under the lock; the folders are looked at on disk after it is released,
  // so a slow or hung mount never holds up the other users of the database.
  auto rows = text_result(with([&](Connection& c) -> Result<std::vector<FolderInfo>> {
    auto stamp = content_stamp(c);
    if (!stamp) return std::unexpected(stamp.error());
    if (!folder_rows_.valid || folder_rows_.stamp != *stamp) {
      // A folder row that cannot be read (a name written as a blob) is left out; the others list.
      auto all = query_readable<FolderInfo>(
          c, "folder",
          "SELECT f.id, f.path, f.kind, f.name, COUNT(DISTINCT lower(t.family)) FROM folder f\n"
          "                 LEFT JOIN font t ON t.folder_id = f.id WHERE ?1 IS NULL OR f.kind = ?1\n"
          "                 GROUP BY f.id ORDER BY f.name COLLATE NOCASE",
          std::optional<std::string_view>());
      if (!all) return std::unexpected(all.error());
      folder_rows_ = {.valid = true, .stamp = *stamp, .rows = std::move(*all)};
    }
    std::vector<FolderInfo> out;
    for (const auto& folder : folder_rows_.rows)
      if (!kind || folder.kind == *kind) out.push_back(folder);
    return out;
  }));
  if (rows)
    for (auto& folder : *rows) folder.missing = is_missing_directory(folder.path);
  return rows;
}

std::expected<std::vector<FolderInfo>, std::string> Db::folder_rows(std::string_view kind) {
  return text_result(with([&](Connection& c) -> Result<std::vector<FolderInfo>> {
    return query_readable<FolderInfo>(
        c, "folder", "SELECT id, path, kind, name, 0 FROM folder WHERE kind = ?1 ORDER BY name COLLATE NOCASE", kind);
  }));
}

std::expected<void, std::string> Db::delete_folder(std::int64_t folder_id) {
  require_queue("removing a folder");
  return text_result(with([&](Connection& c) -> Result<void> {
    if (auto r = execute_sql(c, "DELETE FROM font WHERE folder_id = ?1", folder_id); !r)
      return std::unexpected(r.error());
    if (auto r = execute_sql(c, "DELETE FROM folder WHERE id = ?1 AND kind IN ('user', 'shared')", folder_id); !r)
      return std::unexpected(r.error());
    return {};
  }));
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

}  // namespace glyphbarn_lib::db
