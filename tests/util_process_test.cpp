#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/test_app.h"
#include "util/app_start.h"
#include "util/process.h"

namespace fs = std::filesystem;
using glyphbarn_lib::util::close_start_report;
using glyphbarn_lib::util::kStartReportVariable;
using glyphbarn_lib::util::no_display_text;
using glyphbarn_lib::util::ProcessOptions;
using glyphbarn_lib::util::report_start_failure;
using glyphbarn_lib::util::run_process;
using glyphbarn_lib::util::spawn_detached;
using glyphbarn_lib::util::spawn_reporting;
using glyphbarn_lib::util::spawn_watched;
using glyphbarn_lib::util::start_report_line;
using glyphbarn_lib::util::take_start_report;
using glyphbarn_lib::util::withhold_from_children;

TEST(RunProcess, OutputsAndExitStatus) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    std::string out, err;
  };
  const Case cases[] = {
      {{"sh", "-c", "printf 'out'; printf 'err' >&2"}, 0, "out", "err"},
      {{"sh", "-c", "exit 3"}, 3, "", ""},
      {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, "", ""},
      // Arguments are passed as they are, never through a shell.
      {{"printf", "%s|", "a b", "$HOME", "'quoted'", ";", ""}, 0, "a b|$HOME|'quoted'|;||", ""},
      // Standard input is /dev/null: a reader of it ends at once.
      {{"cat"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto r = run_process(c.argv);
    ASSERT_TRUE(r) << c.argv.back() << ": " << r.error().text;
    EXPECT_EQ(r->exit_code, c.exit_code) << c.argv.back();
    EXPECT_EQ(r->out, c.out) << c.argv.back();
    EXPECT_EQ(r->err, c.err) << c.argv.back();
  }
}

TEST(RunProcess, StartFailuresAreDistinctFromExitCodes) {
  gbtest::TempDir dir;
  const fs::path not_exec = dir.path() / "not-executable";
  std::ofstream(not_exec) << "#!/bin/sh\necho hi\n";
  ::chmod(not_exec.c_str(), 0644);

  struct Case {
    std::vector<std::string> argv;
    std::string text;
  };
  const Case cases[] = {
      {{"glyphbarn-no-such-program-x"}, "No such file or directory (os error 2)"},
      {{(dir.path() / "missing").string()}, "No such file or directory (os error 2)"},
      {{not_exec.string()}, "Permission denied (os error 13)"},
      {{dir.path().string()}, "Permission denied (os error 13)"},
      {{"echo", std::string("a\0b", 3)}, "argument holds a NUL byte"},
      {{std::string("ec\0ho", 5)}, "argument holds a NUL byte"},
      {{}, "no program given"},
  };
  for (const auto& c : cases) {
    auto r = run_process(c.argv);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text, c.text);
    auto d = spawn_detached(c.argv);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().text, c.text);
    auto w = spawn_watched(c.argv, std::chrono::milliseconds(100));
    ASSERT_FALSE(w) << c.text;
    EXPECT_EQ(w.error().text, c.text);
  }
}

TEST(RunProcess, ChattyChildOnBothStreamsNeverDeadlocks) {
  // Far more than a pipe holds (64 KiB) on both streams, interleaved.
  const std::string line = "a line of some length to fill the pipe quickly 0123456789";
  auto r = run_process(
      {"sh", "-c", "i=0; while [ $i -lt 4000 ]; do echo \"$1\"; echo \"$1\" >&2; i=$((i+1)); done", "sh", line});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.size(), 4000u * (line.size() + 1));
  EXPECT_EQ(r->err.size(), 4000u * (line.size() + 1));
}

