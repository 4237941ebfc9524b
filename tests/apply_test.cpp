// Apply Font: the scripts handed to the design applications, their escaping (checked by
// running the generated JavaScript), and the command's answers with a fake `osascript`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "apply/apply_font.h"
#include "support/files.h"
#include "support/library_app.h"
#include "support/library_rows.h"
#include "support/writer_queue.h"
#include "util/json.h"
#include "util/process.h"
#include "util/text.h"
#include "util/unicode.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;
using util::json::Json;

namespace {

// Puts a folder first on PATH for the test's lifetime; with `fake`, the folder holds an
// `osascript` that records its arguments (NUL-separated) and answers as configured.
class FakePath {
 public:
  // `canonical` resolves symbolic links in the temp path. The script records its arguments next to
  // itself (via `dirname $0`), then prints `out`, writes `err` to stderr, and exits with `status`,
  // all read from files that `answer` rewrites between calls.
  explicit FakePath(bool fake = true) {
    dir_ = fs::canonical(tmp_.path());
    if (fake) {
      const auto tool = dir_ / "osascript";
      gbtest::write_bytes(
          tool,
          "#!/bin/sh\nd=$(dirname \"$0\")\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/argv\"\n"
          "cat \"$d/out\"; cat \"$d/err\" >&2; exit $(cat \"$d/status\")\n");
      fs::permissions(tool, fs::perms::owner_all);
      // Default answer: exit 0 with "ok".
      answer(0, "ok\n", "");
    }
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    ::setenv("PATH", (fake ? dir_.string() + ":" + old_ : dir_.string()).c_str(), 1);
  }
  // An unset PATH comes back as an empty one.
  ~FakePath() { ::setenv("PATH", old_.c_str(), 1); }

