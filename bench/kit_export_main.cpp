// Benchmark driver of the web-font kit export: indexes one folder of fonts into a fresh library
// (database inside <work>), then exports every family in it with the Latin and Latin-Ext
// subsets into <work>/out, and prints the faces, the files written, the seconds the export took
// and the family names. BENCH_THREADS limits the data-parallel pool (2 stands for a 2-core machine).
#include <tbb/global_control.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bench_app.h"
#include "core/app_handle.h"
#include "db/db.h"
#include "kit/convert.h"
#include "kit/export.h"
#include "kit/subsets.h"
#include "library/scan.h"
#include "library/writer.h"

// The hb-subset options that give the export's subset: the code point set of the two subsets
// and the kept layout features.
int print_hb_subset_options() {
  namespace gl = glyphbarn_lib;
  auto set = gl::kit::code_point_set({gl::kit::kSubsetTable[0].ranges, gl::kit::kSubsetTable[1].ranges}, "");
  std::string unicodes;
  for (std::size_t i = 0; i < set.size();) {
    std::size_t j = i;
    while (j + 1 < set.size() && set[j + 1] == set[j] + 1) ++j;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%X-%X", unicodes.empty() ? "" : ",", set[i], set[j]);
    unicodes += buf;
    i = j + 1;
  }
  std::string features;
  for (const char* tag : gl::kit::kKeptLayoutFeatures) features += std::string(features.empty() ? "" : ",") + tag;
  std::printf("--unicodes=%s\n--drop-tables=\n--name-IDs=\n--name-languages=\n--layout-features=%s\n", unicodes.c_str(),
              features.c_str());
  return 0;
}

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  namespace gl = glyphbarn_lib;
  if (argc == 2 && std::string(argv[1]) == "--hb-subset-options") return print_hb_subset_options();
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_kit_export <font folder> <work folder> | --hb-subset-options\n");
    return 2;
  }
  std::optional<tbb::global_control> limit;
  if (const char* t = std::getenv("BENCH_THREADS"); t && std::atoi(t) > 0)
    limit.emplace(tbb::global_control::max_allowed_parallelism, std::size_t(std::atoi(t)));

  fs::path work = argv[2];
  fs::create_directories(work);
  auto db = gl::db::Db::open(work / "library.db");
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  gbbench::BenchApp app;
  app.manage(*db);
  auto& writer = gl::library::writer_of(app);
  auto folder = writer.run([&] { return (*db)->register_folder(argv[1], gl::db::kFolderUser); });
  if (!folder) {
    std::fprintf(stderr, "%s\n", folder.error().c_str());
    return 1;
  }
  gl::library::scan_folder(**db, writer, *folder, argv[1], "folder");
  auto families = (*db)->with([](gl::db::Connection& c) {
    std::vector<std::string> out;
    auto st = c.prepare("SELECT DISTINCT family FROM font ORDER BY family");
    while (st && st->step().value_or(false)) out.push_back(st->get_text(0).value_or(""));
    return out;
  });

  gl::kit::KitRequest request{families, {"latin", "latin-ext"}, "", (work / "out").string()};
  auto start = std::chrono::steady_clock::now();
  auto result = gl::kit::export_kit_task(app, request);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  for (const auto& s : result->skipped) std::fprintf(stderr, "skipped: %s\n", s.c_str());
  std::printf("%zu %llu %.6f %zu\n", app.events, static_cast<unsigned long long>(result->files), seconds,
              families.size());
  return 0;
}
