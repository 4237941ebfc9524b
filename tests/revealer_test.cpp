// Showing a file in the file manager without a desktop session: the fallback opens the folder;
// when the opener is missing or fails, the error says so with its reason.
#include "platform/revealer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/log_capture.h"
#include "support/test_app.h"

namespace fs = std::filesystem;

namespace {

// No session bus and no display, PATH limited to `bin`; restored afterwards.
class NoDesktop {
 public:
  explicit NoDesktop(const fs::path& bin) {
    for (const char* name : {"PATH", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("PATH", bin.c_str(), 1);
  }
  ~NoDesktop() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A font file in a temporary home, and a bin folder that is the whole PATH.
class Revealer : public ::testing::Test {
 protected:
  Revealer() {
    fs::create_directories(bin);
    fs::create_directories(font.parent_path());
    std::ofstream(font) << "font";
  }
  // Puts an xdg-open of this shell script on PATH.
  void write_opener(const std::string& script) {
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\n" << script;
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }

  gbtest::TempHome home;  // XDG_RUNTIME_DIR without a bus socket
  gbtest::TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  const fs::path font = tmp.path() / "Fonts" / "Inter.ttf";
  const std::string folder = font.parent_path().string();
};

TEST_F(Revealer, WithoutAFileManagerTheFolderIsOpened) {
  NoDesktop desktop(bin);

  {
    // The opener is missing: the error and the log name the program and the system's text.
    gbtest::LogCapture log("glyphbarn_lib", spdlog::level::err);
    auto shown = glyphbarn_lib::platform::LinuxRevealer().reveal(font.string());
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "No file manager could open " + folder +
                                 ": can't start xdg-open (No such file or directory (os error 2)).");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"can't start xdg-open to show the folder of " + font.string() +
                                                    ": No such file or directory (os error 2)\n"});
  }

  // With an opener on PATH it is given the file's folder.
  const fs::path seen = tmp.path() / "seen";
  write_opener("printf '%s' \"$1\" > " + seen.string() + ".part && /bin/mv " + seen.string() + ".part " +
               seen.string() + "\n");
  ASSERT_TRUE(glyphbarn_lib::platform::LinuxRevealer().reveal(font.string()));
  gbtest::TestApp waiter;
  ASSERT_TRUE(waiter.pump_until([&] { return fs::exists(seen); }));
  std::ifstream in(seen);
  std::string arg((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(arg, folder);
}

TEST_F(Revealer, AnOpenerThatFailsIsAnErrorWithItsReason) {
  // As xdg-open says it when no program opens folders.
  write_opener("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
  NoDesktop desktop(bin);
  gbtest::LogCapture log("glyphbarn_lib", spdlog::level::err);
  auto shown = glyphbarn_lib::platform::LinuxRevealer().reveal(font.string());
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "No file manager could open " + folder +
                               ": xdg-open ended with status 3 (xdg-open: no method "
                               "available for opening '" +
                               folder + "').");
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
