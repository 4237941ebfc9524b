// Updates through the dispatcher, as the page calls them, against the local HTTPS test server:
// the version order, the manifest's shapes, the feed a version asks, announcing a release once,
// the background loop, signatures judged like `minisign -V`, and installing a package into a
// temporary install folder with a window whose restart is recorded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <sstream>

#include "app/dispatch.h"
#include "platform/window_shell.h"
#include "settings/settings.h"
#include "support/log_capture.h"
#include "support/test_app.h"
#include "support/web_fixture.h"
#include "updater/package.h"
#include "updater/release.h"
#include "updater/signature.h"
#include "updater/updater.h"
#include "util/json.h"
#include "util/process.h"

using namespace glyphbarn_lib;
using util::json::Json;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

const std::string kHost = "updates.quillworkstudio.de";
const std::string kPackagePath = "/glyphbarn/glyphbarn-1.0.2-linux-x86_64.tar.gz";
const std::string kPackageUrl = "https://" + kHost + kPackagePath;

// Runs a command and returns its standard output, or an empty string when it could not start or
// exited nonzero. Either failure also marks the current test as failed without stopping it, with
// the error text or the launch error in the message.
std::string run(const Strings& argv) {
  auto r = util::run_process(argv);
  EXPECT_TRUE(r && r->exit_code == 0) << argv[0] << ": " << (r ? r->err : r.error().text);
  return r ? r->out : "";
}

// Reads the whole file as bytes. A missing file gives an empty string, because the stream simply
// fails; RecordingWindow relies on this when the executable is absent.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates any earlier content, so serving a new manifest or signature over the same path
// replaces it completely.
void write(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Standard Base64 with '=' padding. The loop encodes whole three-byte groups, and the tail handles
// one or two leftover bytes. For example, the single byte 'M' (0x4D) gives v = 0x4D0000: v>>18 =
// 19 ('T') and (v>>12)&63 = 16 ('Q'), so the output is "TQ==".
std::string b64(std::string_view data) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 | (unsigned char)data[i + 2];
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
  }
  // One byte is left, so only two characters carry data and two '=' follow; two bytes left give
  // three characters and one '='.
  if (i + 1 == data.size()) {
    unsigned v = (unsigned char)data[i] << 16;
    out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == data.size()) {
    unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8;
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
  }
  return out;
}

// Accumulates six bits per alphabet character and emits a byte whenever eight or more are pending.
// For example, in "TQ==", T=19 and Q=16 give v=1232 with 12 bits pending; 12-8 leaves 4, and
// (1232>>4)&0xff = 77, which is 'M'. The leftover 4 bits are dropped.
std::string unb64(std::string_view text) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : text) {
    int d = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    // Padding, newlines and any other character outside the alphabet are skipped silently rather
    // than rejected.
    if (d < 0) continue;
    // The unsigned v wraps as it grows, but only the low bits+8 bits are ever read, so the wrap
    // does not change the output.
    v = v << 6 | d;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xff);
    }
  }
  return out;
}

