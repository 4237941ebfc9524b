#pragma once
// fontconfig as other applications see our registrations, confined to a temporary HOME: a
// configuration that reads only the persistent registration folder and the session scope's
// conf.d file, with its cache under the temporary HOME. Set for the life of the object through
// FONTCONFIG_FILE, which `fc-list` run as a child process inherits.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/linux_font_manager.h"
#include "util/process.h"

namespace gbtest {

class PrivateFontconfig {
 public:
  // `root`: a folder of the temporary HOME for the configuration file.
  PrivateFontconfig(const std::filesystem::path& root, const glyphbarn_lib::platform::FontFolders& folders,
                    const std::filesystem::path& cache) {
    const std::filesystem::path config = root / "fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                          << "<fontconfig>\n  <dir>" << folders.persistent.string() << "</dir>\n"
                          << "  <include ignore_missing=\"yes\">" << folders.session_conf.string()
                          << "</include>\n  <cachedir>" << (cache / "fontconfig").string()
                          << "</cachedir>\n</fontconfig>\n";
    if (const char* old = std::getenv("FONTCONFIG_FILE")) saved_ = old;
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
  }
  ~PrivateFontconfig() {
    if (saved_)
      setenv("FONTCONFIG_FILE", saved_->c_str(), 1);
    else
      unsetenv("FONTCONFIG_FILE");
  }
  PrivateFontconfig(const PrivateFontconfig&) = delete;
  PrivateFontconfig& operator=(const PrivateFontconfig&) = delete;

  // Whether fc-list can be run here at all.
  static bool available() {
    auto r = glyphbarn_lib::util::run_process({"fc-list", "--version"});
    return r && r->exit_code == 0;
  }
  // One "family|file" line per font fontconfig lists.
  static std::string listed() {
    auto r = glyphbarn_lib::util::run_process({"fc-list", "--format", "%{family}|%{file}\n"});
    return r ? r->out : std::string("fc-list failed");
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace gbtest
