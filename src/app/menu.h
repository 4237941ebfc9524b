#pragma once
// The application menu: the program's items inserted into the shell's standard menu bar. A
// chosen item is only forwarded to the page as the event "menu" with the item's id.
#include <expected>
#include <string>

#include "platform/shell/menu.h"

namespace glyphbarn_lib {

class AppHandle;

// The standard menu bar with the program's items (about, check-updates, settings in the
// application submenu; import ... health in File; welcome and shortcuts in Help).
std::expected<platform::MenuBar, std::string> build_menu(AppHandle& app);
// Inserts the program's items into `bar` (steps that need a submenu that is not one are skipped).
std::expected<void, std::string> add_program_items(platform::MenuBar& bar);

// Emits "menu" with the item id to every window; a failure to emit is dropped.
void emit_menu_event(AppHandle& app, const std::string& id);
void on_menu_event(AppHandle& app, const std::string& id);

}  // namespace glyphbarn_lib