TEST(RunProcess, ChildGetsDefaultBrokenPipeHandling) {
  // We ignore SIGPIPE, and an ignored signal stays ignored across exec: the child must get the
  // default back, or a writer to a closed pipe would keep going.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  auto r = run_process({"grep", "SigIgn", "/proc/self/status"});
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(r) << r.error().text;
  const unsigned long long ignored = std::stoull(r->out.substr(r->out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r->out;
}

TEST(RunProcess, InheritsNoDescriptorOfOurs) {
  gbtest::TempDir dir;
  int fd = ::open((dir.path() / "ours").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Neither our file nor any end of the output pipes besides the program's own standard output
  // and error reaches it (both ends of a pipe show the same pipe number).
  auto r = run_process({"ls", "-l", "/proc/self/fd"});
  ::close(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.find("ours"), std::string::npos) << r->out;
  for (const char* stream : {" 1 -> ", " 2 -> "}) {
    auto at = r->out.find(stream);
    ASSERT_NE(at, std::string::npos) << r->out;
    std::string target = r->out.substr(at + 6, r->out.find('\n', at) - at - 6);
    ASSERT_TRUE(target.starts_with("pipe:")) << target;
    EXPECT_EQ(r->out.find(target), r->out.rfind(target)) << r->out;
  }
  EXPECT_NE(r->out.find("0 -> /dev/null"), std::string::npos) << r->out;
}

TEST(RunProcess, OptionsTimeoutAndFolder) {
  gbtest::TempDir dir;
  auto in_dir = run_process({"pwd"}, ProcessOptions{{}, dir.path().string()});
  ASSERT_TRUE(in_dir);
  EXPECT_EQ(in_dir->out, fs::canonical(dir.path()).string() + "\n");

  // The limit kills the program and its children (which hold the pipes open too).
  auto slow = run_process({"sh", "-c", "sleep 30 & sleep 30"}, ProcessOptions{std::chrono::milliseconds(200), {}});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text, "timed out");
}

TEST(SpawnDetached, StartsWithoutWaiting) {
  gbtest::TempDir dir;
  const fs::path marker = dir.path() / "marker";
  ASSERT_TRUE(spawn_detached({"sh", "-c", "echo started > \"$1\"", "sh", marker.string()}));
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(marker));
}

TEST(SpawnDetached, HoldsOnlyNullStreams) {
  // A descriptor the caller left inheritable (here: a pipe's write end) must not stay open in a
  // program that may live for hours: its reader would never see the end of the pipe.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  gbtest::TempDir dir;
  const fs::path marker = dir.path() / "marker";
  const std::string script =
      "x=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"; "
      "[ -e /proc/$$/fd/" +
      std::to_string(p[1]) +
      " ] && x=\"$x inherited\"; "
      "echo \"$x\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"";
  ASSERT_TRUE(spawn_detached({"sh", "-c", script, "sh", marker.string()}));
  ::close(p[1]);
  ::close(p[0]);
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(marker);
  std::string said;
  std::getline(in, said);
  EXPECT_EQ(said, "/dev/null /dev/null /dev/null");
}

// An opener that fails says how; one that runs on past the wait has handed over and is left
// running, its standard error still open (closing it could end the program with SIGPIPE).
TEST(SpawnWatched, EndedInTimeGivesStatusAndErrorElseNothing) {
  auto failed = spawn_watched({"sh", "-c", "echo 'no method available' >&2; exit 3"}, std::chrono::seconds(20));
  ASSERT_TRUE(failed) << failed.error().text;
  ASSERT_TRUE(failed->has_value());
  EXPECT_EQ((*failed)->exit_code, 3);
  EXPECT_EQ((*failed)->err, "no method available\n");

  // Ends at once although a program it started holds standard error on.
  auto handed_over = spawn_watched({"sh", "-c", "sleep 5 & exit 0"}, std::chrono::seconds(20));
  ASSERT_TRUE(handed_over && handed_over->has_value());
  EXPECT_EQ((*handed_over)->exit_code, 0);

  gbtest::TempDir dir;
  const fs::path marker = dir.path() / "marker";
  const auto start = std::chrono::steady_clock::now();
  auto running = spawn_watched({"sh", "-c", "sleep 0.3; echo late >&2; echo done > \"$1\"", "sh", marker.string()},
                               std::chrono::milliseconds(50));
  ASSERT_TRUE(running) << running.error().text;
  EXPECT_FALSE(running->has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(marker)) << "the program ran on after the wait, writing to its standard error";
}

// The started program finds the report's descriptor in the variable (an older value of it
// replaced), holds only the null streams and that pipe, and what it writes there reaches the
// caller, who collects its exit status.
TEST(SpawnReporting, TheProgramWritesToThePipeTheVariableNames) {
  ::setenv("GB_TEST_REPORT", "99", 1);
  const std::string script =
      "x=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"; "
      "for fd in $(seq 4 64); do [ -e /proc/$$/fd/$fd ] && x=\"$x $fd\"; done; "
      "echo \"$x\" >&\"$GB_TEST_REPORT\"; exit 4";
  auto started = spawn_reporting({"sh", "-c", script}, "GB_TEST_REPORT");
  ::unsetenv("GB_TEST_REPORT");
  ASSERT_TRUE(started) << started.error().text;
  int status = 0;
  ASSERT_EQ(::waitpid(started->pid, &status, 0), started->pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);
  EXPECT_NE(::fcntl(started->report, F_GETFD) & FD_CLOEXEC, 0);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(started->report, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(started->report);
  EXPECT_EQ(text, "/dev/null /dev/null /dev/null\n");  // and no descriptor above the report's

  EXPECT_FALSE(spawn_reporting({"sh", "-c", "exit 0"}, "A=B"));
  EXPECT_FALSE(spawn_reporting({"/nonexistent/program"}, "GB_TEST_REPORT"));
}

// The application takes its start report once: out of the environment, close-on-exec, one line
// written and then closed. A number that names no pipe is left alone.
TEST(StartReport, TakenOnceWrittenOnceAndNeverAStrayFile) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::setenv(kStartReportVariable, std::to_string(p[1]).c_str(), 1);
  take_start_report();
  EXPECT_EQ(std::getenv(kStartReportVariable), nullptr);
  EXPECT_NE(::fcntl(p[1], F_GETFD) & FD_CLOEXEC, 0);
  report_start_failure("glyphbarn: can't open display :5, so the app can't start");
  report_start_failure("a second line goes nowhere");
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  EXPECT_EQ(text, "glyphbarn: can't open display :5, so the app can't start\n");

  gbtest::TempDir dir;
  const int file = ::open((dir.path() / "f").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  for (std::string value : {std::to_string(file), std::string("x") + std::to_string(file), std::string("1")}) {
    ::setenv(kStartReportVariable, value.c_str(), 1);
    take_start_report();
    report_start_failure("never written");
    close_start_report();
  }
  EXPECT_EQ(fs::file_size(dir.path() / "f"), 0u);
  EXPECT_EQ(::close(file), 0) << "the file's descriptor was closed";
}

TEST(StartReport, SentencesAndTheReportedLine) {
  const char* none = "glyphbarn: no display found (set DISPLAY or WAYLAND_DISPLAY), so the app can't start";
  struct Display {
    const char *display, *wayland, *said;
  } displays[] = {
      {nullptr, nullptr, none},
      {"", "", none},
      {":99", nullptr, "glyphbarn: can't open display :99, so the app can't start"},
      {":99", "wayland-0", "glyphbarn: can't open display :99, so the app can't start"},
      {"", "wayland-0", "glyphbarn: can't open display wayland-0, so the app can't start"},
  };
  for (const auto& d : displays) EXPECT_EQ(no_display_text(d.display, d.wayland), d.said);

  struct Line {
    const char *written, *line;
  } lines[] = {
      {"glyphbarn: no display\nmore\n", "glyphbarn: no display"},
      {"Failed to setup app: disk full", "glyphbarn: Failed to setup app: disk full"},
      {"", nullptr},
      {"\nsecond", nullptr},
  };
  for (const auto& l : lines) {
    auto got = start_report_line(l.written);
    EXPECT_EQ(got.has_value(), l.line != nullptr) << l.written;
    if (got && l.line) {
      EXPECT_EQ(*got, l.line);
    }
  }
}

// A variable the application set for itself reaches no program it starts, by any of the three
// ways of starting one; the rest of the environment does.
TEST(ChildEnvironment, WithheldVariablesReachNoStartedProgram) {
  ::setenv("GB_TEST_OWN_SETTING", "1", 1);
  ::setenv("GB_TEST_USERS_SETTING", "kept", 1);
  withhold_from_children("GB_TEST_OWN_SETTING");
  gbtest::TempDir dir;
  const std::string script = "env > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"";
  auto read_marker = [](const fs::path& marker) {
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(marker);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto ran = run_process({"env"});
  ASSERT_TRUE(ran);
  ASSERT_TRUE(spawn_detached({"sh", "-c", script, "sh", (dir.path() / "detached").string()}));
  ASSERT_TRUE(spawn_watched({"sh", "-c", script, "sh", (dir.path() / "watched").string()}, std::chrono::seconds(20)));
  for (const std::string& env : {ran->out, read_marker(dir.path() / "detached"), read_marker(dir.path() / "watched")}) {
    EXPECT_EQ(env.find("GB_TEST_OWN_SETTING"), std::string::npos) << env;
    EXPECT_NE(env.find("GB_TEST_USERS_SETTING=kept\n"), std::string::npos) << env;
  }
  EXPECT_STREQ(std::getenv("GB_TEST_OWN_SETTING"), "1") << "this process keeps it";
}
