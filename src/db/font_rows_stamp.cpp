#include "db/font_rows_stamp.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace glyphbarn_lib::db {
namespace {

struct Counter {
  std::atomic<std::uint64_t> writes{0};
  std::uint64_t connection = 0;  // changed only under the connection's mutex
};

std::mutex registry_mutex;
std::unordered_map<sqlite3*, std::unique_ptr<Counter>> counters;  // by connection, never removed
std::atomic<std::uint64_t> next_connection{1};

// SQLite's update hook: called for every row a statement of the connection writes.
void count_write(void* counter, int, const char*, const char* table, sqlite3_int64) {
  if (std::strcmp(table, "font") == 0) static_cast<Counter*>(counter)->writes.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

Result<FontRowsStamp> font_rows_stamp(Connection& connection) {
  sqlite3* raw = connection.raw();
  Counter* counter = nullptr;
  {
    std::lock_guard lock(registry_mutex);
    auto& slot = counters[raw];
    if (!slot) slot = std::make_unique<Counter>();
    counter = slot.get();
  }
  // The hook's earlier argument tells a connection counted since an earlier call from one that
  // is not (a new connection at a freed one's address, or a hook set by someone else meanwhile):
  // that one starts a new count.
  if (sqlite3_update_hook(raw, count_write, counter) != counter) {
    counter->connection = next_connection.fetch_add(1);
    counter->writes.store(0);
  }
  auto version = connection.query_i64("PRAGMA data_version");
  if (!version) return std::unexpected(version.error());
  return FontRowsStamp{.connection = counter->connection, .writes = counter->writes.load(), .others = *version};
}

}  // namespace glyphbarn_lib::db
