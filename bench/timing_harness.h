// The project's own small timing harness, for programs that cannot use
// Google Benchmark (the win32 build under wine): each case runs in batches
// sized to last about a tenth of a second, several times, and reports the
// minimum and the median time per operation, and its ratio to a baseline.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kxbench {

struct Result {
  std::string name;
  double minNs = 0;
  double medianNs = 0;
};

// body(n) performs the operation n times.
template <typename Body>
Result Measure(const std::string& name, Body body, int runs = 7, double runMs = 100) {
  using Clock = std::chrono::steady_clock;
  auto time = [&](int64_t n) {
    Clock::time_point start = Clock::now();
    body(n);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  };
  int64_t n = 1;
  double spent = time(n);  // also the warm-up
  while (spent < runMs * 1e6 / 10 && n < (int64_t(1) << 40)) {
    n *= 4;
    spent = time(n);
  }
  n = std::max<int64_t>(1, static_cast<int64_t>(n * (runMs * 1e6 / std::max(spent, 1.0))));
  std::vector<double> perOp;
  for (int i = 0; i < runs; ++i) perOp.push_back(time(n) / static_cast<double>(n));
  std::sort(perOp.begin(), perOp.end());
  Result r;
  r.name = name;
  r.minNs = perOp.front();
  r.medianNs = perOp[perOp.size() / 2];
  return r;
}

inline void PrintHeader() {
  std::printf("%-44s %14s %14s %10s\n", "case", "min ns/op", "median ns/op", "x baseline");
}

// baseline null: the result is a baseline itself.
inline void Print(const Result& r, const Result* baseline) {
  if (baseline && baseline->medianNs > 0)
    std::printf("%-44s %14.1f %14.1f %10.2f\n", r.name.c_str(), r.minNs, r.medianNs, r.medianNs / baseline->medianNs);
  else
    std::printf("%-44s %14.1f %14.1f %10s\n", r.name.c_str(), r.minNs, r.medianNs, "-");
  std::fflush(stdout);
}

}  // namespace kxbench
