/*
 * Turns differences between counter readings into milliseconds, using a frequency that is read
 * once and cached.
 */
#include "base/performance_counter.h"

#include "platform/clock.h"

namespace kx {
namespace {

int64_t ReadFrequency() {
  int64_t f = kxp::PerformanceFrequency();
  // The fallback of 1 keeps MillisecondsSince from dividing by zero.
  return f > 0 ? f : 1;
}

const int64_t kLoadTimeFrequency = PerformanceCounterFrequency();

}  // namespace

int64_t PerformanceCounterFrequency() {
  static const int64_t frequency = ReadFrequency();
  return frequency;
}

}  // namespace kx

KX_PerformanceCounter::KX_PerformanceCounter(bool takeNow) {
  if (takeNow) TakeReading();
}

void KX_PerformanceCounter::TakeReading() { reading = kxp::PerformanceCounter(); }

int64_t KX_PerformanceCounter::MillisecondsSince(const KX_PerformanceCounter& other) const {
  // Multiplying first keeps the fraction: 25,000 counts at 10,000,000 a second give 2, where
  // dividing first would give 0.
  return (reading - other.reading) * 1000 / kx::PerformanceCounterFrequency();
}

// Copying start's reading into last makes the two agree until ElapsedMilliseconds is first called.
KX_PerformanceCounterV2::KX_PerformanceCounterV2() : start(true), last(false) { last.reading = start.reading; }

int64_t KX_PerformanceCounterV2::ElapsedMilliseconds() {
  last.TakeReading();
  return last.MillisecondsSince(start);
}