  void answer(int status, const std::string& out, const std::string& err) {
    gbtest::write_bytes(dir_ / "status", std::to_string(status));
    gbtest::write_bytes(dir_ / "out", out);
    gbtest::write_bytes(dir_ / "err", err);
  }
  // The arguments of the last run, or empty when there was none.
  std::vector<std::string> argv() {
    std::vector<std::string> args;
    // The file is removed after reading, so the next call reports only a run made after it.
    if (!fs::exists(dir_ / "argv")) return args;
    std::string all = gbtest::read_bytes(dir_ / "argv"), cur;
    // `printf` ends every argument with a NUL, so the last one is pushed as well and `cur` is
    // empty at the end.
    for (char c : all) {
      if (c == '\0') {
        args.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    fs::remove(dir_ / "argv");
    return args;
  }

 private:
  gbtest::TempDir tmp_;
  fs::path dir_;
  std::string old_;
};

std::int64_t add_face(gbtest::LibraryApp& lib, const std::string& family, const std::string& style,
                      const std::string& ps, const std::string& source, bool active, const std::string& path = {}) {
  return gbtest::insert_face(
      *lib.db, {.family = family, .style = style, .path = path, .source = source, .ps_name = ps, .active = active});
}

}  // namespace

TEST(ApplyFont, SendsEachApplicationItsScript) {
  gbtest::LibraryApp lib;
  FakePath path;
  const auto id = add_face(lib, "Acme \"Sans\"", "Bold", "Acme\\Sans-Bold", "library", true);
  // Worked example: the single backslash becomes two in the JavaScript literal, and AppleScript
  // doubling makes four. Each quote of the JavaScript literal becomes \" in the AppleScript
  // string.
  const std::string ps_js =
      "\\\"Acme\\\\\\\\Sans-Bold\\\"";  // the JS literal "Acme\\Sans-Bold", escaped again for AppleScript
  const std::string photoshop =
      "tell application id \"com.adobe.Photoshop\"\nactivate\ndo javascript \"var n = " + ps_js +
      "; if (!app.documents.length) { 'Open a document first.' } else { var l = app.activeDocument.activeLayer; if "
      "(l.kind == LayerKind.TEXT) { l.textItem.font = n; 'ok' } else { 'Select a text layer first.' } }\"\nend tell";
  const std::string illustrator =
      "tell application id \"com.adobe.illustrator\"\nactivate\ndo javascript \"var f = app.textFonts.getByName(" +
      ps_js +
      "); var n = 0; if (app.documents.length) { var s = app.activeDocument.selection; if (s && s.typename == "
      "'TextRange') { s.characterAttributes.textFont = f; n = 1 } else if (s) { for (var i = 0; i < s.length; i++) { "
      "if (s[i].typename == 'TextFrame') { s[i].textRange.characterAttributes.textFont = f; n++ } } } } n > 0 ? 'ok' "
      ": 'Select text or text frames first.'\"\nend tell";
  // InDesign and InCopy are given family, tab and style in one JavaScript string, not the
  // PostScript name that Photoshop and Illustrator use. Word gets only the family as a plain
  // AppleScript string.
  auto indesign = [](const std::string& bundle) {
    return "tell application id \"" + bundle +
           "\"\nactivate\ndo script \"var f = \\\"Acme \\\\\\\"Sans\\\\\\\"\\\\tBold\\\"; var s = app.selection; var n "
           "= "
           "0; for (var i = 0; i < s.length; i++) { if (s[i].hasOwnProperty('appliedFont')) { s[i].appliedFont = f; "
           "n++ } else if (s[i].hasOwnProperty('texts')) { s[i].texts.everyItem().appliedFont = f; n++ } } n > 0 ? "
           "'ok' : 'Select text or text frames first.'\" language javascript\nend tell";
  };
  const std::string word =
      "tell application id \"com.microsoft.Word\"\nactivate\nset name of font object of selection to \"Acme "
      "\\\"Sans\\\"\"\nreturn \"ok\"\nend tell";
  const std::pair<std::string, std::string> cases[] = {
      {"com.adobe.Photoshop", photoshop},
      {"com.adobe.illustrator", illustrator},
      {"com.adobe.InDesign", indesign("com.adobe.InDesign")},
      {"com.adobe.InCopy", indesign("com.adobe.InCopy")},
      {"com.microsoft.Word", word},
  };
  for (const auto& [bundle, script] : cases) {
    SCOPED_TRACE(bundle);
    auto r = lib.call("apply_font", {{"id", id}, {"bundleId", bundle}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "null");
    // `osascript` is run with exactly two arguments: "-e" and the whole script.
    EXPECT_EQ(path.argv(), (std::vector<std::string>{"-e", script}));
  }
  // The face is already active, so applying it triggers no registration.
  EXPECT_TRUE(lib.fm->calls().empty()) << "an active face is not activated again";
}

// The expected outcomes: stdout is trimmed, and empty or "ok" is success. Any other text, even "ok
// ok", becomes the error as it stands. A failing exit with -1743 anywhere in stderr becomes
// `kNotAllowed`, even when stdout says ok. Other failures give the trimmed stderr after "The app
// reported an error: ".
TEST(ApplyFont, TurnsTheScriptsOutcomeIntoTheAnswer) {
  gbtest::LibraryApp lib;
  FakePath path;
  const auto id = add_face(lib, "Acme", "Regular", "Acme-Regular", "system", false, "/usr/share/fonts/acme.ttf");
  const std::string not_allowed(apply::kNotAllowed);
  struct Case {
    int status;
    std::string out, err;
    std::optional<std::string> error;  // none: success
  } cases[] = {
      {0, "ok\n", "", std::nullopt},
      {0, "", "", std::nullopt},
      {0, " \n\t ", "", std::nullopt},
      {0, "  Select a text layer first.\n", "", "Select a text layer first."},
      {0, "ok ok", "", "ok ok"},
      {1, "", "execution error: Not authorized to send Apple events to Photoshop. (-1743)\n", not_allowed},
      {1, "ok", "0:10: execution error: -1743\n", not_allowed},
      {1, "", "  12:40: syntax error: Expected end of line. (-2741)\n",
       "The app reported an error: 12:40: syntax error: Expected end of line. (-2741)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out + "|" + c.err);
    path.answer(c.status, c.out, c.err);
    auto r = lib.call("apply_font", {{"id", id}, {"bundleId", "com.adobe.Photoshop"}});
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, "null");
    }
  }
  EXPECT_TRUE(lib.fm->calls().empty()) << "a system face is never activated";
}

TEST(ApplyFont, RefusalsAndFailuresBeforeTheScriptRuns) {
  gbtest::LibraryApp lib;
  {
    FakePath path;
    // An unknown bundle id is refused before the database is asked.
    gbtest::in_queue([&] {
      return lib.db->with([](db::Connection& c) { (void)c.execute_batch("ALTER TABLE font RENAME TO font_moved"); });
    });
    for (const char* bundle : {"com.adobe.photoshop", "", "com.adobe.Photoshop ", "org.example.Editor"}) {
      auto r = lib.call("apply_font", {{"id", 1}, {"bundleId", bundle}});
      ASSERT_FALSE(r) << bundle;
      EXPECT_EQ(r.error(), apply::kUnsupportedApp) << bundle;
    }
    gbtest::in_queue([&] {
      return lib.db->with([](db::Connection& c) { (void)c.execute_batch("ALTER TABLE font_moved RENAME TO font"); });
    });
    // An unknown id reports the database's own "no rows" text, and `osascript` is not run.
    auto none = lib.call("apply_font", {{"id", 4242}, {"bundleId", "com.adobe.illustrator"}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Query returned no rows");
    EXPECT_TRUE(path.argv().empty());

    // A NUL byte in a Word family name is refused whole, never cut short.
    const auto nul =
        add_face(lib, std::string("Acme\0Evil", 9), "Regular", "Acme-Nul", "system", false, "/usr/share/fonts/nul.ttf");
    auto r = lib.call("apply_font", {{"id", nul}, {"bundleId", "com.microsoft.Word"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "argument holds a NUL byte");
    EXPECT_TRUE(path.argv().empty());
  }
  {
    // Without osascript, an inactive library face is still activated first, once.
    FakePath empty_path(false);
    auto file = lib.root / "Inactive.ttf";
    fs::copy_file(gbtest::fixture("store/inter-v1.ttf"), file);
    const auto id = add_face(lib, "Inactive Family", "Regular", "Inactive-Regular", "library", false, file.string());
    lib.fm->clear_calls();
    auto r = lib.call("apply_font", {{"id", id}, {"bundleId", "com.adobe.InDesign"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    auto calls = lib.fm->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "register");
    EXPECT_EQ(calls[0].paths, std::vector<std::string>{file.string()});
    EXPECT_EQ(lib.count("SELECT active FROM font WHERE id = " + std::to_string(id)), 1);
  }
}

TEST(ApplyFont, EscapedNamesReachTheApplicationIntact) {
  // The escaping is checked by really running the script in Node, so the test is skipped where
  // Node is missing.
  if (!util::run_process({"node", "--version"})) GTEST_SKIP() << "node is not installed";
  gbtest::TempDir tmp;
  // The names cover quotes, backslashes, control characters, the two line separators, a NUL byte,
  // a name that tries to close the AppleScript string and add a command, non-ASCII text, and the
  // empty name.
  const std::string names[] = {
      "Quote\"Name",
      "Back\\slash",
      "Line\nFeed",
      "Carriage\rReturn",
      "Tab\tbed",
      "Sep\u2028Line",
      "Sep\u2029Para",
      std::string("Nul\0Byte", 8),
      "x\" end tell\ndo shell script \"id",
      "Grüße Ωμέγα 字体",
      "\\\"\\\\\"",
      "",
  };
  // Undoes the AppleScript literal of the do javascript line, runs the JavaScript against a
  // stub Photoshop and prints the applied font name in hexadecimal.
  const std::string runner = R"JS(
const fs = require('fs'); const vm = require('vm');
const script = fs.readFileSync(process.argv[2], 'utf8');
const line = script.split('\n').find(l => l.startsWith('do javascript "'));
let lit = line.slice('do javascript "'.length, -1), js = '';
for (let i = 0; i < lit.length; i++) {
  if (lit[i] === '\\') { i++; if (lit[i] !== '\\' && lit[i] !== '"') throw new Error('bad escape'); }
  else if (lit[i] === '"') throw new Error('bare quote');
  js += lit[i];
}
const layer = { kind: 'TEXT', textItem: {} };
const app = { documents: { length: 1 }, activeDocument: { activeLayer: layer } };
const answer = vm.runInNewContext(js, { app, LayerKind: { TEXT: 'TEXT' } });
if (answer !== 'ok') throw new Error('answer ' + answer);
process.stdout.write(Buffer.from(layer.textItem.font, 'utf8').toString('hex'));
)JS";
  const auto runner_file = tmp.path() / "runner.js";
  gbtest::write_bytes(runner_file, runner);
  const apply::DesignAppRow& photoshop = apply::DESIGN_APPS[0];
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto script_file = tmp.path() / "script.applescript";
    // The name goes in as the third field, the one the Photoshop script reads (the PostScript name
    // in the other tests).
    gbtest::write_bytes(script_file, apply::build_apply_script(photoshop, {"Family", "Style", name}));
    auto run = util::run_process({"node", runner_file.string(), script_file.string()});
    ASSERT_TRUE(run) << run.error().text;
    ASSERT_EQ(run->exit_code, 0) << run->err;
    // The two separators are expected to be dropped. The remaining bytes are compared as lowercase
    // hex, so NUL and multi-byte characters compare exactly against the runner's hex output.
    std::string expected = util::replace_chars(name, U'\u2028', U'\u2029', "");
    std::string hex;
    for (unsigned char c : expected) {
      static constexpr char kHex[] = "0123456789abcdef";
      hex += kHex[c >> 4];
      hex += kHex[c & 0xF];
    }
    EXPECT_EQ(run->out, hex);
    // The script's own lines stay the template's four.
    const std::string script = gbtest::read_bytes(script_file);
    // Three newlines mean the template's four lines, so any newline in a name must reach the
    // script escaped, never raw.
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 3);
  }
}

TEST(ApplyFont, QuotingHelpers) {
  // Backslash and quote are escaped, while the newline stays raw inside the AppleScript string.
  EXPECT_EQ(apply::applescript_quote("a\\b\"c\nd"), "\"a\\\\b\\\"c\nd\"");
  EXPECT_EQ(apply::js_string_literal(std::string("\b\f\n\r\t\x01\x1f\"\\\u2028\u2029é", 17)),
            "\"\\b\\f\\n\\r\\t\\u0001\\u001f\\\"\\\\é\"");
  // Both code points are replaced, and the invalid byte \xff is left as it is.
  EXPECT_EQ(util::replace_chars("a\u2028b\u2029c\xff", U'\u2028', U'\u2029', "-"), "a-b-c\xff");
}
