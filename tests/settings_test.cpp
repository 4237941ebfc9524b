// Settings: the file form, the lenient-but-whole loader, saving, and the launch-at-login entry.
#include "settings/settings.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "autoactivate/enabled_flag.h"
#include "platform/app_icons.h"
#include "platform/launch_at_login.h"
#include "support/files.h"
#include "support/test_app.h"
#include "util/json.h"

namespace fs = std::filesystem;
namespace settings = glyphbarn_lib::settings;
namespace platform = glyphbarn_lib::platform;
using settings::Settings;

namespace {

// Writes the text as raw bytes and creates any missing parent folders first, so a case can put a
// settings file into a fresh temporary home. The stream is closed at the end of the statement, so
// the bytes are on disk before the next load.
void write_all(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The path where load_settings reads and set_settings writes, under the temporary home's config
// folder; the tests compare the bytes and modes found here.
fs::path settings_file(const gbtest::TempHome& home) {
  return home.config() / "de.quillworkstudio.glyphbarn" / "settings.json";
}

// A scriptable launch-at-login service. fail_query makes is_enabled return an error. A non-empty
// fail_change makes enable and disable fail with that text and leaves enabled as it was.
struct FakeLogin : platform::LaunchAtLogin {
  bool enabled = false;
  bool fail_query = false;
  std::string fail_change;
  // Counts every enable and disable call, failed ones included, because the count goes up before
  // the failure check.
  int changes = 0;
  std::expected<bool, std::string> is_enabled() override {
    if (fail_query) return std::unexpected(std::string("no answer"));
    return enabled;
  }
  std::expected<void, std::string> enable() override { return change(true); }
  std::expected<void, std::string> disable() override { return change(false); }
  std::expected<void, std::string> change(bool on) {
    ++changes;
    if (!fail_change.empty()) return std::unexpected(fail_change);
    enabled = on;
    return {};
  }
};

// The exact bytes settings_file_text must give for the defaults: two-space indent, one key per
// line in this order, each list item on its own line, and no newline after the closing brace.
const char* const kDefaultFile =
    "{\n"
    "  \"autoActivate\": true,\n"
    "  \"autoUpdate\": true,\n"
    "  \"mcp\": false,\n"
    "  \"keepActiveOnQuit\": true,\n"
    "  \"foldersInPlace\": false,\n"
    "  \"webSources\": [\n"
    "    \"google\",\n"
    "    \"fontshare\",\n"
    "    \"fontsquirrel\"\n"
    "  ],\n"
    "  \"onboarded\": false,\n"
    "  \"launchAtLogin\": false\n"
    "}";

// Builds a default Settings and applies one edit, so each expected record in the table reads as
// its difference from the defaults.
Settings with(std::function<void(Settings&)> edit) {
  Settings s;
  edit(s);
  return s;
}

}  // namespace

TEST(SettingsFile, DefaultsByteForByte) {
  // Besides the full default text, an empty list must print as [] on the key's own line, not as an
  // opened and closed block.
  EXPECT_EQ(settings::settings_file_text(settings::default_settings()), kDefaultFile);
  Settings empty;
  empty.web_sources.clear();
  EXPECT_NE(settings::settings_file_text(empty).find("  \"webSources\": [],\n"), std::string::npos);
}

// The loader takes either an object or a positional array. Any fault in the whole document gives
// all defaults, not a partial record: "mcp as a number" also loses its valid autoUpdate false.
// Faults include duplicate keys, nulls, a byte-order mark, trailing text and invalid UTF-8
// anywhere. Unknown keys are skipped, and unknown source names are kept.
TEST(SettingsFile, LoadCases) {
  const Settings defaults;
  struct Case {
    const char* name;
    std::string text;
    Settings expected;
  } cases[] = {
      {"only mcp", R"({"mcp": true})", with([](Settings& s) { s.mcp = true; })},
      {"mcp as a number", R"({"mcp": 1, "autoUpdate": false})", defaults},
      {"mcp twice", R"({"mcp": true, "mcp": true})", defaults},
      {"unknown key skipped", R"({"theme": {"a": [1, null]}, "autoUpdate": false})",
       with([](Settings& s) { s.auto_update = false; })},
      {"key case matters", R"({"MCP": true})", defaults},
      {"null value", R"({"onboarded": null})", defaults},
      {"list with a number", R"({"webSources": ["google", 3]})", defaults},
      {"list as a text", R"({"webSources": "google"})", defaults},
      {"unknown source kept on load", R"({"webSources": ["other"]})",
       with([](Settings& s) { s.web_sources = {"other"}; })},
      {"surrounding white space", " \r\n\t{\"mcp\": true}\n\t ", with([](Settings& s) { s.mcp = true; })},
      {"byte-order mark", "\xEF\xBB\xBF{\"mcp\": true}", defaults},
      {"trailing text", R"({"mcp": true} x)", defaults},
      {"two values", R"({"mcp": true}{})", defaults},
      {"invalid UTF-8", "{\"mcp\": true, \"x\": \"\xFF\"}", defaults},
      {"invalid UTF-8 outside strings", "{\"mcp\": true}\xFF", defaults},
      {"not JSON", "mcp = true", defaults},
      {"empty file", "", defaults},
      {"a number", "42", defaults},
      {"a text", "\"settings\"", defaults},
      {"null", "null", defaults},
      {"array of 7", R"([false, false, true, false, true, ["fontshare"], true])", with([](Settings& s) {
         // Array positions follow the key order of the file form, from autoActivate first to
         // onboarded seventh; with no eighth element, launchAtLogin stays at its default.
         s.auto_activate = false;
         s.auto_update = false;
         s.mcp = true;
         s.keep_active_on_quit = false;
         s.folders_in_place = true;
         s.web_sources = {"fontshare"};
         s.onboarded = true;
       })},
      {"array of 8", R"([true, true, false, true, false, [], false, true])", with([](Settings& s) {
         // The eighth element fills launchAtLogin. Elements equal to the defaults need no edit, so
         // only the list and this flag differ.
         s.web_sources = {};
         s.launch_at_login = true;
       })},
      {"array of 9", R"([true, true, true, true, true, [], true, true, true])", defaults},
      {"array of 2", R"([false, false])", with([](Settings& s) {
         // A short array sets just its leading fields, here autoActivate and autoUpdate, while the
         // nine-element array above is rejected whole.
         s.auto_activate = false;
         s.auto_update = false;
       })},
  };
  gbtest::TempHome home;
  gbtest::TestApp app;
  // Before any file exists, the loader returns the defaults and no error.
  EXPECT_EQ(settings::load_settings(app), defaults) << "no file";
  for (const auto& c : cases) {
    // Every case overwrites the same path, so nothing carries over from one case to the next.
    write_all(settings_file(home), c.text);
    EXPECT_EQ(settings::load_settings(app), c.expected) << c.name;
  }
}

TEST(SettingsFile, ArgumentErrorsNameTheRecord) {
  using glyphbarn_lib::util::json::Json;
  // read_settings takes an already parsed value and reports why it was rejected, where
  // load_settings gave defaults for the same kinds of input.
  auto err = settings::read_settings(Json(3));
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error(), "invalid type: integer `3`, expected struct Settings");
  EXPECT_FALSE(settings::read_settings(Json::parse(R"({"mcp": 1})")).has_value());
  // Nine elements is one more than the record's eight fields, and the error names that count.
  EXPECT_EQ(settings::read_settings(Json::parse("[1,2,3,4,5,6,7,8,9]")).error(),
            "invalid length 9, expected fewer elements in array");
}

