// Wall clock, tick count, performance counter, sleep.
#pragma once

#include <cstdint>

namespace kxp {

// The platform's calendar-time record: eight unsigned 16-bit fields, in this
// order, 16 bytes (the same layout as the Windows SYSTEMTIME).
struct SysTime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;  // 0 = Sunday .. 6 when read from the clock
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};
static_assert(sizeof(SysTime) == 16, "calendar-time record is 16 bytes");

// Current local wall-clock time.
void GetLocalTimeNow(SysTime* out);

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t TickCount();

// High-resolution counter and its frequency in counts per second.
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

void SleepMs(uint32_t milliseconds);

}  // namespace kxp
