#include "platform/thread.h"

#include <windows.h>
#include <tlhelp32.h>

// Ending a process while one of its threads is still starting crashes wine
// (i386) with SIGSEGV: the signal that stops the thread arrives before wine
// has saved the thread's %gs, its handler loads 0 there and faults. A thread
// is past that once it reaches this module's thread-attach callback; the
// ones in the system's thread list that have not are still starting.

namespace kxp {
namespace {

volatile LONG gAttached = 0;
volatile LONG gDetached = 0;

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&gAttached);
  if (reason == DLL_THREAD_DETACH) InterlockedIncrement(&gDetached);
}

__attribute__((section(".CRT$XLK"), used)) const PIMAGE_TLS_CALLBACK kThreadEventCallback =
    OnThreadEvent;

// Threads of this process in the system's list; -1 when it cannot be read.
LONG LiveThreads() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  LONG n = 0;
  for (BOOL ok = Thread32First(snap, &entry); ok; ok = Thread32Next(snap, &entry))
    if (entry.th32OwnerProcessID == self) ++n;
  CloseHandle(snap);
  return n;
}

}  // namespace

bool WaitForStartingThreads(uint32_t timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    // The list first: a thread in it that has not attached by the time the
    // counters are read is still starting.
    LONG live = LiveThreads();
    if (live < 0) return false;
    LONG running = InterlockedCompareExchange(&gAttached, 0, 0) -
                   InterlockedCompareExchange(&gDetached, 0, 0);
    if (live - 1 <= running) return true;  // the caller is the main thread
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(1);
  }
}

}  // namespace kxp
