/*
 * Exercises the desktop shell's helpers one at a time, feeding literal inputs and comparing
 * outputs. It covers the cross-thread event queue, which calls a wake callback on push and later
 * drains events on one thread. It also covers parsing page calls, building their JSON replies and
 * GVariant arguments, and cutting long replies into pieces that keep characters whole. Further
 * tests check command grants, dialog options, asset paths, origins, file URLs, menus and
 * accelerators, test-build options, the page reload limit (driven by a hand-set clock) and the
 * choice between CPU and GPU drawing. The last test changes the process environment and narrows
 * then restores its CPU affinity.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "app/run.h"
#include "platform/shell/bridge.h"
#include "platform/shell/event_queue.h"
#include "platform/shell/menu.h"
#include "platform/shell/page_message.h"
#include "platform/shell/page_recovery.h"
#include "platform/shell/raster_mode.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_features.h"
#include "support/test_app.h"
#include "util/json.h"
#include "util/process.h"

namespace p = glyphbarn_lib::platform;
using glyphbarn_lib::util::json::Json;

// Events pushed from eight threads at once reach the page listener on the draining thread,
// each thread's events in the order that thread sent them, none lost or doubled.
TEST(EventQueue, EightThreadsKeepTheirOrder) {
  // Eight threads of 2000 events give 16,000 pushes. `wakes` is atomic because pushes, and so any
  // wake they trigger, happen on all eight producer threads.
  constexpr int kThreads = 8, kPerThread = 2000;
  std::atomic<int> wakes{0};
  p::EventQueue queue([&] { ++wakes; });
  // `seen` is written only by the listener, which runs inside drain on the single draining thread,
  // so the map needs no lock.
  std::map<int, std::vector<int>> seen;  // the page listener: thread -> sequence numbers
  auto listener = [&](const std::string& name, const std::string& payload) {
    EXPECT_EQ(name, "test://burst");
    auto j = Json::parse(payload);
    seen[j["thread"].get<int>()].push_back(j["seq"].get<int>());
  };
  // Every producer spins on `go`, so all eight start pushing at about the same moment and their
  // events interleave in the queue as much as possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) queue.push("test://burst", Json{{"thread", t}, {"seq", i}}.dump());
    });
  go = true;
  std::atomic<bool> done{false};
  // Stands in for the main loop. It drains until `done` is set, then drains once more, because
  // events pushed after its last loop drain would otherwise be missed. All producers are joined
  // before `done` is set, so that final drain sees every remaining event.
  std::thread main_thread([&] {
    while (!done) queue.drain(listener);
    queue.drain(listener);
  });
  for (auto& th : threads) th.join();
  done = true;
  main_thread.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
  // Each thread's list must be exactly 0..1999 in order. A lost or doubled event shows as a wrong
  // size, and a reordered one fails at the first index that differs.
  for (auto& [t, seqs] : seen) {
    ASSERT_EQ(seqs.size(), static_cast<std::size_t>(kPerThread)) << "thread " << t;
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seqs[i], i) << "thread " << t;
  }
  EXPECT_GE(wakes.load(), 1);
}

// The wake fires only when a push finds nothing pending, so the second push before a drain adds
// none. drain returns the number it delivered (2) in push order, and the first push after it wakes
// again.
TEST(EventQueue, WakesOncePerPendingDrain) {
  int wakes = 0;
  p::EventQueue queue([&] { ++wakes; });
  queue.push("a", "1");
  queue.push("b", "2");
  EXPECT_EQ(wakes, 1);
  std::vector<std::string> names;
  EXPECT_EQ(queue.drain([&](const std::string& n, const std::string&) { names.push_back(n); }), 2u);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  queue.push("c", "3");
  EXPECT_EQ(wakes, 2);
}

// `args` is kept as parsed JSON. A call with no `args` key gets an empty object rather than null.
TEST(PageCall, ReadsTagCommandAndArguments) {
  auto call = p::parse_page_call(R"({"id":"k2.7","cmd":"set_active","args":{"families":["A"],"on":true}})");
  ASSERT_TRUE(call) << call.error().text;
  EXPECT_EQ(call->id, "k2.7");
  EXPECT_EQ(call->cmd, "set_active");
  EXPECT_EQ(call->args["on"], true);

  auto no_args = p::parse_page_call(R"({"id":"1","cmd":"counts"})");
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->args.is_object());
  EXPECT_TRUE(no_args->args.empty());
}

// A call whose tag can be read is answered with the error; one without a readable tag cannot
// be answered at all.
TEST(PageCall, BadCallsAndWhoCanBeAnswered) {
  // One character over the limit, so the length check is hit just past its boundary. Cases with an
  // empty answered_id have no usable tag: not JSON, not an object, tag missing, not a string,
  // empty or too long. The last two have a good tag but a non-string command or non-object args,
  // so their error carries that tag back.
  const std::string long_id(p::kMaxCallIdLength + 1, 'x');
  struct Case {
    std::string text, answered_id;
  } cases[] = {
      {"not json", ""},
      {"[]", ""},
      {"{}", ""},
      {R"({"cmd":"counts"})", ""},
      {R"({"id":7,"cmd":"counts"})", ""},
      {R"({"id":"","cmd":"counts"})", ""},
      {R"({"id":")" + long_id + R"(","cmd":"counts"})", ""},
      {R"({"id":"a1","cmd":3})", "a1"},
      {R"({"id":"a2","cmd":"x","args":[1]})", "a2"},
  };
  for (const auto& c : cases) {
    auto call = p::parse_page_call(c.text);
    ASSERT_FALSE(call) << c.text;
    EXPECT_EQ(call.error().id, c.answered_id) << c.text;
    EXPECT_TRUE(call.error().text.starts_with("invalid message: ")) << call.error().text;
  }
}

// ok_envelope wraps text that is already JSON without re-encoding it, and an empty text becomes
// null.
TEST(PageCall, EnvelopesAreValidJson) {
  EXPECT_EQ(Json::parse(p::ok_envelope("[1,2]")), Json::parse(R"({"ok":[1,2]})"));
  EXPECT_EQ(Json::parse(p::ok_envelope("")), Json::parse(R"({"ok":null})"));
  // An error text with quotes and a line break stays one string.
  auto err = Json::parse(p::err_envelope("bad \"x\"\nnext"));
  EXPECT_EQ(err["err"], "bad \"x\"\nnext");
}

// The texts handed to a page function arrive whole as UTF-8 strings, in a dictionary WebKit can
// read in place: an invalid sequence or a NUL becomes U+FFFD instead of dropping the call.
TEST(PageCall, MessageTextsReachThePageWhole) {
  // 3 << 20 is 3,145,728 bytes, a reply large enough to show that nothing on the way truncates
  // long texts.
  const std::string large(3 << 20, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {R"({"ok":[1,2]})", R"({"ok":[1,2]})"},
      {"caf\xc3\xa9 \xe2\x80\x94", "caf\xc3\xa9 \xe2\x80\x94"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {std::string("a\0b", 3),
       "a\xef\xbf\xbd"
       "b"},
      {large, large},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    // Each value is read with "&s", which in GLib borrows the string stored inside the variant
    // instead of copying it, so `id` and `envelope` are valid only while `args` lives. The
    // normal-form check confirms the dictionary is serialized as GLib expects for such in-place
    // reads.
    auto args = p::page_args({{"id", "c7"}, {"envelope", text}});
    ASSERT_TRUE(g_variant_is_of_type(args.get(), G_VARIANT_TYPE("a{sv}")));
    EXPECT_TRUE(g_variant_is_normal_form(args.get()));
    const char* id = nullptr;
    const char* envelope = nullptr;
    ASSERT_TRUE(g_variant_lookup(args.get(), "id", "&s", &id));
    ASSERT_TRUE(g_variant_lookup(args.get(), "envelope", "&s", &envelope));
    EXPECT_STREQ(id, "c7");
    EXPECT_EQ(std::string(envelope), expected);
  }
}

// A long reply goes to the page in pieces that join to the whole text, each cut before the
// first byte of a character so no piece splits one.
TEST(PageCall, LongTextsAreCutBetweenCharacters) {
  // Worked example: "ab€cd" with max 4 is 7 bytes. "ab€" would take 5 bytes, so the first cut
  // falls before the euro's lead byte, giving "ab", then "€c" (4 bytes), then "d". A character
  // wider than max, or bytes with no lead byte at all, are cut at max bytes.
  struct Case {
    std::string text;
    std::size_t max;
    std::vector<std::string> pieces;
  };
  const std::string euro = "\xe2\x82\xac";  // three bytes
  const Case cases[] = {
      {"", 4, {""}},
      {"abc", 4, {"abc"}},
      {"abcd", 4, {"abcd"}},
      {"abcdefghi", 4, {"abcd", "efgh", "i"}},
      {"ab" + euro + "cd", 4, {"ab", euro + "c", "d"}},
      {euro + euro, 4, {euro, euro}},
      {euro + euro, 3, {euro, euro}},
      {"a" + euro, 2, {"a", "\xe2\x82", "\xac"}},  // a character longer than a piece
      {"\x80\x80\x80\x80\x80", 2, {"\x80\x80", "\x80\x80", "\x80"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.max));
    std::vector<std::string> got;
    for (auto piece : p::utf8_pieces(c.text, c.max)) got.emplace_back(piece);
    EXPECT_EQ(got, c.pieces);
  }
}

TEST(ShellCommands, NamesAndGrants) {
  // Grants are written "component|command" in kebab-case, while calls arrive as
  // "plugin:component|command". split_shell_command rejects an empty component or command and any
  // name without the prefix. is_granted maps a snake_case command to its kebab-case grant and
  // allows nothing outside the list.
  const std::vector<std::string> granted = {"dialog|open", "dialog|message", "window|start-dragging"};
  struct Case {
    const char* cmd;
    bool is_shell;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:dialog|open", true, true},
      {"plugin:dialog|message", true, true},
      {"plugin:window|start_dragging", true, true},  // snake_case name of a kebab-case grant
      {"plugin:updater|check", true, false},         // a component the page may not call
      {"plugin:autostart|enable", true, false},
      {"plugin:dialog|save", true, false},
      {"plugin:dialog|", false, false},
      {"plugin:|open", false, false},
      {"app_info", false, false},
  };
  for (const auto& c : cases) {
    auto sc = p::split_shell_command(c.cmd);
    EXPECT_EQ(sc.has_value(), c.is_shell) << c.cmd;
    if (sc) {
      EXPECT_EQ(p::is_granted(granted, *sc), c.allowed) << c.cmd;
    }
  }
}

// The answer's shape follows the options: no selection gives JSON null, a multiple dialog gives an
// array, and default options give one path string.
TEST(Dialogs, OpenOptionsAndAnswers) {
  auto o = p::read_open_options(Json::parse(
      R"({"title":"Add Fonts","multiple":true,"filters":[{"name":"Fonts","extensions":["ttf","OTF","zip"]}]})"));
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->title, "Add Fonts");
  EXPECT_TRUE(o->multiple);
  EXPECT_FALSE(o->directory);
  ASSERT_EQ(o->filters.size(), 1u);
  EXPECT_EQ(o->filters[0].extensions.size(), 3u);

  EXPECT_EQ(p::open_dialog_answer(*o, {}), Json());
  EXPECT_EQ(p::open_dialog_answer(*o, {"/a.ttf"}), Json::parse(R"(["/a.ttf"])"));
  p::OpenDialogOptions single;
  EXPECT_EQ(p::open_dialog_answer(single, {"/dir"}), Json("/dir"));

  // A null title reads as the default empty string. A value of the wrong type is an error
  // beginning "invalid args `".
  auto defaults = p::read_open_options(Json::parse(R"({"title":null})"));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->title, "");

  for (const char* bad :
       {R"({"title":5})", R"({"multiple":"yes"})", R"({"filters":{}})", R"({"filters":[{"extensions":"ttf"}]})"}) {
    auto r = p::read_open_options(Json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
  }
}

// Only the text after the last dot is matched, ignoring case and a leading dot on the filter. So a
// bare "ttf" name matches nothing, and ".txt" after ".ttf" is what gets compared.
TEST(Dialogs, ExtensionFiltersIgnoreCase) {
  const std::vector<std::string> fonts = {"ttf", "otf", "zip"};
  EXPECT_TRUE(p::extension_matches("Font.TTF", fonts));
  EXPECT_TRUE(p::extension_matches("a.b.Otf", fonts));
  EXPECT_FALSE(p::extension_matches("ttf", fonts));
  EXPECT_FALSE(p::extension_matches("font.ttf.txt", fonts));
  EXPECT_TRUE(p::extension_matches("x.pdf", {".PDF"}));
}

// message is required, and kind is checked against a fixed set, so "fatal" fails. cancel_label
// stays empty when not given.
TEST(Dialogs, MessageOptions) {
  auto m = p::read_message_options(Json::parse(
      R"({"message":"Remove “A” from your library?","title":"Remove Fonts","kind":"warning","okLabel":"Remove","cancelLabel":"No"})"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->kind, "warning");
  EXPECT_EQ(m->ok_label, "Remove");
  EXPECT_EQ(m->cancel_label, "No");

  auto plain = p::read_message_options(Json::parse(R"({"message":"<b>%s</b>"})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->message, "<b>%s</b>");  // kept verbatim: shown as plain text
  EXPECT_FALSE(plain->cancel_label);

  EXPECT_FALSE(p::read_message_options(Json::parse(R"({"title":"x"})")));
  EXPECT_FALSE(p::read_message_options(Json::parse(R"({"message":"x","kind":"fatal"})")));
}

// Paths are percent-decoded and lose their leading slash, and "" or "/" maps to index.html.
// Rejected paths include a ".." segment before or after decoding, an empty segment, an encoded NUL
// and a malformed escape.
TEST(AppScheme, PathsAndMediaTypes) {
  EXPECT_EQ(p::app_asset_path("/"), "index.html");
  EXPECT_EQ(p::app_asset_path(""), "index.html");
  EXPECT_EQ(p::app_asset_path("/assets/index-AbC1.js"), "assets/index-AbC1.js");
  EXPECT_EQ(p::app_asset_path("/providers/google%2Esvg"), "providers/google.svg");
  for (const char* bad : {"/../etc/passwd", "/a/../../b", "/a//b", "/%2e%2e/x", "/x%00", "/bad%zz"})
    EXPECT_FALSE(p::app_asset_path(bad)) << bad;

  // The media type comes from the extension, compared in any case. Text types get a UTF-8 charset,
  // and a name with no known extension gets application/octet-stream.
  EXPECT_EQ(p::media_type("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(p::media_type("assets/index-1.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(p::media_type("assets/index-1.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(p::media_type("providers/google.svg"), "image/svg+xml");
  EXPECT_EQ(p::media_type("icon.png"), "image/png");
  EXPECT_EQ(p::media_type("README"), "application/octet-stream");
}

// Scheme, host and port must match exactly and be followed by the end of the URL or its path. So a
// longer host or port that merely starts with the origin's text is refused, as is another scheme
// on the same host.
TEST(Origin, OnlyTheApplicationOrigin) {
  EXPECT_TRUE(p::has_origin("glyphbarn://localhost/", p::kAppOrigin));
  EXPECT_TRUE(p::has_origin("glyphbarn://localhost/index.html?x#y", p::kAppOrigin));
  EXPECT_TRUE(p::has_origin("glyphbarn://localhost", p::kAppOrigin));
  EXPECT_FALSE(p::has_origin("glyphbarn://localhost.evil.com/", p::kAppOrigin));
  EXPECT_FALSE(p::has_origin("glyphbarn://localhostx/", p::kAppOrigin));
  EXPECT_FALSE(p::has_origin("https://localhost/", p::kAppOrigin));
  EXPECT_FALSE(p::has_origin("file:///home/u/a.ttf", p::kAppOrigin));
  EXPECT_TRUE(p::has_origin("http://localhost:1440/", "http://localhost:1440"));
  EXPECT_FALSE(p::has_origin("http://localhost:14400/", "http://localhost:1440"));
}

// Only file URLs with an empty host or "localhost" become paths, and the scheme may be in any
// case. Escapes are decoded, and a URL with a bad escape or an encoded NUL is dropped whole rather
// than passed on partly decoded.
TEST(OpenedFiles, OnlyLocalFileUrlsBecomePaths) {
  const std::vector<std::string> urls = {
      "file:///home/u/Fonts/A%20B.otf", "file://localhost/tmp/doc.pdf", "FILE:///x",
      "file://server/share/a.ttf",      "https://example.com/a.ttf",    "file:relative",
      "file:///bad%zzescape",           "file:///nul%00byte",
  };
  EXPECT_EQ(glyphbarn_lib::opened_paths(urls),
            (std::vector<std::string>{"/home/u/Fonts/A B.otf", "/tmp/doc.pdf", "/x"}));
  EXPECT_TRUE(glyphbarn_lib::opened_paths({"https://x/y"}).empty());
}

// The text/uri-list form has CRLF line ends. '#' lines and blank lines are skipped, non-file URLs
// are dropped, and a trailing slash survives decoding.
TEST(FileDrops, UriListGivesLocalPaths) {
  auto paths = p::paths_from_uri_list("# comment\r\nfile:///a/b.ttf\r\nhttp://x/y\r\nfile:///c%20d/\r\n\r\n");
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/b.ttf", "/c d/"}));
}

// "CmdOrCtrl" becomes <Primary>, further modifiers keep their order, letters are lowered and
// punctuation takes its GTK key name. In "CmdOrCtrl++" the final '+' is the key itself, not a
// separator.
TEST(Menu, AcceleratorsInGtkForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"CmdOrCtrl+,", "<Primary>comma"},
      {"CmdOrCtrl+O", "<Primary>o"},
      {"CmdOrCtrl+Shift+O", "<Primary><Shift>o"},
      {"CmdOrCtrl+Alt+N", "<Primary><Alt>n"},
      {"CmdOrCtrl+Shift+M", "<Primary><Shift>m"},
      {"CmdOrCtrl+/", "<Primary>slash"},
      {"F11", "F11"},
      {"CmdOrCtrl++", "<Primary>plus"},
  };
  for (const auto& c : cases) {
    auto r = p::gtk_accelerator(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error();
    EXPECT_EQ(*r, c.out) << c.in;
  }
  // These are rejected: an empty spec, a modifier with no key, an unknown modifier or key name,
  // and a function-key number too large to be a key.
  for (const char* bad : {"", "CmdOrCtrl+", "Hyper+X", "CmdOrCtrl+Foo", "F99999999999"})
    EXPECT_FALSE(p::gtk_accelerator(bad)) << bad;
}

// The bar holds six menus, with the application menu first and "about" at its top. menu_insert
// refuses an index past the end instead of appending, and menu_item fails when its accelerator
// cannot be read.
TEST(Menu, StandardBarTakesProgramItems) {
  auto bar = p::standard_menu_bar("Glyphbarn");
  ASSERT_EQ(bar.items.size(), 6u);
  EXPECT_EQ(bar.items.front().label, "Glyphbarn");
  EXPECT_EQ(bar.items[1].label, "File");
  EXPECT_EQ(bar.items.back().label, "Help");
  EXPECT_EQ(bar.items.front().children.front().id, "about");

  auto& app_menu = bar.items.front();
  auto check = p::menu_item("check-updates", "Check for Updates…", std::nullopt);
  ASSERT_TRUE(check);
  ASSERT_TRUE(p::menu_insert(app_menu, 1, *check));
  EXPECT_EQ(app_menu.children[1].id, "check-updates");
  EXPECT_FALSE(p::menu_insert(app_menu, 99, p::menu_separator()));
  ASSERT_TRUE(p::menu_append(bar.items.back(), *p::menu_item("welcome", "Welcome Guide", std::nullopt)));
  EXPECT_EQ(bar.items.back().children.back().id, "welcome");
  EXPECT_FALSE(p::menu_item("x", "X", "Bogus+Q"));
}

// Before enable_test_features, take_test_options reports no options and leaves every argument in
// place. refused_test_option gives a message for --print-to and --stall-log, while --automation
// and --frozen-clock pass unrefused.
TEST(TestBuild, AutomationOnlyWhenEnabled) {
  std::vector<std::string> args = {"glyphbarn", "--automation", "--frozen-clock", "/tmp/a.pdf"};
  auto release = p::take_test_options(args);
  EXPECT_FALSE(release.automation);
  EXPECT_FALSE(release.frozen_clock);
  EXPECT_EQ(args.size(), 4u);
  // A release build refuses to print to a file rather than opening the file named after it.
  EXPECT_FALSE(p::refused_test_option(args));
  EXPECT_TRUE(p::refused_test_option({"glyphbarn", "--print-to", "/tmp/out.pdf"}));
  EXPECT_EQ(p::refused_test_option({"glyphbarn", "--stall-log", "/tmp/stalls"}),
            "--stall-log is only available in the test build");

  // Once test features are on, each test option is taken out of args together with its value. Only
  // the program name and the file to open remain.
  p::enable_test_features();
  args = {"glyphbarn-test", "--automation", "--frozen-clock", "--dialog-answers", "/tmp/answers.json",
          "--print-to",     "/tmp/out.pdf", "--stall-log",    "/tmp/stalls",      "/tmp/a.pdf"};
  EXPECT_FALSE(p::refused_test_option(args));
  auto test = p::take_test_options(args);
  EXPECT_TRUE(test.automation);
  EXPECT_TRUE(test.frozen_clock);
  EXPECT_EQ(test.dialog_answers_file, "/tmp/answers.json");
  EXPECT_EQ(test.print_to, "/tmp/out.pdf");
  EXPECT_EQ(test.stall_log, "/tmp/stalls");
  EXPECT_EQ(args, (std::vector<std::string>{"glyphbarn-test", "/tmp/a.pdf"}));
}

namespace {
// A clock that returns whatever `now` holds, so a test moves time by adding or subtracting
// seconds.
struct SetClock : p::Clock {
  std::int64_t now = 1'700'000'000;
  std::int64_t now_unix_seconds() const override { return now; }
};
}  // namespace

// The page is reloaded at most three times within 60 s: the fourth end inside the window is
// refused, and each reload counts again once it is 60 s old.
TEST(PageRecovery, AtMostThreeReloadsInSixtySeconds) {
  // A reload counts while it is under 60 s old. At t = 60 the reload from t = 0 drops out, leaving
  // room for exactly one more before the window is full again.
  SetClock clock;
  p::PageRecovery recovery(clock);
  EXPECT_TRUE(recovery.page_ended());  // t = 0
  clock.now += 20;
  EXPECT_TRUE(recovery.page_ended());  // t = 20
  clock.now += 39;
  EXPECT_TRUE(recovery.page_ended());   // t = 59
  EXPECT_FALSE(recovery.page_ended());  // t = 59: the fourth within the minute
  EXPECT_EQ(recovery.recent_reloads(), 3);
  clock.now += 1;  // t = 60: the reload at t = 0 no longer counts
  EXPECT_EQ(recovery.recent_reloads(), 2);
  EXPECT_TRUE(recovery.page_ended());
  EXPECT_FALSE(recovery.page_ended());
  clock.now += 3600;
  EXPECT_EQ(recovery.recent_reloads(), 0);
  EXPECT_TRUE(recovery.page_ended());
}

// Three reloads fill the window at the start time. After the clock goes back 7200 s those reloads
// lie in the future and are not counted, so the next end reloads again.
TEST(PageRecovery, ReloadsTimedAfterAClockSetBackDoNotCount) {
  SetClock clock;
  p::PageRecovery recovery(clock);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(recovery.page_ended());
  EXPECT_FALSE(recovery.page_ended());
  clock.now -= 7200;  // the wall clock set back two hours
  EXPECT_TRUE(recovery.page_ended());
}

// Each case supplies environment variables and render-node driver names. vgem and vkms alone count
// as no GPU and select the CPU, any other name selects the GPU, and the software-GL variables
// force the CPU. WebKit's own variables win where set: the CPU-rendering switch picks the mode,
// and the compositing variables decide `composited`, with force beating disable when both are 1.
TEST(RasterMode, SoftwareGlOrNoGpuDrawsOnTheCpuNotCompositedAndTheUsersChoiceStands) {
  using glyphbarn_lib::platform::RasterMode;
  constexpr bool kComposited = true, kNotComposited = false;
  using Drivers = std::vector<std::string>;
  struct Case {
    std::map<std::string, std::string> env;
    Drivers render_drivers;
    RasterMode expected;
    bool composited;
  };
  const Case cases[] = {
      {{}, {}, RasterMode::Cpu, kNotComposited},  // no GPU, on any core count
      {{}, {"vgem"}, RasterMode::Cpu, kNotComposited},
      {{}, {"vkms", "vgem"}, RasterMode::Cpu, kNotComposited},
      {{}, {"i915"}, RasterMode::Gpu, kComposited},
      {{}, {"vgem", "amdgpu"}, RasterMode::Gpu, kComposited},
      {{}, {""}, RasterMode::Gpu, kComposited},  // a driver it cannot name: leave WebKit be
      {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, {"i915"}, RasterMode::Cpu, kNotComposited},
      {{{"LIBGL_ALWAYS_SOFTWARE", "0"}}, {"i915"}, RasterMode::Gpu, kComposited},
      {{{"GALLIUM_DRIVER", "llvmpipe"}}, {"amdgpu"}, RasterMode::Cpu, kNotComposited},
      // The user's choices stand.
      {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}}, {}, RasterMode::Gpu, kComposited},
      {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}, {"amdgpu"}, RasterMode::Cpu, kNotComposited},
      {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, {}, RasterMode::Cpu, kNotComposited},
      {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, {"amdgpu"}, RasterMode::Gpu, kNotComposited},
      {{{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, {}, RasterMode::Cpu, kComposited},
      {{{"WEBKIT_FORCE_COMPOSITING_MODE", "0"}}, {}, RasterMode::Cpu, kNotComposited},
      {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}, {}, RasterMode::Cpu, kComposited},
      {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}, {"WEBKIT_FORCE_COMPOSITING_MODE", "1"}},
       {},
       RasterMode::Cpu,
       kComposited},
  };
  for (const auto& c : cases) {
    // The environment and the driver list are injected as callbacks, so no real variable or device
    // is read. An unset name returns nullptr, as getenv does.
    auto choice =
        glyphbarn_lib::platform::choose_raster_mode({.env = [&](const char* name) -> const char* {
                                                       auto it = c.env.find(name);
                                                       return it == c.env.end() ? nullptr : it->second.c_str();
                                                     },
                                                     .render_drivers = [&] { return c.render_drivers; }});
    EXPECT_EQ(choice.mode, c.expected) << choice.reason;
    EXPECT_EQ(choice.composited, c.composited) << choice.reason;
  }
}

// The render devices' drivers are read from the kernel's device links, without opening GL.
TEST(RasterMode, RenderDevicesAreNamedByTheirKernelDriver) {
  // Builds a fake /dev/dri and /sys/class/drm inside a temp folder. card0 is not a render node and
  // is left out, and renderD130 has no sysfs entry, so it yields "". The other nodes follow
  // device/driver links whose relative target resolves to sys/bus/drivers/<driver>. Results come
  // in node order, and a missing dev folder gives an empty list.
  gbtest::TempDir dir;
  const auto dev = dir.path() / "dev" / "dri", sys = dir.path() / "sys" / "class" / "drm";
  std::filesystem::create_directories(dev);
  for (const char* node : {"card0", "renderD128", "renderD129", "renderD130"}) std::ofstream(dev / node) << "";
  std::filesystem::create_directories(dir.path() / "sys" / "bus" / "drivers" / "i915");
  std::filesystem::create_directories(dir.path() / "sys" / "bus" / "drivers" / "vgem");
  for (auto [node, driver] : {std::pair{"renderD128", "i915"}, {"renderD129", "vgem"}}) {
    std::filesystem::create_directories(sys / node / "device");
    std::filesystem::create_directory_symlink(std::string("../../../../bus/drivers/") + driver,
                                              sys / node / "device" / "driver");
  }
  EXPECT_EQ(glyphbarn_lib::platform::render_node_drivers(dev, sys), (std::vector<std::string>{"", "i915", "vgem"}));
  EXPECT_TRUE(glyphbarn_lib::platform::render_node_drivers(dir.path() / "none", sys).empty());
}

// Drawing on the CPU (not composited), the variables the application sets for
// itself and the web engine reach no program it starts; compositing is left to the view's
// policy, not to a variable.
TEST(RasterMode, TheVariablesSetForTheCpuReachNoStartedProgram) {
  // Clears the WebKit, GDK and EGL variables so values inherited from the caller's environment
  // cannot steer the choice. Then it sets LIBGL_ALWAYS_SOFTWARE=1 so the CPU path is taken.
  for (const char* name :
       {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE",
        "GDK_GL", "__EGL_VENDOR_LIBRARY_FILENAMES", "__EGL_VENDOR_LIBRARY_DIRS"})
    ::unsetenv(name);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  // Narrows the affinity to the first CPU the process may use, so apply_raster_mode sees a single
  // core. The full set is put back right after the call.
  cpu_set_t all, one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const auto choice = glyphbarn_lib::platform::apply_raster_mode();
  ::sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(choice.mode, glyphbarn_lib::platform::RasterMode::Cpu);
  EXPECT_FALSE(choice.composited);
  // Inside this process the CPU variables are set for WebKit and GDK, and the disable-compositing
  // variable stays unset.
  EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
  EXPECT_STREQ(std::getenv("GDK_GL"), "disable");
  EXPECT_EQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), nullptr);
  // A child `env` prints the environment it inherited. The variables set above must not appear in
  // it, while the user's own LIBGL_ALWAYS_SOFTWARE must.
  auto env = glyphbarn_lib::util::run_process({"env"});
  ASSERT_TRUE(env);
  EXPECT_EQ(env->out.find("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), std::string::npos);
  EXPECT_EQ(env->out.find("GDK_GL="), std::string::npos);
  EXPECT_NE(env->out.find("LIBGL_ALWAYS_SOFTWARE=1"), std::string::npos) << "the user's own setting passes on";
}
