#pragma once
// Timing helpers shared by the benchmark drivers: medians of rounds and the machine's load,
// printed beside every figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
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

}  // namespace gbbench
