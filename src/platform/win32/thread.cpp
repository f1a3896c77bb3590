/*
 * Starts threads, measures the current thread's stack and sets up COM and the AVI library per
 * thread. A small heap record carries the routine and its parameter to the new thread, which takes
 * ownership of it.
 */
#include "platform/thread.h"

#include <windows.h>
#include <objbase.h>
#include <vfw.h>

#include <new>

namespace kxp {
namespace {

struct Start {
  ThreadRoutine routine;
  void* parameter;
};

DWORD WINAPI Trampoline(void* p) {
  Start start = *static_cast<Start*>(p);
  // Freed before the routine runs, so nothing leaks even if the routine ends the thread itself.
  delete static_cast<Start*>(p);
  return start.routine(start.parameter);
}

}  // namespace

Handle StartThread(ThreadRoutine routine, void* parameter, size_t stackReserve, uint32_t* threadId) {
  if (!routine) return nullptr;
  auto* start = new (std::nothrow) Start{routine, parameter};
  if (!start) return nullptr;
  DWORD id = 0;
  // Without the flag, a nonzero size would set the initially committed stack instead of the
  // reservation; 0 takes the program's default.
  HANDLE h = CreateThread(nullptr, stackReserve, &Trampoline, start,
                          stackReserve ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, &id);
  if (!h) {
    // No thread exists to take the record, so it is still owned here.
    delete start;
    return nullptr;
  }
  if (threadId) *threadId = id;
  return reinterpret_cast<Handle>(h);
}

size_t CurrentThreadStackReserve() {
  // The stack is one reservation: its guard, committed and reserved regions
  // share the allocation base.
  volatile char here = 0;
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(const_cast<char*>(&here), &info, sizeof info) == 0) return 0;
  auto* start = static_cast<char*>(info.AllocationBase);
  char* end = start;
  // Adds up neighbouring regions until the allocation base changes: 0xFC000, 0x1000 and 0x3000
  // bytes make 0x100000, or 1 MiB.
  while (VirtualQuery(end, &info, sizeof info) != 0 && info.AllocationBase == start && info.RegionSize > 0)
    end += info.RegionSize;
  return static_cast<size_t>(end - start);
}

int32_t ThreadInitCom(uint32_t concurrencyModel) {
  // Each successful result, including S_FALSE for a repeated call, needs a matching
  // ThreadUninitCom on the same thread.
  return static_cast<int32_t>(CoInitializeEx(nullptr, concurrencyModel));
}

void ThreadUninitCom() { CoUninitialize(); }

void ThreadInitAviLibrary() { AVIFileInit(); }

void ThreadExitAviLibrary() { AVIFileExit(); }

}  // namespace kxp