// A minisign key pair made with the real tool, and signing with it.
struct KeyPair {
  // Must stay declared before pub and sec, because members are initialised in declaration order
  // and their initialisers call dir.path().
  gbtest::TempDir dir;
  fs::path pub = dir.path() / "key.pub", sec = dir.path() / "key.sec";
  // -W leaves the secret key without a password, so later -S calls need no prompt. -f lets
  // generation overwrite existing key files.
  KeyPair() { run({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", sec.string()}); }
  // Base64 of the whole .pub file, comment line included, which is the form options->pubkey and
  // parse_public_key accept.
  std::string pubkey() const { return b64(read(pub)); }  // as the configuration holds it
  // The signature file of `file`: "ED" (prehashed) unless `legacy` ("Ed").
  std::string sign(const fs::path& file, bool legacy = false,
                   const std::string& comment = "timestamp:1 file:pkg") const {
    // The signature always lands beside the file, so signing the same file again overwrites it;
    // the text is read back before that can happen.
    fs::path sig = file.string() + ".minisig";
    Strings argv{"minisign", "-S", "-s", sec.string(), "-m", file.string(), "-x", sig.string(), "-t", comment};
    if (legacy) argv.push_back("-l");
    run(argv);
    return read(sig);
  }
};

// Function-local statics create each key pair once per test process, on first use, and every test
// then shares it. other_keys is a second, independent pair used for the wrong-key verdict.
const KeyPair& keys() {
  static KeyPair k;
  return k;
}
const KeyPair& other_keys() {
  static KeyPair k;
  return k;
}

// One archive member for make_tarball. data holds a file's content and target a link's
// destination. A mode of -1 writes no "mode" key, which leaves the permission choice to the
// script.
struct Entry {
  std::string name, type, data, target;
  int mode = -1;
};
using Entries = std::vector<Entry>;

// The release 1.0.2 for this build, holding the executable `exe`.
Entries good_entries(const std::string& exe, const std::string& version = "1.0.2") {
  // The executable is given mode 04755 (set-user-id) so the install test can check that it arrives
  // as 0755. The executable must stay third, because UnsafeOrWrongPackagesAreRefused removes it by
  // position.
  return {
      {"glyphbarn/", "dir"},
      {"glyphbarn/release.json", "file", R"({"version": ")" + version + R"(", "target": "linux-x86_64"})"},
      {"glyphbarn/" + exe, "file", "#!/bin/sh\necho new\n", "", 04755},
      {"glyphbarn/glyphbarn", "file", "#!/bin/sh\necho cli\n", "", 0755},
      {"glyphbarn/lib/", "dir"},
      {"glyphbarn/lib/data.txt", "file", "data of 1.0.2"},
      {"glyphbarn/lib/link", "symlink", "", "data.txt"},
  };
}

// Every non-folder below `dir`, relative to it, links not followed.
Strings listing(const fs::path& dir) {
  // is_symlink is checked first because is_directory follows links. By default the iterator does
  // not descend into linked folders, so lib/link is listed but never entered. The result is sorted
  // so it compares equal to the expected vectors.
  Strings out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_symlink() || !e.is_directory()) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Text that compresses poorly, so a package spans several pieces of a download.
std::string filler(std::size_t size) {
  // A xorshift generator with a fixed start gives the same content on every run. Each character is
  // a hex digit picked by the low four bits of the state.
  std::string out;
  std::uint32_t x = 2463534242u;
  while (out.size() < size) {
    // Three shift-xor steps. Starting from a nonzero value, they never reach zero, so the sequence
    // never sticks on one character.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    out += "0123456789abcdef"[x & 15];
  }
  return out;
}

// Writes the member list as JSON beside the output file (out + ".json") and has the Python script
// build the archive from it. If the script fails, the test is marked failed through run.
void make_tarball(const Entries& entries, const fs::path& out) {
  Json list = Json::array();
  for (const auto& e : entries) {
    Json j = {{"name", e.name}, {"type", e.type}, {"data", e.data}, {"target", e.target}};
    if (e.mode >= 0) j["mode"] = e.mode;
    list.push_back(j);
  }
  fs::path spec = out.string() + ".json";
  write(spec, list.dump());
  run({"/usr/bin/python3", std::string(GB_SOURCE_DIR) + "/tests/tools/make_tarball.py", spec.string(), out.string()});
}

// A window whose restart is recorded: it fails with `failure`, or else never returns until
// the test ends (as the real one replaces the process).
struct RecordingWindow : platform::WindowShell {
  // Guards every field below, because an install can call restart while the test thread polls
  // count or reads the recorded vectors.
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::string> failure;
  bool released = false;
  int restarts = 0;
  // running counts restart calls that have not yet returned, and most_running keeps its peak.
  // ConcurrentInstallsNeverSwapOverEachOther expects a peak of 1.
  int running = 0, most_running = 0;
  fs::path install;
  std::vector<Strings> trees;            // the install folder at each restart
  std::vector<std::string> executables;  // its executable's content at each restart

  std::expected<void, std::string> print_window() override { return {}; }
  // Records the install folder and executable first, then wakes waiters with the lock dropped so
  // they can take it. With no failure set, it then blocks until release(), standing in for a
  // restart that never returns. With failure set, it returns the failure text at once.
  std::string restart() override {
    std::unique_lock lock(mutex);
    ++restarts;
    most_running = std::max(most_running, ++running);
    trees.push_back(listing(install));
    executables.push_back(read(install / "glyphbarn-app"));
    lock.unlock();
    cv.notify_all();
    lock.lock();
    // The predicate guards against spurious wakeups; only release() ends the wait.
    if (!failure) cv.wait(lock, [&] { return released; });
    --running;
    return failure ? *failure : "the test ended";
  }
  void on_before_restart(std::function<void()>) override {}
  void quit() override {}
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
  // Read under the lock because restart may be incrementing it at the same moment on the install's
  // side.
  int count() {
    std::lock_guard lock(mutex);
    return restarts;
  }
};

class Updates : public ::testing::Test {
 protected:
  gbtest::WebFixture& web = gbtest::WebFixture::get();
  gbtest::TempHome home;
  gbtest::TempDir tmp;
  // Made canonical so that parent and install, and every listing or snapshot built from them, have
  // no symlinked components even when the temporary folder sits under a link.
  fs::path root = fs::canonical(tmp.path());
  fs::path parent = root / "opt";
  fs::path install = parent / "glyphbarn";
  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
  // Shared with the app, so a test that changes options->version changes the next check;
  // PreReleasesAskOnlyTheBetaFeed relies on this.
  std::shared_ptr<updater::UpdaterOptions> options = std::make_shared<updater::UpdaterOptions>();
  std::shared_ptr<settings::State> settings = std::make_shared<settings::State>(settings::Settings{});
  gbtest::TestApp app;

  void SetUp() override {
    // A single stable feed. The beta feed is derived from it by beta_endpoint, which puts "beta/"
    // before the last path segment.
    options->endpoints = {"https://" + kHost + "/glyphbarn/latest.json"};
    options->pubkey = keys().pubkey();
    options->version = "1.0.1";
    options->executable = install / "glyphbarn-app";
    // A zero first delay lets the spawned loop check at once. The one-hour interval keeps a second
    // turn from starting during a test.
    options->first_check = std::chrono::milliseconds(0);
    options->interval = std::chrono::hours(1);
    app.manage(options);
    app.manage(settings);
    // Registered under the WindowShell interface, so a restart reaches RecordingWindow::restart
    // instead of a real window.
    app.manage<platform::WindowShell>(window);
    window->install = install;
    // An installed release 1.0.1.
    fs::create_directories(install / "lib");
    // The presence of release.json marks a copy installed from a release.
    // NothingToInstallOrNotAReleaseCopy deletes it to get the refusal.
    write(install / "release.json", R"({"version": "1.0.1", "target": "linux-x86_64"})");
    write(install / "glyphbarn-app", "old app");
    fs::permissions(install / "glyphbarn-app", fs::perms(0755));
    write(install / "old.txt", "only in 1.0.1");
    write(install / "lib" / "data.txt", "data of 1.0.1");
  }
  // Unblocks any restart still waiting, as in InstallsSwapsAndRestarts, so no install stays parked
  // in restart after the test body ends.
  void TearDown() override { window->release(); }

  // Serves a manifest at the stable feed (or `path`).
  void serve_manifest(const Json& manifest, const std::string& path = "/glyphbarn/latest.json") {
    // Each manifest gets a fresh numbered file, so serving several manifests in one test never
    // rewrites a file an earlier override named.
    fs::path file = root / ("manifest" + std::to_string(++served_) + ".json");
    write(file, manifest.dump());
    web.override_path(path, {{"file", file.string()}});
  }
  // Builds, signs and serves a package; the manifest names it.
  void serve_release(const Entries& entries, bool chunked = false, bool tamper = false) {
    // Every call rebuilds the same root/pkg.tar.gz, so tests read the package size from this path
    // afterwards.
    fs::path pkg = root / "pkg.tar.gz";
    make_tarball(entries, pkg);
    // The signature is made before tampering, so it matches the original bytes and the single
    // flipped bit in the middle makes verification fail.
    std::string sig = keys().sign(pkg);
    if (tamper) {
      std::string bytes = read(pkg);
      bytes[bytes.size() / 2] ^= 1;
      write(pkg, bytes);
    }
    Json answer = {{"file", pkg.string()}};
    // A chunked answer gives the download no known total; the chunked test expects the progress
    // events to report "/0" as the total.
    if (chunked) answer["chunked"] = true;
    web.override_path(kPackagePath, answer);
    // The manifest signature is the Base64 of the whole .minisig text, the same form
    // SameVerdictAsMinisign passes to parse_signature.
    serve_manifest({{"version", "1.0.2"},
                    {"notes", "Faster scans"},
                    {"pub_date", "2026-12-01T10:00:00Z"},
                    {"platforms", {{"linux-x86_64", {{"url", kPackageUrl}, {"signature", b64(sig)}}}}}});
  }

  // Starts a call; the answer lands in the returned slot (which outlives the test body).
  std::shared_ptr<std::optional<CommandResult>> start(const std::string& name) {
    // The callback holds its own reference to the slot, so an answer that arrives late, or never,
    // as with a restart that blocks, never writes into a destroyed object.
    auto slot = std::make_shared<std::optional<CommandResult>>();
    EXPECT_TRUE(invoke_handler(app, name, Json::object(), [slot](CommandResult r) { *slot = std::move(r); }));
    return slot;
  }
  // Pumps the app until the handler answers. If pumping gives up, the test is marked failed and a
  // "no answer" error is returned so the caller's comparisons still run.
  CommandResult call(const std::string& name) {
    auto slot = start(name);
    EXPECT_TRUE(app.pump_until([&] { return slot->has_value(); })) << name;
    return slot->value_or(std::unexpected(std::string("no answer")));
  }

  // Turns each progress event into "state downloaded/total", such as "ready 5120/5120". A total of
  // 0 means the size was not known.
  Strings progress() {
    Strings out;
    for (const auto& e : app.events_named("update://progress"))
      out.push_back(std::string(e.payload["state"]) + " " +
                    std::to_string(e.payload["downloaded"].get<std::uint64_t>()) + "/" +
                    std::to_string(e.payload["total"].get<std::uint64_t>()));
    return out;
  }
  // Everything in the install folder's parent, with contents: to show nothing changed.
  std::map<std::string, std::string> snapshot() {
    // Maps each path below parent to its file content, "-> target" for a link, or "/" for a
    // folder. Comparing two snapshots therefore shows any added, removed or rewritten entry, and
    // links are not followed.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(parent)) {
      const auto rel = fs::relative(e.path(), parent).string();
      out[rel] = e.is_symlink()        ? "-> " + fs::read_symlink(e.path()).string()
                 : e.is_regular_file() ? read(e.path())
                                       : "/";
    }
    return out;
  }

  int served_ = 0;
};

// The expected answer when restart returns "exec failed": the update stays installed and the
// window's own text appears in parentheses.
const std::string kRestartFailed = "The update is installed; restart Glyphbarn to use it (exec failed)";

}  // namespace

// Covers semantic-versioning precedence. Build metadata is ignored, a leading "v" is accepted, a
// pre-release ranks below its release, numeric identifiers compare as numbers (beta.2 < beta.11),
// and a numeric identifier ranks below an alphanumeric one (alpha.1 < alpha.beta).
TEST(UpdateVersions, SemanticVersioningOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"1.0.2", "1.0.1", 1},
      {"1.0.1", "1.0.1", 0},
      {"1.0.0", "1.0.1", -1},
      {"v1.0.2", "1.0.1", 1},
      {"1.1.0-rc.1", "1.0.1", 1},
      {"1.0.1-rc.1", "1.0.1", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0+build.5", "1.0.0", 0},
      {"10.0.0", "9.9.9", 1},
  };
  for (const auto& c : cases) {
    auto a = updater::parse_version(c.a), b = updater::parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    auto order = updater::compare_versions(*a, *b);
    // Only the sign of compare_versions is checked, so any magnitude it returns is folded to -1, 0
    // or 1 first.
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
  // These are rejected: too few or too many parts, a leading zero in a number or in a numeric
  // pre-release identifier, an empty pre-release, an empty part, and text with no version at all.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "1.0.0-01", "abc", "", "1.0.0.0", "1..0"})
    EXPECT_FALSE(updater::parse_version(bad)) << bad;
  EXPECT_EQ(updater::parse_version("x").error(), "invalid version `x`");
}

TEST(UpdateEndpoints, VariablesAndBetaFeed) {
  // Placeholders are filled with the target, the architecture from update_arch, the running
  // version and the bundle type.
  EXPECT_EQ(updater::fill_endpoint("https://h/{{target}}/{{arch}}/{{current_version}}.{{bundle_type}}", "1.0.1"),
            "https://h/linux/" + std::string(updater::update_arch()) + "/1.0.1.tar.gz");
  // The port and host are kept; only "beta/" is inserted before the file name.
  EXPECT_EQ(updater::beta_endpoint({"https://updates.example:8443/glyphbarn/latest.json"}),
            "https://updates.example:8443/glyphbarn/beta/latest.json");
}

// Our verdict on each signature equals minisign's own.
TEST(UpdateSignatures, SameVerdictAsMinisign) {
  gbtest::TempDir dir;
  fs::path pkg = dir.path() / "pkg.tar.gz";
  // 100003 bytes, so the streaming check below feeds 25 pieces of up to 4096 bytes instead of one.
  write(pkg, std::string(100'000, 'p') + "end");
  const std::string good_ed = keys().sign(pkg);
  const std::string good_legacy = keys().sign(pkg, true);
  const std::string other = other_keys().sign(pkg);
  // Splits on newlines; join puts a newline after every line, so an untouched signature
  // round-trips unchanged.
  auto lines = [](const std::string& sig) {
    Strings out;
    std::stringstream s(sig);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
  };
  auto join = [](const Strings& l) {
    std::string out;
    for (const auto& x : l) out += x + "\n";
    return out;
  };
  auto with_line = [&](const std::string& sig, int i, const std::string& text) {
    auto l = lines(sig);
    l[i] = text;
    return join(l);
  };
  // Overwrites the first two decoded bytes of the signature line, which are the algorithm tag, and
  // re-encodes. The key id and the signature bytes stay as they were.
  auto algorithm = [&](const std::string& sig, const char* alg) {
    std::string raw = unb64(lines(sig)[1]);
    raw.replace(0, 2, alg);
    return with_line(sig, 1, b64(raw));
  };
  struct Row {
    const char* name;
    std::string sig;
    bool change_byte = false;
  };
  // No row states an expected verdict. For each one, minisign's exit code decides what
  // updater::verify must return.
  const Row rows[] = {
      {"good ED", good_ed},
      {"good Ed", good_legacy},
      {"one package byte changed (ED)", good_ed, true},
      {"one package byte changed (Ed)", good_legacy, true},
      {"another key", other},
      {"edited trusted comment", with_line(good_ed, 2, "trusted comment: timestamp:2 file:pkg")},
      {"unknown algorithm", algorithm(good_ed, "EX")},
      {"algorithm switched to Ed", algorithm(good_ed, "Ed")},
      {"truncated", good_ed.substr(0, good_ed.size() / 2)},
      {"signature line not Base64", with_line(good_ed, 1, "not*base64")},
      {"global signature cut", with_line(good_ed, 3, lines(good_ed)[3].substr(0, 40))},
  };
  auto key = updater::parse_public_key(keys().pubkey());
  ASSERT_TRUE(key) << key.error();
  const std::string original = read(pkg);
  for (const auto& row : rows) {
    std::string data = original;
    // This flips a package byte at offset 500, so the signature stays intact and only the data
    // differs.
    if (row.change_byte) data[500] ^= 1;
    fs::path file = dir.path() / "checked";
    fs::path sigfile = dir.path() / "checked.minisig";
    write(file, data);
    write(sigfile, row.sig);
    auto oracle = util::run_process(
        {"minisign", "-V", "-q", "-p", keys().pub.string(), "-m", file.string(), "-x", sigfile.string()});
    ASSERT_TRUE(oracle);
    // A signature that fails to parse counts as a rejection, which must match a nonzero minisign
    // exit.
    auto sig = updater::parse_signature(b64(row.sig));
    bool ours = sig && updater::verify(*key, *sig, data).has_value();
    EXPECT_EQ(ours, oracle->exit_code == 0) << row.name;
    // The same verdict when the file arrives piece by piece.
    if (sig) {
      // The streaming verifier is fed 4096-byte pieces and must agree with the one-shot verdict.
      // finish also receives the whole data.
      updater::StreamVerifier v(*key, *sig);
      for (std::size_t i = 0; i < data.size(); i += 4096) v.update(std::string_view(data).substr(i, 4096));
      EXPECT_EQ(v.finish(data).has_value(), ours) << row.name;
    }
  }
  EXPECT_FALSE(updater::parse_signature("%%% not base64"));
  // A public key whose key line decodes to far too few bytes is refused.
  EXPECT_FALSE(updater::parse_public_key(b64("untrusted comment: x\nRWQ=\n")));
}

TEST_F(Updates, ManifestShapes) {
  const Json package = {{"url", kPackageUrl}, {"signature", "c2ln"}};
  struct Case {
    const char* name;
    Json manifest;
    std::string answer;  // the answer's JSON, or "error: ..." for a rejection
  };
  // A positive answer echoes the manifest version as written, including a leading "v", and adds
  // the running version as "current". date is null unless pub_date is a string. A version that is
  // not newer answers "null", with no error.
  const Case cases[] = {
      {"platforms map",
       {{"version", "1.0.2"},
        {"notes", "n"},
        {"pub_date", "2026-12-01"},
        {"platforms", {{"linux-x86_64", package}, {"linux-aarch64", package}}}},
       R"({"version":"1.0.2","current":"1.0.1","notes":"n","date":"2026-12-01"})"},
      {"top level",
       {{"version", "v1.0.2"}, {"notes", "n"}, {"url", kPackageUrl}, {"signature", "c2ln"}},
       R"({"version":"v1.0.2","current":"1.0.1","notes":"n","date":null})"},
      {"pub_date a number, no notes",
       {{"version", "1.0.2"}, {"pub_date", 20261201}, {"url", kPackageUrl}, {"signature", "c2ln"}},
       R"({"version":"1.0.2","current":"1.0.1","notes":null,"date":null})"},
      {"same version", {{"version", "1.0.1"}, {"url", kPackageUrl}, {"signature", "c2ln"}}, "null"},
      {"older version", {{"version", "1.0.0"}, {"platforms", Json::object()}}, "null"},
      {"missing url",
       {{"version", "1.0.2"}, {"signature", "c2ln"}},
       "error: Couldn't check for updates: the `url` field was not set on the updater response"},
      {"missing signature",
       {{"version", "1.0.2"}, {"platforms", {{"linux-x86_64", {{"url", kPackageUrl}}}}}},
       "error: Couldn't check for updates: the `signature` field was not set on the updater response"},
      {"missing platform",
       {{"version", "1.0.2"}, {"platforms", {{"darwin-aarch64", package}}}},
       "error: Couldn't check for updates: the platform `linux-x86_64` was not found in the updater response"},
      {"unreadable version",
       {{"version", "next"}, {"url", kPackageUrl}, {"signature", "c2ln"}},
       "error: Couldn't check for updates: invalid version `next` in the updater response"},
  };
  for (const auto& c : cases) {
    serve_manifest(c.manifest);
    auto r = call("check_for_update");
    // Successes and rejections are folded into one string so each case compares against a single
    // expected text.
    EXPECT_EQ(r ? *r : "error: " + r.error(), c.answer) << c.name;
  }
  web.override_path("/glyphbarn/latest.json", {{"status", 500}});
  EXPECT_EQ(call("check_for_update").error(),
            "Couldn't check for updates: HTTP status server error (500 Internal Server Error) for url (https://" +
                kHost + "/glyphbarn/latest.json)");
}

// Offline, the page gets the host in words; the transfer's own text goes to the log, as an error
// for a check the user asked for and at info level for the background loop's.
TEST_F(Updates, AnUnreachableFeedIsNamedByItsHost) {
  // The page's wording names only the host. The transfer's own error text appears only in the log.
  const std::string words = "Couldn't check for updates: couldn't reach " + kHost + ". Check your connection.";
  const std::string logged =
      "update check: error sending request for url (https://" + kHost + "/glyphbarn/latest.json): ";
  web.down();
  {
    gbtest::LogCapture log("glyphbarn_lib::updater", spdlog::level::err);
    EXPECT_EQ(call("check_for_update").error(), words);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with(logged)) << log.lines()[0];
  }
  {
    gbtest::LogCapture log("glyphbarn_lib::updater", spdlog::level::info);
    // Called directly, it runs one turn and returns. That turn logs the transfer error and then
    // the worded message, both at info level.
    updater::background_update_loop(app);
    const Strings lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with(logged)) << lines[0];
    EXPECT_EQ(lines[1], "background update check: " + words + "\n");
  }
}

TEST_F(Updates, PreReleasesAskOnlyTheBetaFeed) {
  serve_manifest({{"version", "1.0.2"}, {"url", kPackageUrl}, {"signature", "c2ln"}});
  serve_manifest({{"version", "1.1.0-rc.2"}, {"url", kPackageUrl}, {"signature", "c2ln"}},
                 "/glyphbarn/beta/latest.json");
  // While 1.0.1 is running, only the stable feed is asked, so the 1.0.2 release is found.
  EXPECT_EQ(Json::parse(*call("check_for_update"))["version"], "1.0.2");
  // Switching the running version to a pre-release makes the next check ask only the beta feed.
  options->version = "1.1.0-rc.1";
  EXPECT_EQ(Json::parse(*call("check_for_update"))["version"], "1.1.0-rc.2");
  auto requests = web.requests();
  // Exactly two requests prove that neither check asked both feeds. The first request's user agent
  // carries the running version at that moment.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].host + requests[0].path, kHost + "/glyphbarn/latest.json");
  EXPECT_EQ(requests[0].ua, "Glyphbarn/1.0.1");
  EXPECT_EQ(requests[1].host + requests[1].path, kHost + "/glyphbarn/beta/latest.json");
}

TEST_F(Updates, AReleaseIsAnnouncedOnce) {
  const Json release = {{"version", "1.0.2"}, {"notes", "Faster"}, {"url", kPackageUrl}, {"signature", "c2ln"}};
  const Json nothing = {{"version", "1.0.1"}, {"url", kPackageUrl}, {"signature", "c2ln"}};
  serve_manifest(release);
  ASSERT_TRUE(call("check_for_update"));
  ASSERT_TRUE(call("check_for_update"));
  // A repeated find of the same version does not announce it again.
  EXPECT_EQ(app.events_named("update://available").size(), 1u);
  web.override_path("/glyphbarn/latest.json", {{"status", 503}});  // a failed check keeps it
  // A failing check leaves the remembered release in place, so finding it again afterwards stays
  // silent.
  ASSERT_FALSE(call("check_for_update"));
  serve_manifest(release);
  ASSERT_TRUE(call("check_for_update"));
  EXPECT_EQ(app.events_named("update://available").size(), 1u);
  serve_manifest(nothing);  // nothing found forgets it
  // A check that finds nothing newer forgets the release, so the next find announces it a second
  // time.
  EXPECT_EQ(*call("check_for_update"), "null");
  serve_manifest(release);
  ASSERT_TRUE(call("check_for_update"));
  auto events = app.events_named("update://available");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload,
            Json({{"version", "1.0.2"}, {"current", "1.0.1"}, {"notes", "Faster"}, {"date", nullptr}}));
}

