// The one worker-thread abstraction of the library: an operating-system
// thread with the kernel objects it waits on (a stop event, user events, an
// optional one-shot waitable timer) and an internal lock for derived state.
#pragma once

#include <cstdint>
#include <string>

#include "base/kx_mutex.h"
#include "platform/sync.h"
#include "platform/thread.h"

class KX_Thread {
 public:
  // threadName also names the internal lock (unnamed when empty; never global).
  KX_Thread(const char* threadName, int32_t timerManualReset, int32_t eventsManualReset, uint32_t comModel);
  virtual ~KX_Thread();

  // Prepares the stop event, n user events and (createTimer) the timer, then
  // starts routine(parameter) unless the thread still runs. The thread handle,
  // null on failure.
  virtual kxp::Handle Start(kxp::ThreadRoutine routine, void* parameter, int32_t n, int32_t createTimer);
  virtual int CloseHandles();
  // limit in milliseconds: 1 waits without limit, 0 or less does not wait.
  virtual void StopAndWait(int32_t limit, int32_t close);
  virtual void Start_MilliSec_Wait_Timer1(const uint32_t* milliseconds);
  virtual void Start_MilliSec_Wait_Timer2(const uint64_t* milliseconds);
  virtual void Start_MicroSec_Wait_Timer(const uint64_t* microseconds);
  // Thread entries: the prologue, the per-thread set-up, then the body.
  virtual int RunWithArgument(void* argument);
  virtual int Run();
  // "KesDebug61.ini" in the Windows folder, section "Stack".
  virtual void LoadStackSetting(const char* key, int32_t kilobytes);
  virtual void FreeUserEvents();
  virtual void ThreadBodyWithArgument(void* argument);
  virtual void ThreadBody();
  virtual void SignalAllUserEvents();
  virtual void ResetAllUserEvents();
  virtual void SetStackSize(int32_t kilobytes);

  // 0 when no events exist; i must be below the count the thread started with.
  int SignalUserEvent(int32_t i);
  int ResetUserEvent(int32_t i);

  // A start routine for Start that runs thread->Run().
  static uint32_t RunEntry(void* thread);

  KX_Thread(const KX_Thread&) = delete;
  KX_Thread& operator=(const KX_Thread&) = delete;

  int32_t runningMark = 0;
  int32_t timerManualReset = 0;
  int32_t eventsManualReset = 0;
  int32_t userEventCount = 0;
  uint32_t comModel = 0;
  int32_t stackKB = 0;
  uint32_t threadId = 0;  // cleared by CloseHandles: the thread's acknowledgement that it stopped
  int64_t timerInterval = 0;  // 100-ns units
  int64_t timerDueTime = 0;   // its negation, a relative due time
  kxp::Handle timer = nullptr;
  kxp::Handle* userEvents = nullptr;
  kxp::Handle stopEvent = nullptr;
  kxp::Handle thread = nullptr;
  KX_Mutex* lock = nullptr;

 private:
  bool SetTimer(int64_t interval100ns);
  // The 64-bit forms: count units of unit100ns; failName names the trace.
  void StartWideTimer(uint64_t count, int64_t unit100ns, const char* failName);
  template <typename Body>
  int Trampoline(Body body);
};
