// Times the folder scan: a cold scan of a folder into a fresh database, then a warm rescan of
// the unchanged folder. Prints "files=N faces=N cold_ms=X warm_ms=Y".
// BENCH_SCAN_COLD_ONLY=1 ends after the cold scan (whole-process timing by the caller);
// BENCH_SCAN_WARM_ONLY=1 only rescans the folder into the database a cold scan filled, as the
// warm start's scan does (whole-process timing by the caller);
// BENCH_SCAN_LIST=FILE writes the font files the scan reads, one a line, and ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/runtime.h"
#include "db/db.h"
#include "library/scan.h"
#include "library/writer.h"

namespace lib = glyphbarn_lib::library;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER DATABASE\n", argv[0]);
    return 2;
  }
  if (const char* list = std::getenv("BENCH_SCAN_LIST")) {
    std::FILE* out = std::fopen(list, "w");
    if (!out) return 1;
    for (const auto& f : lib::walk_font_files(argv[1])) std::fprintf(out, "%s\n", f.c_str());
    return std::fclose(out) == 0 ? 0 : 1;
  }
  auto db = glyphbarn_lib::db::Db::open(argv[2]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  // The scan commits through the library's writer, as in the application.
  glyphbarn_lib::Runtime runtime(1, 1, 1);
  lib::Writer writer(runtime);
  auto id = writer.run([&] { return (*db)->register_folder(argv[1], "user"); });
  if (!id) {
    std::fprintf(stderr, "%s\n", id.error().c_str());
    return 1;
  }
  if (std::getenv("SCAN_SYNC_NORMAL"))
    (*db)->with([](glyphbarn_lib::db::Connection& c) { (void)c.execute_batch("PRAGMA synchronous = NORMAL;"); });
  using clock = std::chrono::steady_clock;
  auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  auto t0 = clock::now();
  if (std::getenv("BENCH_SCAN_WARM_ONLY")) {
    auto warm = lib::scan_folder(**db, writer, *id, argv[1], "folder");
    std::printf("warm_stored=%zu warm_ms=%.1f\n", warm.stored, ms(clock::now() - t0));
    return 0;
  }
  auto cold = lib::scan_folder(**db, writer, *id, argv[1], "folder");
  auto t1 = clock::now();
  if (std::getenv("BENCH_SCAN_COLD_ONLY")) {
    std::printf("files=%zu cold_ms=%.1f\n", cold.stored, ms(t1 - t0));
    return 0;
  }
  auto warm = lib::scan_folder(**db, writer, *id, argv[1], "folder");
  auto t2 = clock::now();
  auto faces = (*db)->with([](glyphbarn_lib::db::Connection& c) { return c.query_i64("SELECT COUNT(*) FROM font"); });
  std::printf("files=%zu faces=%lld cold_ms=%.1f warm_ms=%.2f warm_stored=%zu walked=%zu\n", cold.stored,
              static_cast<long long>(faces ? *faces : -1), ms(t1 - t0), ms(t2 - t1), warm.stored,
              lib::walk_font_files(argv[1]).size());
  return 0;
}
