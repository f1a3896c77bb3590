// Threads with a stack reservation, and the per-thread set-up of workers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sync.h"

namespace kxp {

using ThreadRoutine = uint32_t (*)(void* parameter);

// Starts routine(parameter) on a new thread. stackReserve is the address
// space reserved for its stack in bytes (committed as it is used); 0 means
// the system's default. The handle is signalled once the thread has ended
// (WaitOne) and is closed with CloseObject. Null on failure.
Handle StartThread(ThreadRoutine routine, void* parameter, size_t stackReserve, uint32_t* threadId);

// The address space reserved for the calling thread's stack, in bytes; 0
// when it cannot be had.
size_t CurrentThreadStackReserve();

// COM on the calling thread: the concurrency model as COM numbers it. The
// result is COM's (0 for a first initialisation, 1 when already initialised,
// negative on failure); posix has no COM and reports 0.
int32_t ThreadInitCom(uint32_t concurrencyModel);
void ThreadUninitCom();

// The AVI file library's per-thread reference (no-ops on posix).
void ThreadInitAviLibrary();
void ThreadExitAviLibrary();

// For the main thread before it ends the process: waits until every other
// thread of the process has got through its start-up, or timeoutMs has
// passed (false then). Posix has nothing to wait for.
bool WaitForStartingThreads(uint32_t timeoutMs);

}  // namespace kxp