TEST_F(Updates, LoopReadsAutoUpdateEachTurnAndLogsFailures) {
  gbtest::LogCapture log("glyphbarn_lib::updater", spdlog::level::info);
  settings::Settings off;
  off.auto_update = false;
  settings->replace(off);
  // With auto_update off, the turn makes no request at all. The setting is read on each turn, as
  // the re-enable below shows.
  updater::background_update_loop(app);
  EXPECT_TRUE(web.requests().empty());

  settings->replace(settings::Settings{});
  web.override_path("/glyphbarn/latest.json", {{"status", 404}});
  updater::background_update_loop(app);
  EXPECT_EQ(web.requests().size(), 1u);
  EXPECT_EQ(log.lines(), Strings{"background update check: Couldn't check for updates: HTTP status client error "
                                 "(404 Not Found) for url (https://" +
                                 kHost + "/glyphbarn/latest.json)\n"});

  // Spawned: the first turn after its delay announces the release.
  serve_manifest({{"version", "1.0.2"}, {"url", kPackageUrl}, {"signature", "c2ln"}});
  // With first_check at zero, the spawned loop's first turn comes at once and announces 1.0.2.
  updater::spawn_update_loop(app);
  EXPECT_TRUE(app.pump_until([&] { return !app.events_named("update://available").empty(); }));
}

