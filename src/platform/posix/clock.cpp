#include "platform/clock.h"

#include <errno.h>
#include <time.h>

namespace kxp {
namespace {

timespec Now(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return ts;
}

}  // namespace

void GetLocalTimeNow(SysTime* out) {
  // localtime_r need not read TZ itself; do it once.
  static const bool zoneRead = (::tzset(), true);
  (void)zoneRead;
  timespec ts = Now(CLOCK_REALTIME);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  out->year = static_cast<uint16_t>(local.tm_year + 1900);
  out->month = static_cast<uint16_t>(local.tm_mon + 1);
  out->dayOfWeek = static_cast<uint16_t>(local.tm_wday);
  out->day = static_cast<uint16_t>(local.tm_mday);
  out->hour = static_cast<uint16_t>(local.tm_hour);
  out->minute = static_cast<uint16_t>(local.tm_min);
  // A leap second shows as 59, as Windows never reports 60.
  out->second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  out->milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

uint32_t TickCount() {
  timespec ts = Now(CLOCK_MONOTONIC);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

int64_t PerformanceCounter() {
  timespec ts = Now(CLOCK_MONOTONIC);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t PerformanceFrequency() { return 1000000000; }

void SleepMs(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace kxp
