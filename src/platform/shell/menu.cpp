/*
 * Builds the menu bar as plain MenuEntry data and checks what the program adds to it.
 * standard_menu_bar lays out the fixed submenus, with their items flagged as standard for the
 * shell to carry out. menu_item checks a program item and its accelerator through gtk_accelerator;
 * menu_insert and menu_append then place it, and they accept only submenus as the target.
 * gtk_accelerator turns the "CmdOrCtrl+..." notation into a GTK accelerator string and fails on
 * any modifier or key it does not know.
 */
#include "platform/shell/menu.h"

#include <cctype>
#include <map>

namespace glyphbarn_lib::platform {
namespace {

// Marks the entry as standard so the shell carries it out itself; the accelerator stays in the
// "CmdOrCtrl+..." notation and is not checked here.
MenuEntry standard_item(std::string id, std::string label, std::string accelerator = {}) {
  MenuEntry e;
  e.id = std::move(id);
  e.label = std::move(label);
  e.accelerator = std::move(accelerator);
  e.standard = true;
  return e;
}

MenuEntry submenu(std::string label, std::vector<MenuEntry> children) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Submenu;
  e.label = std::move(label);
  e.children = std::move(children);
  return e;
}

// Lowercases byte by byte through unsigned char, so bytes above 127 never reach std::tolower as
// negative values; those bytes stay as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The product name labels the application submenu and both its About and Quit items, so "Notes"
// gives "About Notes" and "Quit Notes".
MenuBar standard_menu_bar(std::string_view product_name) {
  const std::string name(product_name);
  MenuBar bar;
  // No "Hide": a Linux window can only be minimised, which Window → Minimize already does.
  bar.items.push_back(submenu(name, {
                                        standard_item("about", "About " + name),
                                        menu_separator(),
                                        standard_item("quit", "Quit " + name, "CmdOrCtrl+Q"),
                                    }));
  bar.items.push_back(submenu("File", {standard_item("close-window", "Close Window", "CmdOrCtrl+W")}));
  bar.items.push_back(submenu("Edit", {
                                          standard_item("undo", "Undo", "CmdOrCtrl+Z"),
                                          standard_item("redo", "Redo", "CmdOrCtrl+Shift+Z"),
                                          menu_separator(),
                                          standard_item("cut", "Cut", "CmdOrCtrl+X"),
                                          standard_item("copy", "Copy", "CmdOrCtrl+C"),
                                          standard_item("paste", "Paste", "CmdOrCtrl+V"),
                                          standard_item("select-all", "Select All", "CmdOrCtrl+A"),
                                      }));
  bar.items.push_back(submenu("View", {standard_item("fullscreen", "Toggle Full Screen", "F11")}));
  bar.items.push_back(submenu("Window", {
                                            standard_item("minimize", "Minimize", "CmdOrCtrl+M"),
                                            standard_item("zoom", "Maximize"),
                                        }));
  // Help is added with no children.
  bar.items.push_back(submenu("Help", {}));
  return bar;
}

MenuEntry menu_separator() {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Separator;
  return e;
}

std::expected<MenuEntry, std::string> menu_item(std::string id, std::string label,
                                                std::optional<std::string> accelerator) {
  // The id is what the menu-event handler receives, so it may not be empty; an empty label is
  // accepted.
  if (id.empty()) return std::unexpected("a menu item needs an id");
  MenuEntry e;
  e.id = std::move(id);
  e.label = std::move(label);
  if (accelerator && !accelerator->empty()) {
    auto parsed = gtk_accelerator(*accelerator);
    if (!parsed) return std::unexpected(parsed.error());
    // The accelerator is stored in the form it was given, not as the converted GTK string; the
    // conversion above only checks it.
    e.accelerator = *accelerator;
  }
  return e;
}

std::expected<void, std::string> menu_insert(MenuEntry& sub, std::size_t index, MenuEntry entry) {
  if (!sub.is_submenu()) return std::unexpected("not a submenu");
  // An index equal to the child count appends: with 3 children, index 3 is accepted and index 4 is
  // an error.
  if (index > sub.children.size())
    return std::unexpected("menu position " + std::to_string(index) + " is past the end");
  sub.children.insert(sub.children.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
  return {};
}

std::expected<void, std::string> menu_append(MenuEntry& sub, MenuEntry entry) {
  return menu_insert(sub, sub.children.size(), std::move(entry));
}

// Example: "CmdOrCtrl+Shift+O" splits at each "+"; "CmdOrCtrl" adds "<Primary>", "Shift" adds
// "<Shift>", and the last part "O" is lowercased to "o", giving "<Primary><Shift>o". Modifier and
// key names are matched without regard to case.
std::expected<std::string, std::string> gtk_accelerator(std::string_view accelerator) {
  // Punctuation and named keys, matched after lowercasing, mapped to GTK key names; letters,
  // digits and F-keys are handled below instead.
  static const std::map<std::string, std::string, std::less<>> kKeys = {
      {",", "comma"},
      {".", "period"},
      {"/", "slash"},
      {";", "semicolon"},
      {"'", "apostrophe"},
      {"[", "bracketleft"},
      {"]", "bracketright"},
      {"\\", "backslash"},
      {"-", "minus"},
      {"=", "equal"},
      {"`", "grave"},
      {"+", "plus"},
      {"space", "space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
  };
  std::string mods, key;
  std::size_t start = 0;
  // Each pass takes the text up to the next "+". Every part before the last "+" must be a
  // modifier, and the part after it is the key, which ends the loop.
  while (start <= accelerator.size()) {
    std::size_t plus = accelerator.find('+', start);
    // A "+" right at the end is the key itself ("CmdOrCtrl++").
    if (plus == start && plus + 1 == accelerator.size()) plus = std::string_view::npos;
    std::string_view part =
        accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const bool last = plus == std::string_view::npos;
    // Rejects an empty accelerator, a trailing "+" such as "Ctrl+", and a doubled "+" in the
    // middle such as "Ctrl++X". In that last case the second "+" sits at start but is not the
    // final character.
    if (part.empty()) return std::unexpected("invalid accelerator \"" + std::string(accelerator) + "\"");
    if (!last) {
      auto m = lower_ascii(part);
      // CmdOrCtrl, Command, Ctrl and Super all become <Primary>. A repeated modifier is appended
      // again, so "Shift+Shift+A" gives "<Shift><Shift>a".
      if (m == "cmdorctrl" || m == "commandorcontrol" || m == "cmd" || m == "command" || m == "ctrl" ||
          m == "control" || m == "super")
        mods += "<Primary>";
      else if (m == "shift")
        mods += "<Shift>";
      else if (m == "alt" || m == "option")
        mods += "<Alt>";
      else
        return std::unexpected("unknown modifier \"" + std::string(part) + "\" in accelerator");
      start = plus + 1;
      continue;
    }
    auto k = lower_ascii(part);
    if (auto it = kKeys.find(k); it != kKeys.end())
      key = it->second;
    else if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0])))
      key = k;
    else if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
             k.find_first_not_of("0123456789", 1) == std::string::npos && std::stoi(k.substr(1)) >= 1 &&
             std::stoi(k.substr(1)) <= 24)
      key = "F" + k.substr(1);
    else
      return std::unexpected("unknown key \"" + std::string(part) + "\" in accelerator");
    break;
  }
  if (key.empty()) return std::unexpected("invalid accelerator \"" + std::string(accelerator) + "\"");
  return mods + key;
}

}  // namespace glyphbarn_lib::platform