// set_settings cleans the list before saving. Here "other" and "Fontshare" are dropped, since
// names match with case, while the repeated "google" stays, giving {"google", "google"}. The file,
// the shared state and the auto-activate flag all take this cleaned record, even though "other"
// survives a load.
TEST(SetSettings, SavesCleanedRecordThenState) {
  gbtest::TempHome home;
  gbtest::TestApp app;
  auto login = std::make_shared<FakeLogin>();
  app.manage<platform::LaunchAtLogin>(login);
  app.manage(std::make_shared<settings::State>(Settings{}));
  auto flag = std::make_shared<glyphbarn_lib::autoactivate::EnabledFlag>(true);
  app.manage(flag);

  Settings requested;
  requested.auto_activate = false;
  requested.web_sources = {"google", "other", "google", "Fontshare"};
  ASSERT_TRUE(settings::set_settings(app, requested).has_value());
  EXPECT_EQ(login->changes, 0);  // launchAtLogin unchanged: the entry is not touched
  Settings saved = requested;
  saved.web_sources = {"google", "google"};
  EXPECT_EQ(gbtest::read_bytes(settings_file(home)), settings::settings_file_text(saved));
  EXPECT_EQ(settings::snapshot_settings(app), saved);
  // The flag started as true, and saving autoActivate false must switch it off.
  EXPECT_FALSE(flag->on.load());
  // Reading the file back gives the same cleaned record, so what is saved round-trips.
  EXPECT_EQ(settings::load_settings(app), saved);

  // An empty list is saved as such.
  saved.web_sources.clear();
  ASSERT_TRUE(settings::set_settings(app, saved).has_value());
  EXPECT_EQ(settings::snapshot_settings(app).web_sources, std::vector<std::string>{});
}

