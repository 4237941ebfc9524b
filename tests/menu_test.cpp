// The application menu as a model: the program's items in the standard menu bar, and the
// events a chosen item sends to the page.
#include <gtest/gtest.h>

#include <set>

#include "app/menu.h"
#include "support/test_app.h"

using namespace glyphbarn_lib;
using platform::MenuEntry;

namespace {

// Renders a separator as "-" and any other entry as its id, with the accelerator in brackets when
// it has one. For example, id "settings" with "CmdOrCtrl+," gives "settings [CmdOrCtrl+,]". Labels
// are left out, so the comparisons below check only ids and keys.
std::string describe(const MenuEntry& e) {
  if (e.kind == MenuEntry::Kind::Separator) return "-";
  return e.id + (e.accelerator.empty() ? "" : " [" + e.accelerator + "]");
}

// Lists only the direct children of one submenu, in order; deeper levels are not visited.
std::vector<std::string> describe_all(const MenuEntry& submenu) {
  std::vector<std::string> out;
  for (const auto& e : submenu.children) out.push_back(describe(e));
  return out;
}

}  // namespace

TEST(Menu, ProgramItemsInTheStandardBar) {
  gbtest::TestApp app;
  auto bar = build_menu(app);
  ASSERT_TRUE(bar) << bar.error();
  ASSERT_GE(bar->items.size(), 3u);
  auto app_menu = describe_all(bar->items.front());
  // The standard bar is the baseline that the program items are merged into, and only its first
  // menu is compared here.
  auto standard_app = describe_all(platform::standard_menu_bar("X").items.front());
  ASSERT_GE(app_menu.size(), 5u);
  // Only the About entry is compared with the standard menu; the name passed to standard_menu_bar
  // does not take part in this check.
  EXPECT_EQ(app_menu[0], standard_app[0]);  // the About item stays first
  EXPECT_EQ(app_menu[1], "check-updates");
  EXPECT_EQ(app_menu[2], "settings [CmdOrCtrl+,]");
  EXPECT_EQ(app_menu[3], "-");
  // After the three program items and their separator, the rest must equal the standard app menu
  // without its About entry. For example, a standard menu of 4 entries must give an app menu of 7
  // entries.
  EXPECT_EQ(std::vector<std::string>(app_menu.begin() + 4, app_menu.end()),
            std::vector<std::string>(standard_app.begin() + 1, standard_app.end()));

  auto file = describe_all(bar->items[1]);
  auto standard_file = describe_all(platform::standard_menu_bar("X").items[1]);
  std::vector<std::string> want = {"import [CmdOrCtrl+O]",
                                   "add-folder [CmdOrCtrl+Shift+O]",
                                   "smart-filter [CmdOrCtrl+Alt+N]",
                                   "check-docs [CmdOrCtrl+Shift+M]",
                                   "health",
                                   "-"};
  // The program's File items and a separator come first, then every standard File entry in its own
  // order.
  want.insert(want.end(), standard_file.begin(), standard_file.end());
  EXPECT_EQ(file, want);
  EXPECT_EQ(bar->items[1].label, "File");

  auto help = describe_all(bar->items.back());
  ASSERT_GE(help.size(), 2u);
  // Only the last two Help entries are pinned; anything before them may change.
  EXPECT_EQ(help[help.size() - 2], "welcome");
  EXPECT_EQ(help.back(), "shortcuts [CmdOrCtrl+/]");

  // Labels with the single ellipsis character.
  EXPECT_EQ(bar->items.front().children[2].label, "Settings\u2026");
  // The item with id "import" shows the label "Add Fonts…".
  EXPECT_EQ(bar->items[1].children[0].label, "Add Fonts\u2026");
  EXPECT_EQ(bar->items.back().children.back().label, "Keyboard Shortcuts");
}

TEST(Menu, LinuxWordsInTheStandardItems) {
  gbtest::TestApp app;
  auto bar = build_menu(app).value();
  auto labels = [](const MenuEntry& submenu) {
    std::vector<std::string> out;
    // Only entries of kind Item are kept, as the label plus a space and the accelerator, so
    // separators drop out.
    for (const auto& e : submenu.children)
      if (e.kind == MenuEntry::Kind::Item) out.push_back(e.label + (e.accelerator.empty() ? "" : " " + e.accelerator));
    return out;
  };
  // A Linux window can only be minimised: no "Hide Glyphbarn" beside Window → Minimize.
  EXPECT_EQ(labels(bar.items.front()),
            (std::vector<std::string>{"About Glyphbarn", "Check for Updates\u2026", "Settings\u2026 CmdOrCtrl+,",
                                      "Quit Glyphbarn CmdOrCtrl+Q"}));
  // Window is taken as the menu just before the last one, which is Help.
  const auto& window = bar.items[bar.items.size() - 2];
  EXPECT_EQ(window.label, "Window");
  EXPECT_EQ(labels(window), (std::vector<std::string>{"Minimize CmdOrCtrl+M", "Maximize"}));
}

TEST(Menu, NoItemBindsAKeyThePageHandles) {
  gbtest::TestApp app;
  auto bar = build_menu(app).value();
  // These are keys the page acts on itself; no menu item outside the exemptions below may carry
  // one of them.
  const std::set<std::string> page_keys = {"CmdOrCtrl+A", "CmdOrCtrl+F", "CmdOrCtrl+I", "CmdOrCtrl+1", "CmdOrCtrl+2",
                                           "CmdOrCtrl+/", "CmdOrCtrl+,", "Backspace",   "Delete"};
  const std::set<std::string> forwarded = {"settings", "shortcuts"};  // the page's own menu items
  for (const auto& top : bar.items)
    for (const auto& e : top.children) {
      // Settings (CmdOrCtrl+,) and shortcuts (CmdOrCtrl+/) are in page_keys but are exempt because
      // they forward the page's own actions. Select-all is exempt too. Only direct children of
      // each top-level menu are checked.
      if (e.kind != MenuEntry::Kind::Item || forwarded.contains(e.id) || e.id == "select-all") continue;
      EXPECT_FALSE(page_keys.contains(e.accelerator)) << e.id << " " << e.accelerator;
    }
}

TEST(Menu, SkipsTopLevelItemsThatAreNoSubmenus) {
  platform::MenuBar bar;
  // An empty bar is accepted and stays empty.
  EXPECT_TRUE(add_program_items(bar));  // nothing at all
  MenuEntry plain;
  plain.id = "plain";
  bar.items = {plain};
  ASSERT_TRUE(add_program_items(bar));
  // A top-level entry with no submenu gets no program items, and the call still succeeds.
  EXPECT_TRUE(bar.items[0].children.empty());
}

TEST(Menu, EventsForwardTheItemId) {
  gbtest::TestApp app;
  for (const char* id : {"settings", "shortcuts", "anything-else"}) on_menu_event(app, id);
  // Events are read only after drain(). Each id, known or not, becomes the payload of one "menu"
  // event, in call order.
  app.drain();
  auto events = app.events_named("menu");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload, "settings");
  EXPECT_EQ(events[1].payload, "shortcuts");
  EXPECT_EQ(events[2].payload, "anything-else");
}
