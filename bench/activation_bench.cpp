// Activation of the system fonts through the Linux font manager (see activation.sh). One step
// per process, so each timed run pays what a user's activation pays:
//   prepare <dir>     a library at <dir>/library.db with one row per system font file, all in
//                     one family
//   activate <dir>    activates that family (HOME and the XDG folders come from the caller)
//   deactivate <dir>  deactivates it again
//   again <dir>       activates it, deactivates it and activates it again in one process, as a
//                     user does who turns a family off and on: prints the second activation's
//                     ms (the process's start and the first round are not in it)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench_app.h"
#include "bench_queue.h"
#include "db/db.h"
#include "library/activation.h"
#include "platform/linux_font_manager.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFamily = "System Fonts";

bool is_font_name(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

std::vector<std::string> system_font_files() {
  std::vector<std::string> out;
  for (const char* root : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (it->is_regular_file(e2) && is_font_name(it->path())) out.push_back(it->path().string());
    }
  }
  return out;
}

int prepare(const fs::path& dir) {
  fs::create_directories(dir);
  auto db = db::Db::open(dir / "library.db");
  if (!db) {
    std::fprintf(stderr, "can't open the library: %s\n", db.error().c_str());
    return 1;
  }
  const auto files = system_font_files();
  gbbench::in_writer_queue([&] {
    return (*db)->with([&](db::Connection& c) {
      auto tx = db::Transaction::begin(c);
      auto st = c.prepare(
          "INSERT INTO font (path, hash, source, folder_id, family, style, ps_name, active, added) "
          "VALUES (?1, 'h', 'library', 1, ?2, ?1, ?1, 0, 0)");
      for (const auto& p : files) {
        st->reset();
        (void)st->bind_all(p, std::string(kFamily));
        (void)st->step();
      }
      (void)tx->commit();
    });
  });
  std::printf("%zu\n", files.size());
  return 0;
}

enum class Step { Activate, Deactivate, Again };

int activate(const fs::path& dir, Step step) {
  gbbench::BenchApp app;
  auto db = db::Db::open(dir / "library.db");
  if (!db) {
    std::fprintf(stderr, "can't open the library: %s\n", db.error().c_str());
    return 1;
  }
  app.manage(*db);
  app.manage<platform::FontManager>(
      std::make_shared<platform::LinuxFontManager>(platform::font_folders_from_environment()));
  auto run = [&](bool on) {
    auto done = library::set_families_active(app, {kFamily}, on);
    if (!done) std::fprintf(stderr, "activation failed: %s\n", done.error().c_str());
    return done;
  };
  if (step == Step::Again && (!run(true) || !run(false))) return 1;
  const auto start = std::chrono::steady_clock::now();
  auto done = run(step != Step::Deactivate);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (!done) return 1;
  if (step == Step::Again)
    std::printf("%.1f\n", took.count());
  else
    std::printf("%llu\n", static_cast<unsigned long long>(*done));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: activation_bench prepare|activate|deactivate|again <dir>\n");
    return 2;
  }
  const fs::path dir = argv[2];
  if (std::strcmp(argv[1], "prepare") == 0) return prepare(dir);
  if (std::strcmp(argv[1], "activate") == 0) return activate(dir, Step::Activate);
  if (std::strcmp(argv[1], "deactivate") == 0) return activate(dir, Step::Deactivate);
  if (std::strcmp(argv[1], "again") == 0) return activate(dir, Step::Again);
  std::fprintf(stderr, "unknown step %s\n", argv[1]);
  return 2;
}
