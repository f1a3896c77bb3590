/*
 * Checks millisecond differences between counter readings, first with readings set by hand from
 * the counter's frequency, then around real sleeps.
 */
#include "base/performance_counter.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

TEST(PerformanceCounter, MillisecondsBetweenReadingsAreTruncated) {
  int64_t f = kx::PerformanceCounterFrequency();
  // The 999 below depends on this: at f = 1000 or more one tick is at most a millisecond, so f - 1
  // ticks are at least 999.
  ASSERT_GE(f, 1000);
  KX_PerformanceCounter zero(false), a(false);
  EXPECT_EQ(zero.reading, 0);
  a.reading = f * 5 / 2;
  EXPECT_EQ(a.MillisecondsSince(zero), 2500);
  EXPECT_EQ(zero.MillisecondsSince(a), -2500);
  a.reading = f - 1;
  EXPECT_EQ(a.MillisecondsSince(zero), 999);
}

TEST(PerformanceCounter, ReadingsFollowTheClock) {
  KX_PerformanceCounter before;
  KX_PerformanceCounterV2 watch;
  kxp::SleepMs(30);
  KX_PerformanceCounter after;
  EXPECT_GE(after.MillisecondsSince(before), 25);
  int64_t first = watch.ElapsedMilliseconds();
  EXPECT_GE(first, 25);
  EXPECT_EQ(watch.last.MillisecondsSince(watch.start), first);
  kxp::SleepMs(10);
  EXPECT_GE(watch.ElapsedMilliseconds(), first);
}
