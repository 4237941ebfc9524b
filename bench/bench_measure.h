#pragma once
// Timing helpers shared by the benchmark drivers: medians of rounds and the machine's load,
// printed beside every figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace gbbench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Wall time of one call, in ms.
inline double wall_ms(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Median wall time of `rounds` calls, in ms.
inline double median_wall_ms(int rounds, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) times.push_back(wall_ms(fn));
  return median(std::move(times));
}

// "load 1.23 on 8 cores": a busy machine slows both sides of a pair, but not evenly.
inline std::string load_text() {
  double one = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  char text[64];
  std::snprintf(text, sizeof text, "load %.2f on %ld cores", one, ::sysconf(_SC_NPROCESSORS_ONLN));
  return text;
}

// The options of the drivers that read a folder's fonts on several threads:
// [--rounds N] [--threads N] [--list FILE] FOLDER...
struct ReadOptions {
  int rounds = 3;
  unsigned threads = 1;
  std::string list_file;  // where the file list goes, for the reference tool
  std::vector<std::string> folders;
};
inline ReadOptions read_options(int argc, char** argv, int first, unsigned default_threads) {
  ReadOptions o;
  o.threads = std::max(1u, default_threads);
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      o.rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--threads" && i + 1 < argc)
      o.threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    else if (a == "--list" && i + 1 < argc)
      o.list_file = argv[++i];
    else
      o.folders.push_back(a);
  }
  return o;
}

// Writes the files read, one a line, to `list_file` (nothing when it is empty): the reference
// tool is then given exactly these.
template <class Paths>
void write_file_list(const std::string& list_file, const Paths& files) {
  if (list_file.empty()) return;
  std::ofstream out(list_file);
  for (const auto& f : files) out << std::string(f) << '\n';
}

}  // namespace gbbench
