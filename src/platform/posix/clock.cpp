/*
 * Reads the wall and monotonic clocks through one helper and sleeps for a number of milliseconds.
 * The tick count and performance counter share the monotonic clock, so setting the wall time does
 * not move them.
 */
#include "platform/clock.h"

#include <errno.h>
#include <time.h>

#include "platform/posix/file_posix.h"

namespace kxp {
namespace {

timespec Now(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return ts;
}

}  // namespace

void GetLocalTimeNow(SysTime* out) { posix::ToLocalSysTime(Now(CLOCK_REALTIME), out); }

uint32_t TickCount() {
  timespec ts = Now(CLOCK_MONOTONIC);
  // The 64-bit sum is cut to 32 bits on return, so the count wraps to 0 after 4294967295 ms, about
  // 49.7 days.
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
  // nanosleep writes the unslept time back into left, so an interrupted sleep resumes with the
  // rest.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace kxp