TEST_F(Updates, InstallsSwapsAndRestarts) {
  serve_release(good_entries("glyphbarn-app"));
  // Leftovers of an install that was killed are removed first.
  fs::create_directories(parent / ".glyphbarn-update-Ab12Cd" / "lib");
  write(parent / ".glyphbarn-download-Xy34Zw", "partial");
  auto slot = start("install_update");
  ASSERT_TRUE(app.pump_until([&] { return window->count() == 1; }));
  app.drain();
  // The restart blocks until TearDown, so install_update never answers.
  EXPECT_FALSE(slot->has_value());  // the restart ends the process: never answered

  auto states = progress();
  ASSERT_GE(states.size(), 3u);
  const std::string size = std::to_string(fs::file_size(root / "pkg.tar.gz"));
  // For a download of known size, the last three progress states all report the full package size
  // as both the count and the total.
  EXPECT_EQ(states[states.size() - 3], "downloading " + size + "/" + size);
  EXPECT_EQ(states[states.size() - 2], "installing " + size + "/" + size);
  EXPECT_EQ(states.back(), "ready " + size + "/" + size);
  EXPECT_EQ(app.events_named("update://available").size(), 1u);

  const Strings expected{"glyphbarn", "glyphbarn-app", "lib/data.txt", "lib/link", "release.json"};
  // old.txt is absent: the install folder is replaced as a whole rather than merged with the old
  // one.
  EXPECT_EQ(listing(install), expected);
  // The tree was already swapped in when restart was called, not afterwards.
  EXPECT_EQ(window->trees[0], expected);  // in place when the restart was asked
  EXPECT_EQ(window->executables[0], "#!/bin/sh\necho new\n");
  EXPECT_EQ(read(install / "lib" / "data.txt"), "data of 1.0.2");
  EXPECT_EQ(fs::read_symlink(install / "lib" / "link"), "data.txt");
  // The set-user-id bit from the package's 04755 mode is not kept, so the executable is installed
  // as 0755.
  EXPECT_EQ(fs::status(install / "glyphbarn-app").permissions(), fs::perms(0755));  // set-user-id dropped
  EXPECT_FALSE(fs::exists(parent / ".glyphbarn-update-Ab12Cd"));
  // Only the new install folder is left under parent: no backup of 1.0.1 and no temporary folder
  // remains.
  EXPECT_EQ(listing(parent), Strings({"glyphbarn/glyphbarn", "glyphbarn/glyphbarn-app", "glyphbarn/lib/data.txt",
                                      "glyphbarn/lib/link", "glyphbarn/release.json"}));
}

