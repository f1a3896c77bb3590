/*
 * Gives local calendar time, tick counts and sleeping straight from the system.
 */
#include "platform/clock.h"

#include <windows.h>

#include <cstring>

namespace kxp {

void GetLocalTimeNow(SysTime* out) {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  static_assert(sizeof(SYSTEMTIME) == sizeof(SysTime), "same calendar-time layout");
  std::memcpy(out, &st, sizeof st);
}

// Wraps to 0 after about 49.7 days, so compare ticks by unsigned subtraction.
uint32_t TickCount() { return ::GetTickCount(); }

// Only differences matter; divided by PerformanceFrequency they give seconds.
int64_t PerformanceCounter() {
  LARGE_INTEGER v;
  ::QueryPerformanceCounter(&v);
  return v.QuadPart;
}

int64_t PerformanceFrequency() {
  LARGE_INTEGER v;
  ::QueryPerformanceFrequency(&v);
  return v.QuadPart;
}

void SleepMs(uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace kxp
