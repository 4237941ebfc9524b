// Document font check (see documents.sh).
//   documents_bench make-library DB       fills DB with the generated 50,000-face library
//   documents_bench check DB FILE...      one check of the files against DB, as the window runs
//                                         it (timed as a whole process by the caller); prints
//                                         the number of names found
//   documents_bench lookup                the per-name cost at 50,000 faces: the lookup
//                                         statement, and the check's index (its one-off build
//                                         and each name's lookup)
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

std::shared_ptr<db::Db> open_or_exit(const fs::path& path) {
  auto db = db::Db::open(path);
  if (!db || !(*db)->register_squash()) {
    std::fprintf(stderr, "cannot open the bench library %s\n", path.c_str());
    std::exit(1);
  }
  return std::move(*db);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make-library" && argc == 3) {
    gbbench::fill_library(*open_or_exit(argv[2]));
    return 0;
  }
  if (mode == "check" && argc >= 3) {
    auto db = open_or_exit(argv[2]);
    std::size_t names = 0;
    for (const auto& report : docscan::check_document_paths(*db, {argv + 3, argv + argc})) names += report.fonts.size();
    std::printf("%zu\n", names);
    return 0;
  }
  if (mode == "lookup") {
    auto library = gbbench::filled_library("gb-docbench");
    if (!library->db->register_squash()) return 1;
    auto& db = *library->db;
    const std::vector<std::string> names = {"PS-17", "Family 4711 Style 1", "Missing-Font", "ABCDEF Nothing",
                                            "Family11999-Style4"};
    const double statement_ms = gbbench::median_wall_ms(kRounds,
                                                        [&] {
                                                          for (const auto& n : names)
                                                            (void)docscan::lookup_document_font(db, n);
                                                        }) /
                                static_cast<double>(names.size());
    std::optional<docscan::LibraryNames> index;
    const double build_ms = gbbench::median_wall_ms(kRounds, [&] { index = docscan::LibraryNames::read(db); });
    const double find_ms = gbbench::median_wall_ms(kRounds,
                                                   [&] {
                                                     for (int i = 0; i < 200; ++i)
                                                       for (const auto& n : names) (void)index->find(n);
                                                   }) /
                           (200.0 * static_cast<double>(names.size()));
    std::printf("%.3f %.3f %.4f\n", statement_ms, build_ms, find_ms);
    return 0;
  }
  std::fprintf(stderr, "usage: documents_bench make-library DB | check DB FILE... | lookup\n");
  return 2;
}
