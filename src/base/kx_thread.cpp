/*
 * Runs a worker thread together with the kernel objects it waits on. Start readies the events and
 * timer and then launches the routine; with RunEntry the path leads through Run and Trampoline to
 * the overridden body. threadId, guarded by lock, links both sides: Start sets it, CloseHandles
 * zeroes it, and Trampoline and StopAndWait read zero as "torn down". StopAndWait sets the stop
 * event, which the body has to watch, since no code here ends a thread by force.
 */
#include "base/kx_thread.h"

#include <cstdint>
#include <new>

#include "base/os_version.h"
#include "base/performance_counter.h"
#include "base/trace.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/profile.h"

namespace {

constexpr int32_t kComOk = 0;
// Stack reservations need this OS version code or a later one.
constexpr int kStackReserveCode = 9;

}  // namespace

KX_Thread::KX_Thread(const char* threadName, int32_t timerManual, int32_t eventsManual, uint32_t model)
    : timerManualReset(timerManual), eventsManualReset(eventsManual), comModel(model) {
  bool named = threadName && *threadName;
  lock = new KX_Mutex(false, named ? threadName : nullptr, nullptr, false);
}

KX_Thread::~KX_Thread() {
  // CloseHandles takes the lock, so the lock is deleted after it.
  CloseHandles();
  delete lock;
  lock = nullptr;
}

uint32_t KX_Thread::RunEntry(void* self) { return static_cast<uint32_t>(static_cast<KX_Thread*>(self)->Run()); }

kxp::Handle KX_Thread::Start(kxp::ThreadRoutine routine, void* parameter, int32_t n, int32_t createTimer) {
  // A reused stop event is still set from the last stop, and without the reset the new thread
  // would be told to stop at once. It is manual-reset, so it stays set for every waiter.
  if (stopEvent)
    kxp::ResetEventObject(stopEvent);
  else
    stopEvent = kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kSystem, true, false, nullptr, nullptr);

  // The array grows but does not shrink. After a start with 4 events, asking for 2 keeps all 4 and
  // resets them, while asking for 6 frees them and creates 6.
  if (userEvents && userEventCount < n) FreeUserEvents();
  if (!userEvents) {
    if (n > 0) {
      userEvents = new (std::nothrow) kxp::Handle[n];
      if (userEvents) {
        for (int32_t i = 0; i < n; ++i)
          userEvents[i] = kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kSystem, eventsManualReset != 0,
                                                 false, nullptr, nullptr);
        userEventCount = n;
      }
    } else {
      userEventCount = 0;
    }
  } else {
    ResetAllUserEvents();
  }

  // An existing timer is cancelled so that a due time from the previous run cannot fire into this
  // one.
  if (timer)
    kxp::CancelTimerObject(timer);
  else if (createTimer)
    timer = kxp::CreateTimerObject(nullptr, kxp::DefaultSecurity::kShared, timerManualReset != 0, nullptr, nullptr);

  if (thread) {
    // The test looks at threadId, not at the thread itself: until threadId is zeroed the old
    // handle is returned and routine is not launched. Call CloseHandles before starting again.
    if (threadId != 0) return thread;
    kxp::CloseObject(thread);
    thread = nullptr;
  }

  runningMark = 0;
  // stackKB of 512 gives a reserve of 524288 bytes; 0 KB or an older system leaves the reserve at
  // 0.
  size_t reserve = 0;
  if (stackKB != 0 && kx::GetOSVersionCode() >= kStackReserveCode)
    reserve = static_cast<size_t>(static_cast<uint32_t>(stackKB)) * 1024;
  // The lock is held until threadId is stored: the new thread's prologue
  // reads it under the lock, and must not take a fresh start for a teardown.
  int taken = lock->Lock(-1);
  uint32_t id = 0;
  thread = kxp::StartThread(routine, parameter, reserve, &id);
  threadId = thread ? id : 0;
  if (taken) lock->Unlock();
  return thread;
}

