// Futex calls on 32-bit words (shared ones: the words may be in shared memory).
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace kxp {
namespace posix {

inline void FutexWake(std::atomic<uint32_t>* word, int count = INT_MAX) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

// Sleeps while *word == expected, until the CLOCK_MONOTONIC deadline (null:
// none). Returns without telling why; callers look at their state again.
inline void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const struct timespec* deadline) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET, expected, deadline, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

inline struct timespec ToTimespec(int64_t ns) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
  ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
  return ts;
}

}  // namespace posix
}  // namespace kxp
