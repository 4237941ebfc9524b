/*
 * Builds the application menu from the platform's standard menu bar plus this program's items, and
 * forwards each chosen item to the page. build_menu creates the standard bar and hands it to
 * add_program_items, which places groups of items through insert_items; on_menu_event logs the
 * chosen id and passes it to emit_menu_event.
 */
#include "app/menu.h"

#include "core/app_config.h"
#include "core/app_handle.h"
#include "util/json.h"
#include "util/log.h"

namespace glyphbarn_lib {

namespace {

// One row of a group that insert_items places; a row whose id is null becomes a separator, and its
// label and accelerator are then ignored.
struct Item {
  const char* id;  // nullptr: a separator
  const char* label;
  const char* accelerator;  // nullptr: none
};

// Places the rows at consecutive positions from `first`, so they keep their order: first = 1 with
// three rows puts them at 1, 2 and 3, after whatever is at 0. The first failure returns at once,
// and rows already inserted stay in the submenu.
std::expected<void, std::string> insert_items(platform::MenuEntry& submenu, std::size_t first,
                                              std::initializer_list<Item> items) {
  std::size_t at = first;
  for (const auto& item : items) {
    platform::MenuEntry entry;
    if (item.id == nullptr) {
      entry = platform::menu_separator();
    } else {
      auto made = platform::menu_item(item.id, item.label,
                                      item.accelerator ? std::optional<std::string>(item.accelerator) : std::nullopt);
      if (!made) return std::unexpected(made.error());
      entry = std::move(*made);
    }
    if (auto r = platform::menu_insert(submenu, at++, std::move(entry)); !r) return r;
  }
  return {};
}

}  // namespace

std::expected<void, std::string> add_program_items(platform::MenuBar& bar) {
  auto& top = bar.items;
  // An empty bar gets nothing; front() and back() below would be undefined on it.
  if (top.empty()) return {};
  if (top.front().is_submenu()) {
    auto r = insert_items(top.front(), 1,
                          {{"check-updates", "Check for Updates\u2026", nullptr},
                           {"settings", "Settings\u2026", "CmdOrCtrl+,"},
                           {nullptr, nullptr, nullptr}});
    if (!r) return r;
  }
  // The second top-level entry gets its group at position 0, ahead of its standard items.
  if (top.size() >= 2 && top[1].is_submenu()) {
    auto r = insert_items(top[1], 0,
                          {{"import", "Add Fonts\u2026", "CmdOrCtrl+O"},
                           {"add-folder", "Add Folder\u2026", "CmdOrCtrl+Shift+O"},
                           {"smart-filter", "New Smart Filter\u2026", "CmdOrCtrl+Alt+N"},
                           {"check-docs", "Check Document Fonts\u2026", "CmdOrCtrl+Shift+M"},
                           {"health", "Library Health\u2026", nullptr},
                           {nullptr, nullptr, nullptr}});
    if (!r) return r;
  }
  // The last entry gets its two items at its end; with a single top-level submenu this is also the
  // front one, which then receives both groups.
  if (top.back().is_submenu()) {
    auto welcome = platform::menu_item("welcome", "Welcome Guide", std::nullopt);
    if (!welcome) return std::unexpected(welcome.error());
    if (auto r = platform::menu_append(top.back(), std::move(*welcome)); !r) return r;
    auto shortcuts = platform::menu_item("shortcuts", "Keyboard Shortcuts", std::string("CmdOrCtrl+/"));
    if (!shortcuts) return std::unexpected(shortcuts.error());
    if (auto r = platform::menu_append(top.back(), std::move(*shortcuts)); !r) return r;
  }
  return {};
}

std::expected<platform::MenuBar, std::string> build_menu(AppHandle&) {
  auto bar = platform::standard_menu_bar(app_config().product_name);
  if (auto r = add_program_items(bar); !r) return std::unexpected(r.error());
  return bar;
}

void emit_menu_event(AppHandle& app, const std::string& id) { (void)app.emit("menu", util::json::Json(id)); }

void on_menu_event(AppHandle& app, const std::string& id) {
  log::get()->info("menu event: {}", id);
  emit_menu_event(app, id);
}

}  // namespace glyphbarn_lib
