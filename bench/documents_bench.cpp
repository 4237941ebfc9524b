// Document font check (see documents.sh). `documents_bench check FILE...` prints the seconds
// our check takes over the files (median of rounds) and their total bytes; `documents_bench
// lookup` prints the median time per name of the library lookup at 50,000 faces.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_library.h"
#include "bench_measure.h"
#include "db/db.h"
#include "docscan/document_check.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 7;

// The scratch library with the `squash` function the lookup's statement uses.
std::unique_ptr<gbbench::ScratchLibrary> open_library() {
  auto library = std::make_unique<gbbench::ScratchLibrary>("gb-docbench");
  if (!library->db->register_squash()) {
    std::fprintf(stderr, "cannot prepare the bench library\n");
    std::exit(1);
  }
  return library;
}

// Median seconds of the rounds.
double median_s(const std::function<void()>& fn) { return gbbench::median_wall_ms(kRounds, fn) / 1000.0; }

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
  const std::string mode = argc > 1 ? argv[1] : "";
  int status = 0;
  if (mode == "check") {
    auto library = open_library();
    auto& db = library->db;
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
    auto library = open_library();
    auto& db = library->db;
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
  return status;
}