// A change of launchAtLogin goes to the login service first. If that fails, set_settings returns
// the service's text with a fixed prefix and writes neither the file nor the state.
TEST(SetSettings, LoginSwitchAndItsFailure) {
  gbtest::TempHome home;
  gbtest::TestApp app;
  auto login = std::make_shared<FakeLogin>();
  app.manage<platform::LaunchAtLogin>(login);
  app.manage(std::make_shared<settings::State>(Settings{}));

  Settings on;
  on.launch_at_login = true;
  ASSERT_TRUE(settings::set_settings(app, on).has_value());
  EXPECT_TRUE(login->enabled);
  EXPECT_EQ(login->changes, 1);

  login->fail_change = "permission denied";
  Settings off = on;
  off.launch_at_login = false;
  // mcp changes too, so the checks below show that not even the unrelated field is saved when the
  // login switch fails.
  off.mcp = true;
  auto r = settings::set_settings(app, off);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Couldn't change the login item: permission denied");
  EXPECT_EQ(settings::snapshot_settings(app), on);  // nothing saved
  EXPECT_EQ(settings::load_settings(app), on);

  // get_settings reports the entry, or false when it cannot be asked.
  login->enabled = false;
  // get_settings takes launchAtLogin from the service, not from the stored record, which still
  // holds true from the first save.
  EXPECT_NE(settings::get_settings(app).find("\"launchAtLogin\":false"), std::string::npos);
  login->enabled = true;
  // The text is compact JSON with no spaces, in the same key order as the file form.
  EXPECT_EQ(settings::get_settings(app),
            R"({"autoActivate":true,"autoUpdate":true,"mcp":false,"keepActiveOnQuit":true,)"
            R"("foldersInPlace":false,"webSources":["google","fontshare","fontsquirrel"],)"
            R"("onboarded":false,"launchAtLogin":true})");
  // A query that fails is reported as false, even though the stored record says true.
  login->fail_query = true;
  EXPECT_NE(settings::get_settings(app).find("\"launchAtLogin\":false"), std::string::npos);
}