template <typename Body>
int KX_Thread::Trampoline(Body body) {
  if (lock->Lock(-1)) {
    if (threadId == 0) {
      // The owner is already tearing the thread down.
      lock->Unlock();
      return 0;
    }
    runningMark = 1;
    lock->Unlock();
  }
  int32_t com = kxp::ThreadInitCom(comModel);
  kxp::ThreadInitAviLibrary();
  body();
  // Undone in the reverse order of the set-up. COM is left only when its initialisation above
  // returned kComOk.
  kxp::ThreadExitAviLibrary();
  if (com == kComOk) kxp::ThreadUninitCom();
  return 0;
}

int KX_Thread::RunWithArgument(void* argument) {
  return Trampoline([this, argument] { ThreadBodyWithArgument(argument); });
}

int KX_Thread::Run() {
  return Trampoline([this] { ThreadBody(); });
}

void KX_Thread::StopAndWait(int32_t limit, int32_t close) {
  if (stopEvent) kxp::SetEventObject(stopEvent);
  if (limit > 0) {
    KX_PerformanceCounterV2 watch;
    for (;;) {
      // One pass takes about 115 ms: 15 here and 100 in the sleep. The limit is checked once per
      // pass, so with 500 the checks fall near 15, 130, 245, 360, 475 and 590 ms, and the wait
      // gives up at about 590.
      if (thread && kxp::WaitOne(thread, 15) == kxp::WaitStatus::kSignaled) break;
      int taken = lock->Lock(1);
      if (threadId == 0) {
        // The thread has acknowledged but may still be running its last instructions. Zero makes
        // the close step below pause for 250 ms; a signalled thread handle needs no such pause.
        limit = 0;
        if (taken) lock->Unlock();
        break;
      }
      if (taken) lock->Unlock();
      if (limit > 1 && watch.ElapsedMilliseconds() >= limit) break;
      kxp::SleepMs(100);
    }
  }
  if (close) {
    // No wait, or the thread only acknowledged: give it time to leave.
    if (limit < 1) kxp::SleepMs(250);
    CloseHandles();
  }
}

int KX_Thread::CloseHandles() {
  int taken = lock ? lock->Lock(-1) : 0;
  // Zeroed under the lock, so a thread just starting either sees 0 and leaves, or has already
  // marked itself as running.
  threadId = 0;
  if (thread) {
    kxp::CloseObject(thread);
    thread = nullptr;
  }
  if (userEvents) FreeUserEvents();
  if (timer) {
    kxp::CloseObject(timer);
    timer = nullptr;
  }
  int closed = 0;
  if (stopEvent) {
    closed = kxp::CloseObject(stopEvent) ? 1 : 0;
    stopEvent = nullptr;
  }
  // With the lock taken the result is that of Unlock; only without it does the result tell whether
  // the stop event was closed.
  if (taken) return lock->Unlock();
  return closed;
}

void KX_Thread::FreeUserEvents() {
  if (userEvents) {
    for (int32_t i = 0; i < userEventCount; ++i) {
      if (!userEvents[i]) continue;
      kxp::ResetEventObject(userEvents[i]);
      kxp::CloseObject(userEvents[i]);
    }
    delete[] userEvents;
    userEvents = nullptr;
  }
  // The count goes to 0 together with the array, because Start compares it with the number of
  // events wanted.
  userEventCount = 0;
}

void KX_Thread::ThreadBodyWithArgument(void*) {}

void KX_Thread::ThreadBody() {}

void KX_Thread::SignalAllUserEvents() {
  if (!userEvents) return;
  for (int32_t i = 0; i < userEventCount; ++i)
    if (userEvents[i]) kxp::SetEventObject(userEvents[i]);
}

void KX_Thread::ResetAllUserEvents() {
  if (!userEvents) return;
  for (int32_t i = 0; i < userEventCount; ++i)
    if (userEvents[i]) kxp::ResetEventObject(userEvents[i]);
}

void KX_Thread::SetStackSize(int32_t kilobytes) { stackKB = kilobytes; }

int KX_Thread::SignalUserEvent(int32_t i) {
  if (!userEvents) return 0;
  return kxp::SetEventObject(userEvents[i]) ? 1 : 0;
}

