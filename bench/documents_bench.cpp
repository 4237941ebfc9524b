// Document font check (see documents.sh). `documents_bench check FILE...` prints the seconds
// our check takes over the files (median of rounds) and their total bytes; `documents_bench
// lookup` prints the median time per name of the library lookup at 50,000 faces.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/db.h"
#include "docscan/document_check.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 7;

double median_s(const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < kRounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::shared_ptr<db::Db> open_db(const fs::path& dir) {
  fs::create_directories(dir);
  auto db = db::Db::open(dir / "library.db");
  if (!db || !(*db)->register_squash()) {
    std::fprintf(stderr, "cannot open the bench library\n");
    std::exit(1);
  }
  return *db;
}

void fill(db::Db& db, int faces) {
  db.with([&](db::Connection& c) {
    auto tx = db::Transaction::begin(c);
    auto st = c.prepare(
        "INSERT INTO font (path, face_index, hash, source, folder_id, family, style, full_name, ps_name, format, "
        "weight, width, italic, variable, classification, scripts, active, starred, added) "
        "VALUES (?1, 0, 'h', ?2, 1, ?3, ?4, ?5, ?6, 'otf', 400, 100, 0, 0, 'Sans Serif', '[]', ?7, 0, 0)");
    for (int i = 0; i < faces; ++i) {
      std::string family = "Family " + std::to_string(i % 12'000);
      std::string style = "Style " + std::to_string(i / 12'000);
      st->reset();
      (void)st->bind_all("/fonts/f" + std::to_string(i) + ".otf", std::string(i % 10 == 0 ? "system" : "library"),
                         family, style, family + " " + style,
                         "Family" + std::to_string(i % 12'000) + "-Style" + std::to_string(i / 12'000), i % 5 == 0);
      (void)st->run();
    }
    (void)tx->commit();
  });
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = fs::temp_directory_path() / ("gb-docbench-" + std::to_string(::getpid()));
  const std::string mode = argc > 1 ? argv[1] : "";
  int status = 0;
  if (mode == "check") {
    auto db = open_db(dir);
    std::vector<std::string> files(argv + 2, argv + argc);
    std::uintmax_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    std::size_t names = 0;
    double s = median_s([&] {
      names = 0;
      for (const auto& f : files) names += docscan::scan_document_files(*db, f).fonts.size();
    });
    std::printf("%.6f %ju %zu\n", s, bytes, names);
  } else if (mode == "lookup") {
    auto db = open_db(dir);
    fill(*db, 50'000);
    const std::vector<std::string> names = {"Family17-Style2", "Family 4711 Style 1", "Missing-Font", "ABCDEF Nothing",
                                            "Family11999-Style4"};
    double s = median_s([&] {
      for (const auto& n : names) (void)docscan::lookup_document_font(*db, n);
    });
    std::printf("%.3f\n", s * 1000.0 / static_cast<double>(names.size()));
  } else {
    std::fprintf(stderr, "usage: documents_bench check FILE... | lookup\n");
    status = 2;
  }
  fs::remove_all(dir);
  return status;
}