TEST_F(Updates, ChunkedDownloadHasNoTotalAndAFailedRestartRejects) {
  window->failure = "exec failed";
  auto entries = good_entries("glyphbarn-app");
  // About 64 KiB of filler makes the chunked download report several progress states before
  // installing.
  entries.push_back({"glyphbarn/lib/big.txt", "file", filler(65'536)});
  serve_release(entries, /*chunked=*/true);
  EXPECT_EQ(call("install_update").error(), kRestartFailed);
  auto states = progress();
  ASSERT_GE(states.size(), 4u);  // a few chunks
  // Every state before the last two reports a total of 0, because the chunked download has no
  // known size.
  for (std::size_t i = 0; i + 2 < states.size(); ++i) EXPECT_TRUE(states[i].ends_with("/0")) << states[i];
  EXPECT_TRUE(states[states.size() - 2].starts_with("installing "));
  // The update stays installed even though the restart failed.
  EXPECT_EQ(read(install / "release.json"), R"({"version": "1.0.2", "target": "linux-x86_64"})");
}

TEST_F(Updates, TamperedPackageIsNotInstalled) {
  serve_release(good_entries("glyphbarn-app"), false, /*tamper=*/true);
  const auto before = snapshot();
  EXPECT_EQ(call("install_update").error(), "Couldn't download the update: the signature does not match the package");
  const std::string size = std::to_string(fs::file_size(root / "pkg.tar.gz"));
  // The error event reports the full download count with a total of 0.
  EXPECT_EQ(progress().back(), "error " + size + "/0");
  // A signature mismatch leaves every file under parent untouched and never calls restart.
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(window->count(), 0);
}

TEST_F(Updates, UnsafeOrWrongPackagesAreRefused) {
  auto with = [](Entries e, Entry extra) {
    e.push_back(std::move(extra));
    return e;
  };
  auto without_exe = good_entries("glyphbarn-app");
  // Removes the third entry, the executable, from the good package.
  without_exe.erase(without_exe.begin() + 2);
  struct Case {
    const char* name;
    Entries entries;
    std::string error;
  };
  const Entries good = good_entries("glyphbarn-app");
  // A link to the top folder lets the cases below climb out through it. l1/.. resolves to the
  // parent of the package's top folder.
  const Entry l1_top{"glyphbarn/l1", "symlink", "", "."};
  const Case cases[] = {
      {"absolute name", with(good, {"/tmp/evil", "file", "x"}),
       "the package holds an entry with an absolute name: /tmp/evil"},
      {"climbs out", with(good, {"glyphbarn/../evil", "file", "x"}),
       "the package holds an entry with `..` in its name: glyphbarn/../evil"},
      {"link out", with(good, {"glyphbarn/lib/out", "symlink", "", "../../x"}),
       "the package holds a link that leads outside it: glyphbarn/lib/out"},
      {"absolute link", with(good, {"glyphbarn/etc", "symlink", "", "/etc"}),
       "the package holds a link that leads outside it: glyphbarn/etc"},
      {"out through a link to the top", with(with(good, l1_top), {"glyphbarn/esc", "symlink", "", "l1/.."}),
       "the package holds a link that leads outside it: glyphbarn/esc"},
      {"three levels up through one link",
       with(with(good, l1_top), {"glyphbarn/esc", "symlink", "", "l1/l1/l1/../../../etc"}),
       "the package holds a link that leads outside it: glyphbarn/esc"},
      {"out through a link two links deep",
       with(with(with(good, l1_top), {"glyphbarn/lib/l2", "symlink", "", "../l1"}),
            {"glyphbarn/esc", "symlink", "", "lib/l2/.."}),
       "the package holds a link that leads outside it: glyphbarn/esc"},
      {"out through a link that comes later", with(with(good, {"glyphbarn/esc", "symlink", "", "l1/.."}), l1_top),
       "the package holds a link that leads outside it: glyphbarn/esc"},
      {"link loop", with(with(good, {"glyphbarn/a", "symlink", "", "b/x"}), {"glyphbarn/b", "symlink", "", "a/x"}),
       "the package holds a link loop: glyphbarn/a"},
      {"hard link", with(good, {"glyphbarn/hard", "hardlink", "", "glyphbarn/glyphbarn"}),
       "the package holds a hard link: glyphbarn/hard"},
      {"device", with(good, {"glyphbarn/null", "device"}),
       "the package holds an entry of an unsupported kind: glyphbarn/null"},
      {"fifo", with(good, {"glyphbarn/pipe", "fifo"}),
       "the package holds an entry of an unsupported kind: glyphbarn/pipe"},
      {"outside glyphbarn/", with(good, {"other/file", "file", "x"}),
       "the package holds an entry outside `glyphbarn/`: other/file"},
      {"through a link", with(with(good, {"glyphbarn/dir", "symlink", "", "lib"}), {"glyphbarn/dir/x", "file", "x"}),
       "the package holds an entry below something that is not a folder: glyphbarn/dir/x"},
      {"missing executable", without_exe, "the package holds no executable `glyphbarn-app`"},
      {"release.json of another version", good_entries("glyphbarn-app", "1.0.3"),
       "the package holds version `1.0.3` instead of `1.0.2`"},
  };
  const auto before = snapshot();
  for (const auto& c : cases) {
    // Clears earlier events so progress().back() belongs to this case alone.
    app.clear_events();
    serve_release(c.entries);
    EXPECT_EQ(call("install_update").error(), "Couldn't install the update: " + c.error) << c.name;
    EXPECT_TRUE(progress().back().starts_with("error ")) << c.name;
    EXPECT_TRUE(progress().back().ends_with("/0")) << c.name;
    // Each refusal must leave parent exactly as before: no partial install and no temporary folder
    // left behind.
    EXPECT_EQ(snapshot(), before) << c.name;  // nothing replaced, nothing left behind
  }
  EXPECT_EQ(window->count(), 0);
}

// A link is judged by where it really leads through the package's other links: these climb
// and pass through links but stay inside, so they install.
TEST_F(Updates, LinksThroughLinksThatStayInsideInstall) {
  // lib/up leads back to the top folder, so data resolves to lib/data.txt. l1 is the top folder
  // itself, so deep resolves to lib. None of these targets leaves the package.
  auto entries = good_entries("glyphbarn-app");
  entries.push_back({"glyphbarn/lib/up", "symlink", "", ".."});
  entries.push_back({"glyphbarn/data", "symlink", "", "lib/up/lib/data.txt"});
  entries.push_back({"glyphbarn/l1", "symlink", "", "."});
  entries.push_back({"glyphbarn/deep", "symlink", "", "l1/l1/lib/up/lib"});
  make_tarball(entries, root / "pkg.tar.gz");
  // Installs straight from the archive bytes, with no download or signature check, to test only
  // how the links are judged.
  auto installed = updater::install_package(read(root / "pkg.tar.gz"), install, "glyphbarn-app", "1.0.2");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read(install / "data"), "data of 1.0.2");
  EXPECT_EQ(read(install / "deep" / "data.txt"), "data of 1.0.2");
}

TEST_F(Updates, NothingToInstallOrNotAReleaseCopy) {
  serve_manifest({{"version", "1.0.1"}, {"url", kPackageUrl}, {"signature", "c2ln"}});
  // When the manifest offers nothing newer, no download starts and no progress event is sent.
  EXPECT_EQ(call("install_update").error(), "Glyphbarn is up to date.");
  EXPECT_TRUE(progress().empty());

  serve_release(good_entries("glyphbarn-app"));
  // Without release.json, the install is refused before anything under parent changes.
  fs::remove(install / "release.json");  // a build tree or a distribution's package
  const auto before = snapshot();
  EXPECT_EQ(call("install_update").error(),
            "Couldn't install the update: this copy of Glyphbarn was not installed from a release package");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Updates, ConcurrentInstallsNeverSwapOverEachOther) {
  // The restart fails, so both calls answer and the test can compare both recorded trees.
  window->failure = "exec failed";
  serve_release(good_entries("glyphbarn-app"));
  auto first = start("install_update");
  auto second = start("install_update");
  ASSERT_TRUE(app.pump_until([&] { return first->has_value() && second->has_value(); }));
  EXPECT_EQ(first->value().error(), kRestartFailed);
  EXPECT_EQ(second->value().error(), kRestartFailed);
  const Strings expected{"glyphbarn", "glyphbarn-app", "lib/data.txt", "lib/link", "release.json"};
  // A peak of 1 shows that the two restarts never ran at the same time.
  EXPECT_EQ(window->most_running, 1);
  ASSERT_EQ(window->trees.size(), 2u);
  EXPECT_EQ(window->trees[0], expected);
  EXPECT_EQ(window->trees[1], expected);
  // After two installs, parent holds only the installed files, with no temporary or backup folder
  // left beside them.
  EXPECT_EQ(listing(parent).size(), expected.size());  // nothing left beside it
}