// Made by the first save, the config folder and the file are the user's alone.
TEST(SetSettings, FirstSaveMakesAPrivateFolderAndFile) {
  gbtest::TempHome home;
  gbtest::TestApp app;
  app.manage<platform::LaunchAtLogin>(std::make_shared<FakeLogin>());
  app.manage(std::make_shared<settings::State>(Settings{}));
  // The folder must not exist beforehand; otherwise the mode check would measure a folder the test
  // made.
  ASSERT_FALSE(fs::exists(settings_file(home).parent_path()));
  ASSERT_TRUE(settings::set_settings(app, Settings{}).has_value());
  struct stat st {};
  ASSERT_EQ(stat(settings_file(home).parent_path().c_str(), &st), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits in the comparison, so the folder
  // must be exactly owner-only.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(settings_file(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(SetSettings, WriteReplacesTheFileKeepingItsModeAndFailsCleanly) {
  gbtest::TempHome home;
  gbtest::TestApp app;
  app.manage<platform::LaunchAtLogin>(std::make_shared<FakeLogin>());
  app.manage(std::make_shared<settings::State>(Settings{}));
  write_all(settings_file(home), "{}");
  // A mode the user set earlier must survive the save; together with the entry count below, this
  // shows the file is replaced without leaving a second entry in the folder.
  ASSERT_EQ(chmod(settings_file(home).c_str(), 0640), 0);
  Settings s;
  s.onboarded = true;
  ASSERT_TRUE(settings::set_settings(app, s).has_value());
  struct stat st {};
  ASSERT_EQ(stat(settings_file(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Makes sure the folder is not empty before the entries are counted.
  EXPECT_EQ(fs::directory_iterator(settings_file(home).parent_path()) == fs::directory_iterator(), false);
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(settings_file(home).parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind

  // The configuration folder is a file: the error's text, the record unchanged.
  fs::remove_all(settings_file(home).parent_path());
  // A regular file where the config folder should be makes the write fail with an OS error text.
  // The snapshot still equals s, the last save that succeeded.
  write_all(settings_file(home).parent_path(), "not a folder");
  Settings t;
  t.mcp = true;
  auto r = settings::set_settings(app, t);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("(os error"), std::string::npos) << r.error();
  EXPECT_EQ(settings::snapshot_settings(app), s);
}

// The path is wrapped in double quotes. Inside, dollar, backquote, quote and backslash get a
// backslash, which the key-file string escaping then doubles, and % becomes %% so it is not read
// as a field code. "$HOME%u" becomes \\$HOME%%u, and non-ASCII UTF-8 passes unchanged.
TEST(LaunchAtLogin, ExecValueEscaping) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/glyphbarn", "\"/usr/bin/glyphbarn\""},
      {"/opt/My Apps/$HOME%u/glyphbarn", "\"/opt/My Apps/\\\\$HOME%%u/glyphbarn\""},
      {"/a\"b`c\\d", "\"/a\\\\\"b\\\\`c\\\\\\\\d\""},
      {"/ünï/cödé", "\"/ünï/cödé\""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::desktop_exec_value(c.path).value(), c.exec) << c.path;
  // A newline, a tab, DEL or a byte that is not valid UTF-8 cannot be written into the value, so
  // no value is returned.
  for (const char* bad : {"/a\nb", "/a\tb", "/a\x7f", "/a\xff"})
    EXPECT_FALSE(platform::desktop_exec_value(bad).has_value()) << bad;
}

TEST(LaunchAtLogin, AutostartFileBytesAndDesktopEntryParseBack) {
  gbtest::TempDir dir;
  // The executable path holds a space, a dollar, a percent sign, a quote, a backquote and a
  // trailing backslash, which covers each character the escaping treats specially.
  std::string exe = (dir.path() / "My Apps" / "$HOME 100%" / "glyph\"bar`n\\").string();
  platform::AutostartEntry entry(dir.path() / "autostart" / "Glyphbarn.desktop", exe);
  // With no file yet, is_enabled answers false, not an error.
  EXPECT_FALSE(entry.is_enabled().value());
  ASSERT_TRUE(entry.enable().has_value());
  // Without a data folder, the entry is exactly these four lines, with no Icon key.
  EXPECT_EQ(gbtest::read_bytes(entry.file()), "[Desktop Entry]\nType=Application\nName=Glyphbarn\nExec=\"" +
                                                  dir.path().string() +
                                                  "/My Apps/\\\\$HOME 100%%/glyph\\\\\"bar\\\\`n\\\\\\\\\"\n");
  EXPECT_TRUE(entry.is_enabled().value());

  // GLib's reader: the string value, then the Exec field codes and the quoting.
  GKeyFile* kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, entry.file().c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* type = g_key_file_get_string(kf, "Desktop Entry", "Type", nullptr);
  gchar* name = g_key_file_get_string(kf, "Desktop Entry", "Name", nullptr);
  gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
  ASSERT_NE(exec, nullptr);
  EXPECT_STREQ(type, "Application");
  EXPECT_STREQ(name, "Glyphbarn");
  std::string command;
  // GLib's reader has already undone the string-level backslash escapes. Turning each %% back into
  // % is the only field-code step needed, since the value holds no other field codes.
  for (const char* p = exec; *p; ++p) {
    command += *p;
    if (p[0] == '%' && p[1] == '%') ++p;
  }
  gint argc = 0;
  gchar** argv = nullptr;
  // Shell-style parsing removes the quotes and the remaining backslashes. A single argument equal
  // to exe shows that the two escaping layers invert exactly.
  ASSERT_TRUE(g_shell_parse_argv(command.c_str(), &argc, &argv, nullptr));
  ASSERT_EQ(argc, 1);
  EXPECT_EQ(std::string(argv[0]), exe);
  g_strfreev(argv);
  g_free(type);
  g_free(name);
  g_free(exec);
  g_key_file_free(kf);

  // disable deletes the file, and a second disable on the missing file still succeeds.
  ASSERT_TRUE(entry.disable().has_value());
  EXPECT_FALSE(fs::exists(entry.file()));
  EXPECT_FALSE(entry.is_enabled().value());
  EXPECT_TRUE(entry.disable().has_value());  // already off
}

// The embedded icons are the files of icons/, each a PNG of its stated size.
TEST(LaunchAtLogin, EmbeddedIconsAreTheSourceFiles) {
  // There are three embedded icons, and each must be byte-identical to its file under icons/ in
  // the source tree.
  ASSERT_EQ(platform::app_icons().size(), 3u);
  for (const auto& icon : platform::app_icons()) {
    const std::string png = platform::app_icon_png(icon.file);
    EXPECT_EQ(png, gbtest::read_bytes(fs::path(GB_SOURCE_DIR) / "icons" / icon.file)) << icon.file;
    // 24 bytes covers the 8-byte signature, the first chunk's length and type, and the 8 bytes of
    // width and height read below.
    ASSERT_GE(png.size(), 24u) << icon.file;
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << icon.file;
    // Reads a big-endian 32-bit integer, PNG's byte order, from the four bytes at the given
    // offset.
    auto be32 = [&](std::size_t at) {
      return std::uint32_t(static_cast<unsigned char>(png[at])) << 24 |
             std::uint32_t(static_cast<unsigned char>(png[at + 1])) << 16 |
             std::uint32_t(static_cast<unsigned char>(png[at + 2])) << 8 | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), std::uint32_t(icon.size)) << icon.file;  // the header's width and height
    EXPECT_EQ(be32(20), std::uint32_t(icon.size)) << icon.file;
  }
  // A name that is not among the embedded icons gives an empty string, not an error.
  EXPECT_EQ(platform::app_icon_png("icon.icns"), "");
}

// With a data folder, the login entry names the icon by the absolute path of a copy kept there:
// the largest embedded icon, put back when it was changed. A copy that cannot be written leaves
// Icon= out, not the entry.
TEST(LaunchAtLogin, EntryNamesTheIconKeptInTheDataFolder) {
  gbtest::TempDir dir;
  const fs::path data = dir.path() / "data";
  // The third argument is the data folder. The earlier test, made without one, wrote no Icon key.
  platform::AutostartEntry entry(dir.path() / "autostart" / "Glyphbarn.desktop", "/usr/bin/glyphbarn", data);
  const fs::path kept = data / "icons" / "glyphbarn.png";
  const std::string largest = gbtest::read_bytes(fs::path(GB_SOURCE_DIR) / "icons" / "128x128@2x.png");
  // Reads the Icon value back through GLib and gives an empty string when the file or the key is
  // missing.
  auto icon_value = [&]() -> std::string {
    GKeyFile* kf = g_key_file_new();
    std::string out;
    if (g_key_file_load_from_file(kf, entry.file().c_str(), G_KEY_FILE_NONE, nullptr)) {
      if (gchar* icon = g_key_file_get_string(kf, "Desktop Entry", "Icon", nullptr)) {
        out = icon;
        g_free(icon);
      }
    }
    g_key_file_free(kf);
    return out;
  };

  ASSERT_TRUE(entry.enable().has_value());
  EXPECT_EQ(icon_value(), kept.string());
  EXPECT_EQ(gbtest::read_bytes(kept), largest);
  EXPECT_TRUE(entry.is_enabled().value());

  // The kept copy is overwritten with other bytes, and the next enable must restore the largest
  // icon.
  write_all(kept, "not a picture");
  ASSERT_TRUE(entry.enable().has_value());
  EXPECT_EQ(gbtest::read_bytes(kept), largest);

  fs::remove_all(data);
  // A file where the data folder should be makes the copy impossible. enable still succeeds and
  // writes the entry byte for byte as if there were no data folder.
  write_all(data, "a file where the folder goes");
  ASSERT_TRUE(entry.enable().has_value());
  EXPECT_EQ(icon_value(), "");
  EXPECT_EQ(gbtest::read_bytes(entry.file()),
            "[Desktop Entry]\nType=Application\nName=Glyphbarn\nExec=\"/usr/bin/glyphbarn\"\n");
}

TEST(LaunchAtLogin, IsEnabledHonoursTheSessionSwitches) {
  gbtest::TempDir dir;
  // An existing entry counts as enabled unless Hidden or X-GNOME-Autostart-enabled turns it off;
  // setting either explicitly to true behaves like leaving it out.
  platform::AutostartEntry entry(dir.path() / "Glyphbarn.desktop", "/usr/bin/glyphbarn");
  struct Case {
    const char* extra;
    bool enabled;
  } cases[] = {
      {"", true},
      {"Hidden=true\n", false},
      {"Hidden=false\n", true},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"X-GNOME-Autostart-enabled=true\n", true},
  };
  for (const auto& c : cases) {
    // Exec is written bare here, which shows that is_enabled does not check the command.
    write_all(entry.file(),
              std::string("[Desktop Entry]\nType=Application\nName=Glyphbarn\nExec=glyphbarn\n") + c.extra);
    EXPECT_EQ(entry.is_enabled().value(), c.enabled) << c.extra;
  }
}

TEST(LaunchAtLogin, ControlCharacterInThePathFailsEnable) {
  gbtest::TempDir dir;
  // The newline in the executable path is rejected before anything is written, so no file appears.
  platform::AutostartEntry entry(dir.path() / "autostart" / "Glyphbarn.desktop", "/opt/a\nb/glyphbarn");
  auto r = entry.enable();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "the executable path holds a control character");
  EXPECT_FALSE(fs::exists(entry.file()));
}
