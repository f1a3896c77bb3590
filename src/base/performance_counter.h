// Stopwatch readings of the high-resolution performance counter.
#pragma once

#include <cstdint>

namespace kx {
// Counts per second, read once when the module loads; 1 without a
// high-resolution counter.
int64_t PerformanceCounterFrequency();
}  // namespace kx

class KX_PerformanceCounter {
 public:
  // With takeNow false the reading is 0.
  explicit KX_PerformanceCounter(bool takeNow = true);

  void TakeReading();
  // (this reading - other's) in milliseconds, truncated.
  int64_t MillisecondsSince(const KX_PerformanceCounter& other) const;

  int64_t reading = 0;
};

class KX_PerformanceCounterV2 {
 public:
  // Starts now.
  KX_PerformanceCounterV2();

  // Takes a new last reading; last - start in milliseconds.
  int64_t ElapsedMilliseconds();

  KX_PerformanceCounter start;
  KX_PerformanceCounter last;
};
