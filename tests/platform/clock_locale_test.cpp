// The clock services and the locale date and time texts.
#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/locale.h"

namespace {

// The structure keeps the day of week between month and day, while this helper takes it last and
// defaults it to 0. The casts let a test pass values such as 65535 that belong to no calendar.
kxp::SysTime Sys(int y, int mo, int d, int h, int mi, int s, int ms, int dow = 0) {
  return {static_cast<uint16_t>(y),  static_cast<uint16_t>(mo), static_cast<uint16_t>(dow),
          static_cast<uint16_t>(d),  static_cast<uint16_t>(h),  static_cast<uint16_t>(mi),
          static_cast<uint16_t>(s),  static_cast<uint16_t>(ms)};
}

TEST(Clock, LocalTimeIsACalendarTime) {
  kxp::SysTime t;
  kxp::GetLocalTimeNow(&t);
  EXPECT_GE(t.year, 2020);
  EXPECT_LE(t.year, 2200);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  // Fields that may be 0 are checked only from above; month and day start at 1 and need both
  // limits.
  EXPECT_LE(t.dayOfWeek, 6);  // 0 = Sunday
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  EXPECT_LE(t.second, 59);
  EXPECT_LE(t.milliseconds, 999);
}

TEST(Clock, TickCountAndCounterAdvanceAcrossASleep) {
  // The frequency is the divisor further down, so 0 has to end the test here.
  ASSERT_GT(kxp::PerformanceFrequency(), 0);
  const uint32_t tick0 = kxp::TickCount();
  const int64_t count0 = kxp::PerformanceCounter();
  kxp::SleepMs(50);
  const uint32_t tick1 = kxp::TickCount();
  const int64_t count1 = kxp::PerformanceCounter();
  // Unsigned difference: correct across the 2^32 wrap.
  const uint32_t ticks = tick1 - tick0;
  // The lower limit stays under the 50 ms slept to allow for coarse timers. The upper one, ten
  // minutes, allows for a loaded machine.
  EXPECT_GE(ticks, 30u);
  EXPECT_LT(ticks, 600000u);
  const double seconds = static_cast<double>(count1 - count0) / kxp::PerformanceFrequency();
  EXPECT_GE(seconds, 0.03);
  EXPECT_LT(seconds, 600.0);
  kxp::SleepMs(0);
  EXPECT_GE(kxp::PerformanceCounter(), count1);
}

TEST(Locale, ShortDateOfCalendarDates) {
  std::string a, b, c;
  ASSERT_TRUE(kxp::FormatLocaleShortDate(Sys(2024, 2, 29, 13, 5, 7, 0), &a));
  ASSERT_TRUE(kxp::FormatLocaleShortDate(Sys(2024, 3, 1, 13, 5, 7, 0), &b));
  // Same day as the first text, with another time and day of week.
  ASSERT_TRUE(kxp::FormatLocaleShortDate(Sys(2024, 2, 29, 0, 0, 0, 0, 6), &c));
  EXPECT_FALSE(a.empty());
  EXPECT_LT(a.size(), kxp::kLocaleTextSize);
  EXPECT_NE(std::string::npos, a.find("24")) << a;  // every short date shows the year
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);  // neither the time nor the day of week matters
  // The time fields need not be a time of day.
  EXPECT_TRUE(kxp::FormatLocaleShortDate(Sys(2024, 2, 29, 65535, 65535, 65535, 65535), &c));
  EXPECT_EQ(a, c);
}

TEST(Locale, ShortDateRefusesWhatIsNoDate) {
  // Month and day lie just outside their ranges, then come an all-zero date, the day before the
  // platform's calendar starts in 1601, and the largest field values.
  const kxp::SysTime bad[] = {Sys(2024, 0, 1, 0, 0, 0, 0),  Sys(2024, 13, 1, 0, 0, 0, 0),
                              Sys(2024, 1, 0, 0, 0, 0, 0),  Sys(2024, 1, 32, 0, 0, 0, 0),
                              Sys(0, 0, 0, 12, 0, 0, 0),    Sys(1600, 12, 31, 0, 0, 0, 0),
                              Sys(65535, 65535, 65535, 0, 0, 0, 0)};
  for (const kxp::SysTime& t : bad) {
    // The old text must be gone after a failure, so a caller that ignores the result shows nothing
    // instead of the previous date.
    std::string out = "stale";
    EXPECT_FALSE(kxp::FormatLocaleShortDate(t, &out)) << t.year << "-" << t.month << "-" << t.day;
    EXPECT_EQ("", out);
  }
}

TEST(Locale, TwentyFourHourTime) {
  std::string pm, am, noDate;
  ASSERT_TRUE(kxp::FormatLocaleTime24(Sys(2024, 2, 29, 13, 5, 7, 0), &pm));
  ASSERT_TRUE(kxp::FormatLocaleTime24(Sys(2024, 2, 29, 1, 5, 7, 0), &am));
  ASSERT_TRUE(kxp::FormatLocaleTime24(Sys(0, 0, 0, 13, 5, 7, 0), &noDate));
  EXPECT_NE(std::string::npos, pm.find("13")) << pm;  // 24-hour, not 1 PM
  EXPECT_NE(std::string::npos, pm.find("05")) << pm;
  EXPECT_NE(std::string::npos, pm.find("07")) << pm;
  EXPECT_NE(pm, am);
  EXPECT_EQ(pm, noDate);  // the date is ignored
  // No time marker: the same positions hold before and after noon.
  EXPECT_EQ(pm.size(), am.size() + (am.find("01") == std::string::npos ? 1 : 0)) << am << " / " << pm;
  EXPECT_LT(pm.size(), kxp::kLocaleTextSize);

  // Each row puts a single field one past its limit: hour 24, minute 60, second 60, millisecond
  // 1000.
  const kxp::SysTime bad[] = {Sys(2024, 1, 1, 24, 0, 0, 0), Sys(2024, 1, 1, 0, 60, 0, 0),
                              Sys(2024, 1, 1, 0, 0, 60, 0), Sys(2024, 1, 1, 0, 0, 0, 1000)};
  for (const kxp::SysTime& t : bad) {
    std::string out = "stale";
    EXPECT_FALSE(kxp::FormatLocaleTime24(t, &out)) << t.hour << ":" << t.minute << ":" << t.second;
    EXPECT_EQ("", out);
  }
}

}  // namespace
