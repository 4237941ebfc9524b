#pragma once
// The menu bar as data: the shell's standard menu bar (application submenu named after the
// product, then File, Edit, View, Window, Help) into which the program inserts its own items.
// The shell renders it as a GMenu model; choosing a program item calls the menu-event handler
// with the item's id, while the standard items (quit, copy, minimise, ...) are carried out by
// the shell itself.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphbarn_lib::platform {

struct MenuEntry {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;                   // items: reported to the menu-event handler
  std::string label;                // items and submenus
  std::string accelerator;          // items: "CmdOrCtrl+Shift+O" form; empty for none
  bool standard = false;            // items carried out by the shell ("quit", "copy", ...)
  std::vector<MenuEntry> children;  // submenus

  bool is_submenu() const { return kind == Kind::Submenu; }
};

struct MenuBar {
  std::vector<MenuEntry> items;  // top-level submenus
};

// The standard menu bar with the product's name on the application submenu.
MenuBar standard_menu_bar(std::string_view product_name);

// An enabled text item; an accelerator that cannot be parsed is an error.
std::expected<MenuEntry, std::string> menu_item(std::string id, std::string label,
                                                std::optional<std::string> accelerator);
MenuEntry menu_separator();

// Inserts into / appends to a submenu; an index past the end is an error.
std::expected<void, std::string> menu_insert(MenuEntry& submenu, std::size_t index, MenuEntry entry);
std::expected<void, std::string> menu_append(MenuEntry& submenu, MenuEntry entry);

// "CmdOrCtrl+Shift+O" -> "<Primary><Shift>o"; "CmdOrCtrl+," -> "<Primary>comma".
std::expected<std::string, std::string> gtk_accelerator(std::string_view accelerator);

}  // namespace glyphbarn_lib::platform
