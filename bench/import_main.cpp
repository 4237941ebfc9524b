// Benchmark driver: imports one folder into a fresh library (database and managed folder
// inside <work>) and prints the files stored and the seconds taken.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "bench_app.h"
#include "core/app_handle.h"
#include "db/db.h"
#include "library/import.h"
#include "library/writer.h"
#include "platform/system_env.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_import <folder> <work folder>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  fs::path work = argv[2];
  fs::create_directories(work);
  // If the database cannot be opened, its error text is printed and the program exits with status
  // 1 before any timing starts.
  auto db = glyphbarn_lib::db::Db::open(work / "library.db");
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  gbbench::BenchApp app;
  glyphbarn_lib::library::StoreDestination dest{work / "Library", "library", 1};
  auto start = std::chrono::steady_clock::now();
  // The import gets one source folder, the standard import limits, the system environment and the
  // app's writer. Only this call falls inside the timed span; opening the database does not.
  auto report = glyphbarn_lib::library::import_files_into(
      app, **db, dest, {fs::path(argv[1])}, glyphbarn_lib::library::kImportLimits,
      glyphbarn_lib::platform::system_env(), nullptr, &glyphbarn_lib::library::writer_of(app));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The output is one space-separated line: added, duplicates, failed, seconds. The counts are
  // cast so they match %llu on every platform.
  std::printf("%llu %llu %llu %.6f\n", static_cast<unsigned long long>(report.added),
              static_cast<unsigned long long>(report.duplicates), static_cast<unsigned long long>(report.failed),
              seconds);
  return 0;
}
