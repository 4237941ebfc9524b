// Reads every face of every font file under the given folders the way the folder scan does
// (whole file read, read_faces, BLAKE3 of the bytes), largest files first on the data-parallel
// pool, and prints the throughput. The file list is written to --list so the caller can time
// fc-scan on exactly the same files.
//   face_reader_bench [--rounds N] [--threads N] [--list FILE] FOLDER...
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_measure.h"
#include "fontfile/face_reader.h"
#include "library/scan.h"
#include "util/files.h"
#include "util/hash.h"

namespace fs = std::filesystem;

namespace {

bool font_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

}  // namespace

int main(int argc, char** argv) {
  auto [rounds, threads, list_file, folders] =
      gbbench::read_options(argc, argv, 1, unsigned(std::max(1, tbb::this_task_arena::max_concurrency())));
  std::vector<fs::path> files;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && font_extension(it->path())) files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no font files found\n");
    return 1;
  }
  gbbench::write_file_list(list_file, files);

  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  double best = 1e100;
  std::size_t faces_per_round = 0, bytes_per_round = 0;
  for (int round = 0; round < rounds; ++round) {
    std::atomic<std::size_t> faces{0}, bytes{0};
    auto start = std::chrono::steady_clock::now();
    glyphbarn_lib::library::FontFileReader reader;
    auto path_of = [&files](std::size_t i) -> const fs::path& { return files[i]; };
    glyphbarn_lib::library::for_each_largest_first(files.size(), path_of, [&](std::size_t i, std::uint64_t size) {
      auto data = reader.read(files[i], size);
      if (!data) return;
      auto parsed = glyphbarn_lib::library::read_faces(*data);
      std::string hash = glyphbarn_lib::util::blake3_hex(*data);
      if (parsed && hash.size() == 64) faces += parsed->size();
      bytes += data->size();
    });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
    faces_per_round = faces;
    bytes_per_round = bytes;
  }
  std::printf("files %zu faces %zu bytes %zu threads %u seconds %.4f faces_per_second %.1f\n", files.size(),
              faces_per_round, bytes_per_round, threads, best, double(faces_per_round) / best);
  return 0;
}