int KX_Thread::ResetUserEvent(int32_t i) {
  if (!userEvents) return 0;
  return kxp::ResetEventObject(userEvents[i]) ? 1 : 0;
}

bool KX_Thread::SetTimer(int64_t interval100ns) {
  timerInterval = interval100ns;
  // A negative due time is relative to now: 20 ms is an interval of 200000 and a due time of
  // -200000.
  timerDueTime = -interval100ns;
  kxp::CancelTimerObject(timer);
  return kxp::SetTimerObject(timer, timerDueTime);
}

void KX_Thread::Start_MilliSec_Wait_Timer1(const uint32_t* milliseconds) {
  if (!milliseconds) {
    kx::Trace("$$$ [ 235-KX_Thread ] Start_MilliSec_Wait_Timer1 - Error !\n");
    return;
  }
  // Widened before multiplying, since anything above 429496 ms would overflow 32 bits.
  int64_t interval = static_cast<int64_t>(*milliseconds) * 10000;
  if (!timer) {
    timerInterval = interval;
    timerDueTime = -interval;
    kx::Trace("$$$ [ 235-KX_Thread ] Start_MilliSec_Wait_Timer1 - NoHandle !\n");
    return;
  }
  if (!SetTimer(interval))
    kx::Trace("$$$ [ 235-KX_Thread ] Start_MilliSec_Wait_Timer1 - Fail ! ( Timer : %d )\n",
              static_cast<int>(*milliseconds));
}

// With a unit of 10000 the largest count accepted is 922337203685477; one more would exceed
// INT64_MAX and is refused. Without a timer the values are only stored, as 0 for a refused count.
void KX_Thread::StartWideTimer(uint64_t count, int64_t unit100ns, const char* failName) {
  // An interval beyond the timer's range is refused, not wrapped around.
  const bool fits = count <= static_cast<uint64_t>(INT64_MAX / unit100ns);
  const int64_t interval = fits ? static_cast<int64_t>(count) * unit100ns : 0;
  if (!timer) {
    timerInterval = interval;
    timerDueTime = -interval;
    return;
  }
  // A refused count does not reach SetTimer, which would otherwise cancel, so an earlier setting
  // is stopped here.
  if (!fits) kxp::CancelTimerObject(timer);
  if (!fits || !SetTimer(interval))
    kx::Trace("$$$ [ 235-KX_Thread ] %s - Fail ! ( Timer : %llu )\n", failName,
              static_cast<unsigned long long>(count));
}

void KX_Thread::Start_MilliSec_Wait_Timer2(const uint64_t* milliseconds) {
  if (!milliseconds) {
    kx::Trace("$$$ [ 235-KX_Thread ] Start_MilliSec_Wait_Timer2 - Error !\n");
    return;
  }
  // Its failure reads as the 32-bit form's.
  StartWideTimer(*milliseconds, 10000, "Start_MilliSec_Wait_Timer1");
}

void KX_Thread::Start_MicroSec_Wait_Timer(const uint64_t* microseconds) {
  if (!microseconds) {
    kx::Trace("$$$ [ 235-KX_Thread ] Start_MicroSec_Wait_Timer - Error !\n");
    return;
  }
  // A microsecond is 10 units of 100 ns, so 1500 becomes an interval of 15000.
  StartWideTimer(*microseconds, 10, "Start_MicroSec_Wait_Timer");
}

void KX_Thread::LoadStackSetting(const char* key, int32_t kilobytes) {
  std::string file = kxp::WindowsFolder() + "KesDebug61.ini";
  // The default of -1 marks a missing key. It is not 0, so the first run already uses kilobytes,
  // just as the "1" written below does later; only a 0 in the file turns the reservation off. The
  // next thread launched by Start uses the result.
  int32_t value = static_cast<int32_t>(kxp::ProfileGetInt("Stack", key, -1, file.c_str()));
  // Lists every thread in the file, with the setting switched on.
  if (value < 0) kxp::ProfileWriteString("Stack", key, "1", file.c_str());
  stackKB = value != 0 ? kilobytes : 0;
}
