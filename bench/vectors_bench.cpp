// Feature vectors at scale (see vectors.sh).
//   vectors_bench measure [--rounds N] [--threads N] [--list FILE] FOLDER
//       every face of every font file under FOLDER measured by compute_feature_vectors on all
//       cores (best of N rounds); the file list goes to FILE for fc-scan
//   vectors_bench library
//       similar_fonts and font_pairings on the 50,000-face library with every vector stored,
//       beside the two family-list queries they run
#include <oneapi/tbb/global_control.h>

#include <time.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_library.h"
#include "bench_measure.h"
#include "bench_queue.h"
#include "db/db.h"
#include "fontfile/sfnt.h"
#include "library/family_list.h"
#include "library/scan.h"
#include "library/writer.h"
#include "similar/family_vectors.h"
#include "similar/similar.h"
#include "util/files.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;

namespace {

// Wall time in seconds, used only for the compute_feature_vectors rounds, which run on many
// threads.
double seconds_of(const std::function<void()>& fn) { return gbbench::wall_ms(fn) / 1000.0; }

// The calling thread's processor time: the list queries run on one thread, and on a loaded
// machine wall time mostly measures the scheduler.
double thread_cpu_ms(const std::function<void()>& fn) {
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  fn();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  // The nanosecond difference can be negative and the sum still comes out right: from 1 s
  // 900000000 ns to 2 s 100000000 ns gives 1000 − 800 = 200 ms.
  return double(b.tv_sec - a.tv_sec) * 1000.0 + double(b.tv_nsec - a.tv_nsec) / 1e6;
}

double median_ms(int rounds, const std::function<void()>& fn) {
  std::vector<double> times;
  // Each round times fn on this thread's processor clock, and the median of the rounds is
  // returned.
  for (int i = 0; i < rounds; ++i) times.push_back(thread_cpu_ms(fn));
  return gbbench::median(std::move(times));
}

int measure(int argc, char** argv) {
  const auto [rounds, threads, list_file, folders] =
      gbbench::read_options(argc, argv, 2, std::thread::hardware_concurrency());
  // Only the last folder named is measured; with none, the empty path is walked.
  const fs::path folder = folders.empty() ? fs::path() : fs::path(folders.back());
  std::vector<similar::MeasureRequest> requests;
  std::vector<fs::path> files = library::walk_font_files(folder);
  // Sorting fixes the order of requests and of the written file list from run to run.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    auto bytes = util::read_regular_file(path, library::kMaxFontFileSize);
    if (!bytes) continue;
    auto container = library::sfnt::read_container(library::sfnt::as_bytes(*bytes));
    if (!container) continue;
    // A collection gives one request per member, with the running request count as its id: a lone
    // .ttf followed by a three-face .ttc gives ids 0, 1, 2, 3 and member indices 0, 0, 1, 2.
    for (std::uint32_t k = 0; k < container->member_offsets.size(); ++k)
      requests.push_back({path.string(), std::int64_t(requests.size()), k});
  }
  // Exits with 1 before any file list is written.
  if (requests.empty()) {
    std::fprintf(stderr, "no fonts under %s\n", folder.c_str());
    return 1;
  }
  // The list holds every walked file, including those skipped as unreadable or not sfnt.
  gbbench::write_file_list(list_file, files);
  // This caps TBB's parallelism for as long as `limit` lives, so every round runs on at most
  // `threads` workers.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  double best = 1e100;
  std::size_t described = 0;
  for (int r = 0; r < rounds; ++r) {
    std::vector<similar::MeasureResult> results;
    best = std::min(best, seconds_of([&] { results = similar::compute_feature_vectors(requests); }));
    // Faces that got a non-empty vector; each round overwrites the count, so the last round's
    // count is printed.
    described = std::count_if(results.begin(), results.end(), [](const auto& x) { return !x.vector.empty(); });
  }
  std::printf("faces %zu described %zu threads %u seconds %.3f faces/s %.1f\n", requests.size(), described, threads,
              best, double(requests.size()) / best);
  return 0;
}

int library_queries() {
  auto library = gbbench::filled_library("gb-vectors-bench");
  db::Db& d = *library->db;
  // A vector for every face, varied by face id.
  gbbench::in_writer_queue([&] {
    return d.with([&](db::Connection& c) {
      auto tx = db::Transaction::begin(c);
      auto st = c.prepare(
          "INSERT INTO feature (font_id, vec) SELECT id, '[' || ((id % 97) / 100.0) || ',0.91,' || "
          "((id % 89) / 50.0) || ',' || ((id % 9 + 1) / 10.0) || ',0.375,0.0,0.33333334,0.64]' FROM font");
      (void)st->run();
      (void)tx->commit();
    });
  });
  const std::int64_t now = std::time(nullptr);
  // GB_BENCH_ROUNDS, when set, replaces the default of 11 rounds.
  const int rounds = std::getenv("GB_BENCH_ROUNDS") ? std::atoi(std::getenv("GB_BENCH_ROUNDS")) : 11;
  auto check = [](const auto& r) {
    // A failed query is reported but still timed.
    if (!r) std::fprintf(stderr, "failed: %s\n", r.error().c_str());
  };
  // Each round runs both lists, the default filter and then the "system" view, so their sum is the
  // baseline for the ratios below.
  double lists = median_ms(rounds, [&] {
    library::Filter f;
    check(library::query_families(d, f, now));
    f.view = "system";
    check(library::query_families(d, f, now));
  });
  Runtime runtime;
  library::Writer writer(runtime);
  // Both queries ask about the same family, and each ratio divides its median by the lists'
  // median.
  double similar_ms = median_ms(rounds, [&] { check(similar::similar_to_family(d, writer, "family 4242")); });
  double pairings_ms = median_ms(rounds, [&] { check(similar::pairings_for_family(d, writer, "family 4242")); });
  std::printf("library: %d faces in %d families, every vector stored\n", gbbench::kFaces, gbbench::kFamilies);
  std::printf("the two family lists      %7.2f ms processor time (median of %d)\n", lists, rounds);
  std::printf("similar_fonts             %7.2f ms   ratio %.2fx\n", similar_ms, similar_ms / lists);
  std::printf("font_pairings             %7.2f ms   ratio %.2fx\n", pairings_ms, pairings_ms / lists);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "measure") return measure(argc, argv);
  // Any other mode prints usage and exits with 2.
  if (mode == "library") return library_queries();
  std::fprintf(stderr, "usage: vectors_bench measure [--rounds N] [--threads N] [--list FILE] FOLDER | library\n");
  return 2;
}
