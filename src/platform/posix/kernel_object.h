// posix backend: the kernel objects and the shared object table behind
// sync.h, thread.h and shared_memory.h.
//
// Named objects live in one shared-memory table per namespace
// ("/kxdbman-<namespace>-objects-<version>-<size>", mode 0600, checked to be
// the user's own). A robust process-shared mutex guards the table's names
// and reference counts; the objects' own state is changed without it, by atomics, and
// waiters sleep on futexes in the table. Every process has an entry with its
// pid, its start time, its handle count and its registered waits per
// object, so that the handles and waits of a process that ended are found
// and released by the next process that looks. A process that dies while holding the table lock leaves it to the
// robust mutex: the next owner rebuilds the counts from the live entries.
#pragma once

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/sync.h"

namespace kxp {
namespace posix {

enum ObjectType : uint32_t { kTypeNone = 0, kTypeMutex, kTypeEvent, kTypeTimer, kTypeSection, kTypeThread };

// The waitable state of one object, in the table (named) or on the heap.
// Events and timers: bit 0 of `signaled` is the signalled state. An
// auto-reset one also counts in it the waits that have registered (bits
// 1-15) and the sets handed to them (bits 16-31): a set that finds a wait
// belongs to it and no reset can take it back. A manual-reset one counts its
// sets in `sets`, so that a wait that slept through a set and a reset still
// sees it.
constexpr uint32_t kSignaledBit = 1;
constexpr uint32_t kWaiterUnit = 2;
constexpr uint32_t kMaxWaiters = 0x7FFF;
constexpr uint32_t kPendingUnit = 0x10000;
inline uint32_t Waiters(uint32_t word) { return (word >> 1) & kMaxWaiters; }
inline uint32_t Pending(uint32_t word) { return word >> 16; }

struct SyncState {
  std::atomic<uint32_t> seq;       // futex word: bumped whenever the object may have become signalled
  std::atomic<uint32_t> sleepers;  // threads asleep on seq (or on the namespace word)
  std::atomic<uint32_t> signaled;  // events, timers, threads (see above)
  std::atomic<uint32_t> sets;      // manual-reset events and timers: sets so far
  uint32_t manualReset;
  std::atomic<int64_t> due;        // timers: CLOCK_MONOTONIC ns when it fires; 0 when not armed
  pthread_mutex_t mutex;           // mutexes: robust and recursive, process-shared when named
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "table words must be address-free");

struct ThreadData;

// Handles (handles.cpp). Publish gives an object its handle (null when the
// table is full: the object is the caller's again); the object is destroyed
// once the handle is closed and the last call using it has let go.
Handle Publish(KernelObject* object);
// Publish for a creation: *error (if given) is success, or
// kErrorNotEnoughMemory when there is no handle and the object is destroyed.
Handle GiveHandle(KernelObject* object, uint32_t* error, uint32_t success);
bool CloseHandleEntry(Handle h);
void Destroy(KernelObject* object);

// A reference to the object of an open handle for the length of a call.
class ObjectRef {
 public:
  ObjectRef() = default;
  explicit ObjectRef(Handle h) { Acquire(h); }
  ~ObjectRef() { Reset(); }
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  // False (and empty) when h is not an open handle.
  bool Acquire(Handle h);
  void Reset();
  KernelObject* get() const { return object_; }
  KernelObject* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  uint32_t index_ = 0;
  KernelObject* object_ = nullptr;
};

// Initialises a state; named states get process-shared mutexes.
void InitSyncState(SyncState* s, ObjectType type, bool manualReset, bool shared);
// Releases a mutex state's resources. False when another thread still owns
// the mutex: the memory must then stay as it is (the owner's robust list
// points into it).
bool FinishSyncState(SyncState* s, ObjectType type);

void NotifySleepers(SyncState* s);

// Takes count registered waits off an auto-reset state (a process that ended
// during its waits); a set handed to a wait that is gone signals the object.
void DropWaiters(SyncState* s, uint32_t count);
// This process's registered waits on a named object, so that the handles of
// a process that ended take its waits with them.
void NoteWaiter(int slot, int delta);
// Releases what ended processes still hold of a named object, their waits
// on it included.
void DropDeadWaiters(int slot);

// Threads (thread.cpp): a wait saw the thread's end; make sure it is over.
void FinishWaitOnThread(ThreadData* thread);
void CloseThreadObject(KernelObject* object);
// Sections (shared_memory.cpp).
void CloseSectionObject(KernelObject* object);

// The shared table. Slots are found by name; the callbacks run under the table
// lock. create == false only opens.
struct NamedResult {
  int slot = -1;
  SyncState* sync = nullptr;
  bool existed = false;
  uint32_t generation = 0;
  uint32_t sectionSize = 0;
};
using SlotInit = bool (*)(SyncState* s, uint32_t slot, uint32_t generation, void* context, uint32_t* error);
bool OpenNamed(const char* name, ObjectType type, bool create, SlotInit init, void* context, NamedResult* out,
               uint32_t* error);
// Drops this process's handle to a slot (the object ends with the last one).
void CloseNamed(int slot);
// Records a section's size (under the table lock, from its SlotInit).
void SetSectionSize(uint32_t slot, uint32_t size);

// The owner and mode of the table's shared memory.
bool TableStatus(struct stat* out);

// Host name of the memory of a named section.
std::string SectionName(uint32_t slot, uint32_t generation);

// Whether the kernel waits on several words at once (futex_waitv, Linux
// 5.16; KXDBMAN_FUTEX_WAITV=0 turns it off). Without it, waits on several
// objects sleep on one namespace word that every change wakes.
extern std::atomic<int> g_multiWait;
bool ProbeMultiWait();
inline bool HaveMultiWait() {
  int v = g_multiWait.load(std::memory_order_relaxed);
  return v == 0 ? ProbeMultiWait() : v == 1;
}
SyncState* NamespaceWord();
// The namespace word if this process has mapped the table already, else null.
extern std::atomic<SyncState*> g_mappedWord;
inline SyncState* MappedNamespaceWord() { return g_mappedWord.load(std::memory_order_acquire); }

// Tells the threads asleep on the state that it changed (call after the
// change, which must be a seq_cst store or exchange or be fenced as one; a
// sleeper registers, seq_cst, before it looks at the state).
inline void Notify(SyncState* s) {
  if (s->sleepers.load()) return NotifySleepers(s);
  if (HaveMultiWait()) {
    SyncState* any = MappedNamespaceWord();
    if (!any || any == s || !any->sleepers.load()) return;
  }
  NotifySleepers(s);
}

int64_t MonotonicNs();

}  // namespace posix

struct KernelObject {
  posix::ObjectType type;
  posix::SyncState* sync;     // the state waited on
  int slot;                   // table index of a named object; -1 when unnamed
  posix::SyncState* owned;    // the heap state of an unnamed object
  posix::ThreadData* thread;  // threads
  int fd;                     // sections: the memory's descriptor
  uint32_t size;              // sections: bytes
};

}  // namespace kxp
