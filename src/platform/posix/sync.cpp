#include "platform/sync.h"

#include <errno.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/posix/futex.h"
#include "platform/posix/kernel_object.h"

namespace kxp {
namespace posix {
namespace {

constexpr int64_t kForever = INT64_MAX;
// The kernel tells only the threads blocked on a mutex itself that its owner
// died; a wait on several objects that include a mutex owned elsewhere looks
// at it again this often.
constexpr int64_t kOwnerCheckNs = 50 * 1000000LL;
constexpr long kSysFutexWaitv = 449;
constexpr uint32_t kFutex2SizeU32 = 0x02;

struct FutexWaitv {
  uint64_t val;
  uint64_t uaddr;
  uint32_t flags;
  uint32_t reserved;
};

void SetError(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}

KernelObject* NewObject(ObjectType type, SyncState* sync, int slot, SyncState* owned) {
  auto* o = new (std::nothrow) KernelObject();
  if (!o) return nullptr;
  o->type = type;
  o->sync = sync;
  o->slot = slot;
  o->owned = owned;
  o->thread = nullptr;
  o->fd = -1;
  o->size = 0;
  return o;
}

WaitStatus FromLockResult(pthread_mutex_t* m, int r) {
  switch (r) {
    case 0:
      return WaitStatus::kSignaled;
    case EOWNERDEAD:
      pthread_mutex_consistent(m);
      return WaitStatus::kAbandoned;
    case EBUSY:
    case ETIMEDOUT:
      return WaitStatus::kTimeout;
    default:
      return WaitStatus::kFailed;
  }
}

struct CreateContext {
  ObjectType type;
  bool manualReset;
  bool initial;  // owned (mutex) or signalled (event)
};

bool InitNamed(SyncState* s, uint32_t, uint32_t, void* context, uint32_t*) {
  auto* c = static_cast<CreateContext*>(context);
  InitSyncState(s, c->type, c->manualReset, true);
  if (c->type == kTypeMutex && c->initial) pthread_mutex_trylock(&s->mutex);
  if (c->type == kTypeEvent && c->initial) s->signaled.store(1);
  return true;
}

Handle Create(ObjectType type, bool manualReset, bool initial, const char* name, uint32_t* error, bool* existed) {
  if (existed) *existed = false;
  uint32_t err = 0;
  if (name && *name) {
    CreateContext c{type, manualReset, initial};
    NamedResult r;
    if (!OpenNamed(name, type, true, &InitNamed, &c, &r, &err)) {
      SetError(error, err);
      return nullptr;
    }
    KernelObject* o = NewObject(type, r.sync, r.slot, nullptr);
    if (!o) {
      CloseNamed(r.slot);
      SetError(error, kErrorNotEnoughMemory);
      return nullptr;
    }
    Handle h = GiveHandle(o, error, r.existed ? kErrorAlreadyExists : 0);
    if (h && existed) *existed = r.existed;
    return h;
  }
  auto* s = new (std::nothrow) SyncState();
  if (!s) {
    SetError(error, kErrorNotEnoughMemory);
    return nullptr;
  }
  InitSyncState(s, type, manualReset, false);
  if (type == kTypeMutex && initial) pthread_mutex_trylock(&s->mutex);
  if (type == kTypeEvent && initial) s->signaled.store(1);
  KernelObject* o = NewObject(type, s, -1, s);
  if (!o) {
    FinishSyncState(s, type);
    delete s;
    SetError(error, kErrorNotEnoughMemory);
    return nullptr;
  }
  return GiveHandle(o, error, 0);
}

bool NoInit(SyncState*, uint32_t, uint32_t, void*, uint32_t*) { return false; }

Handle Open(ObjectType type, const char* name, uint32_t* error) {
  uint32_t err = kErrorInvalidParameter;
  NamedResult r;
  if (!name || !*name || !OpenNamed(name, type, false, &NoInit, nullptr, &r, &err)) {
    SetError(error, err);
    return nullptr;
  }
  KernelObject* o = NewObject(type, r.sync, r.slot, nullptr);
  if (!o) {
    CloseNamed(r.slot);
    SetError(error, kErrorNotEnoughMemory);
    return nullptr;
  }
  return GiveHandle(o, error, 0);
}

enum class Try { kNo, kYes, kAbandoned };

bool HandsOff(const KernelObject* o) {
  return (o->type == kTypeEvent || o->type == kTypeTimer) && !o->sync->manualReset;
}

// What a wait that has registered on an object knows of it.
struct Registration {
  uint32_t sets;  // manual-reset: the sets seen when the wait began
  bool waiter;    // auto-reset: counted among the waiters
};

// Sets an event, or a timer whose time has come: a manual-reset one for
// every wait of the moment, an auto-reset one for one of them (when it has
// any), else it stays signalled until a wait takes it.
void Signal(SyncState* s) {
  if (s->manualReset) {
    s->signaled.fetch_or(kSignaledBit);
    s->sets.fetch_add(1);
    Notify(s);
    return;
  }
  uint32_t w = s->signaled.load();
  for (;;) {
    if (w & kSignaledBit) return;  // set already: one wait will take it
    uint32_t next = Waiters(w) > Pending(w) ? w + kPendingUnit : w | kSignaledBit;
    if (s->signaled.compare_exchange_weak(w, next)) break;
  }
  Notify(s);
}

// A timer just disarmed from due: a time that has come is an expiry even
// when no wait has looked yet (whoever takes the due time from the timer
// delivers it).
void ExpireDisarmed(SyncState* s, int64_t due, int64_t now) {
  if (due != 0 && now >= due) Signal(s);
}

// An auto-reset object taken by a wait: a set handed to the registered waits
// first, else the signalled state.
bool TakeAutoReset(SyncState* s, bool registered) {
  uint32_t w = s->signaled.load();
  for (;;) {
    uint32_t next;
    if (registered && Pending(w) > 0)
      next = w - kPendingUnit;
    else if (w & kSignaledBit)
      next = w & ~kSignaledBit;
    else
      return false;
    if (s->signaled.compare_exchange_weak(w, next)) return true;
  }
}

void Register(KernelObject* o, Registration* r) {
  SyncState* s = o->sync;
  r->sets = s->sets.load();
  r->waiter = false;
  if (!HandsOff(o)) return;
  uint32_t w = s->signaled.load();
  while (Waiters(w) < kMaxWaiters) {
    if (s->signaled.compare_exchange_weak(w, w + kWaiterUnit)) {
      r->waiter = true;
      // After the count, so that a process ending between the two leaves a
      // waiter too many (a set waits for the next wait) rather than too few.
      NoteWaiter(o->slot, 1);
      return;
    }
  }
}

void Unregister(KernelObject* o, const Registration& r) {
  if (!r.waiter) return;
  NoteWaiter(o->slot, -1);
  DropWaiters(o->sync, 1);
}

// One look at an object; takes it when it is signalled. A registered wait
// (r) also takes a set handed to it, or one of a manual-reset object that it
// slept through. *nextDue gets an armed timer's time, *ownedElsewhere is set
// for a mutex another thread owns.
Try TryAcquire(KernelObject* o, const Registration* r, int64_t now, int64_t* nextDue, bool* ownedElsewhere) {
  SyncState* s = o->sync;
  switch (o->type) {
    case kTypeMutex: {
      int lock = pthread_mutex_trylock(&s->mutex);
      if (lock == EBUSY) *ownedElsewhere = true;
      WaitStatus w = FromLockResult(&s->mutex, lock);
      return w == WaitStatus::kSignaled ? Try::kYes : w == WaitStatus::kAbandoned ? Try::kAbandoned : Try::kNo;
    }
    case kTypeTimer: {
      int64_t due = s->due.load();
      if (due != 0 && now >= due && s->due.compare_exchange_strong(due, 0)) {
        if (!s->manualReset) return Try::kYes;  // this wait is the one it releases
        Signal(s);
        return Try::kYes;
      }
      if (due != 0 && due < *nextDue) *nextDue = due;
      break;
    }
    case kTypeThread:
      if (s->signaled.load() & kSignaledBit) {
        FinishWaitOnThread(o->thread);
        return Try::kYes;
      }
      return Try::kNo;
    default:
      break;
  }
  if (s->manualReset)
    return (s->signaled.load() & kSignaledBit) || (r && s->sets.load() != r->sets) ? Try::kYes : Try::kNo;
  if (TakeAutoReset(s, r && r->waiter)) return Try::kYes;
  // A set handed to a wait of another process that has not taken it: that
  // process may have ended during its wait, and the set is then everyone's.
  if (!r && o->slot >= 0 && Pending(s->signaled.load()) > 0) {
    DropDeadWaiters(o->slot);
    if (TakeAutoReset(s, false)) return Try::kYes;
  }
  return Try::kNo;
}

bool Waitable(KernelObject* o) {
  return o && (o->type == kTypeMutex || o->type == kTypeEvent || o->type == kTypeTimer || o->type == kTypeThread);
}

WaitStatus WaitMutex(SyncState* s, uint32_t timeoutMs) {
  int r;
  if (timeoutMs == 0) {
    r = pthread_mutex_trylock(&s->mutex);
  } else if (timeoutMs == kInfinite) {
    r = pthread_mutex_lock(&s->mutex);
  } else {
    struct timespec deadline = ToTimespec(MonotonicNs() + static_cast<int64_t>(timeoutMs) * 1000000LL);
    r = pthread_mutex_clocklock(&s->mutex, CLOCK_MONOTONIC, &deadline);
  }
  return FromLockResult(&s->mutex, r);
}

void Sleep(KernelObject* const* objects, const uint32_t* seqs, size_t count, int64_t wakeAt) {
  struct timespec deadline;
  const struct timespec* dp = nullptr;
  if (wakeAt != kForever) {
    deadline = ToTimespec(wakeAt);
    dp = &deadline;
  }
  if (count == 1) {
    FutexWait(&objects[0]->sync->seq, seqs[0], dp);
    return;
  }
  if (!HaveMultiWait()) {
    FutexWait(&NamespaceWord()->seq, seqs[count], dp);
    return;
  }
  FutexWaitv w[kMaxWaitObjects];
  for (size_t i = 0; i < count; ++i) {
    w[i].val = seqs[i];
    w[i].uaddr = reinterpret_cast<uintptr_t>(&objects[i]->sync->seq);
    w[i].flags = kFutex2SizeU32;
    w[i].reserved = 0;
  }
  ::syscall(kSysFutexWaitv, w, static_cast<unsigned>(count), 0u, dp, CLOCK_MONOTONIC);
}

// The first of the objects that can be taken, in index order.
bool LookAll(KernelObject* const* objects, size_t count, const Registration* r, int64_t now, int64_t* nextDue,
             bool* ownedElsewhere, WaitResult* result) {
  for (size_t i = 0; i < count; ++i) {
    Try t = TryAcquire(objects[i], r ? &r[i] : nullptr, now, nextDue, ownedElsewhere);
    if (t != Try::kNo) {
      *result = {t == Try::kYes ? WaitStatus::kSignaled : WaitStatus::kAbandoned, i};
      return true;
    }
  }
  return false;
}

WaitResult WaitObjectsHeld(KernelObject* const* objects, size_t count, uint32_t timeoutMs) {
  int64_t start = MonotonicNs();
  int64_t deadline = timeoutMs == kInfinite ? kForever : start + static_cast<int64_t>(timeoutMs) * 1000000LL;
  int64_t nextDue = kForever;
  bool ownedElsewhere = false;
  WaitResult result{WaitStatus::kTimeout, 0};
  if (LookAll(objects, count, nullptr, start, &nextDue, &ownedElsewhere, &result)) return result;
  if (timeoutMs == 0) return result;

  bool several = count > 1;
  bool shared = several && !HaveMultiWait();
  SyncState* any = shared ? NamespaceWord() : nullptr;
  // Registered for the whole wait, before the next look: a change after a
  // look wakes the sleep that follows it, and sets are counted from here on.
  if (shared) any->sleepers.fetch_add(1);
  else
    for (size_t k = 0; k < count; ++k) objects[k]->sync->sleepers.fetch_add(1);
  Registration reg[kMaxWaitObjects];
  for (size_t k = 0; k < count; ++k) Register(objects[k], &reg[k]);
  uint32_t seqs[kMaxWaitObjects + 1];
  for (;;) {
    if (shared)
      seqs[count] = any->seq.load();
    else
      for (size_t k = 0; k < count; ++k) seqs[k] = objects[k]->sync->seq.load();
    int64_t now = MonotonicNs();
    nextDue = kForever;
    ownedElsewhere = false;
    if (LookAll(objects, count, reg, now, &nextDue, &ownedElsewhere, &result)) break;
    if (now >= deadline) break;
    // Nothing is signalled: sleep until a change, the deadline, the next
    // timer or the next owner check.
    int64_t wakeAt = deadline < nextDue ? deadline : nextDue;
    if (ownedElsewhere && several && now + kOwnerCheckNs < wakeAt) wakeAt = now + kOwnerCheckNs;
    Sleep(objects, seqs, count, wakeAt);
  }
  for (size_t k = 0; k < count; ++k) Unregister(objects[k], reg[k]);
  if (shared) any->sleepers.fetch_sub(1);
  else
    for (size_t k = 0; k < count; ++k) objects[k]->sync->sleepers.fetch_sub(1);
  return result;
}

}  // namespace

void Destroy(KernelObject* o) {
  switch (o->type) {
    case kTypeThread:
      CloseThreadObject(o);
      break;
    case kTypeSection:
      CloseSectionObject(o);
      break;
    default:
      if (o->slot >= 0) {
        CloseNamed(o->slot);
      } else if (FinishSyncState(o->owned, o->type)) {
        delete o->owned;
      }
      // else: another thread owns the mutex and its robust list points into
      // the state, which therefore stays.
      break;
  }
  delete o;
}

void InitSyncState(SyncState* s, ObjectType type, bool manualReset, bool shared) {
  // seq keeps counting across reuse of a table slot.
  s->sleepers.store(0);
  s->signaled.store(0);
  s->sets.store(0);
  s->manualReset = manualReset ? 1 : 0;
  s->due.store(0);
  if (type == kTypeMutex) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    if (shared) pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(&s->mutex, &a);
    pthread_mutexattr_destroy(&a);
  }
}

bool FinishSyncState(SyncState* s, ObjectType type) {
  if (type != kTypeMutex) return true;
  int r = pthread_mutex_trylock(&s->mutex);
  if (r == EBUSY) return false;
  if (r == EOWNERDEAD) pthread_mutex_consistent(&s->mutex);
  if (r == 0 || r == EOWNERDEAD) {
    // Taken (once more, if this thread owned it): let go of every count.
    while (pthread_mutex_unlock(&s->mutex) == 0) {
    }
    pthread_mutex_destroy(&s->mutex);
  }
  return true;
}

void DropWaiters(SyncState* s, uint32_t count) {
  uint32_t w = s->signaled.load();
  uint32_t next;
  do {
    uint32_t waiters = Waiters(w);
    uint32_t gone = count < waiters ? count : waiters;
    next = w - gone * kWaiterUnit;
    uint32_t left = waiters - gone;
    if (Pending(next) > left) next = (next - (Pending(next) - left) * kPendingUnit) | kSignaledBit;
  } while (!s->signaled.compare_exchange_weak(w, next));
  if ((next & kSignaledBit) && !(w & kSignaledBit)) Notify(s);
}

void NotifySleepers(SyncState* s) {
  if (s->sleepers.load()) {
    s->seq.fetch_add(1);
    FutexWake(&s->seq);
  }
  SyncState* any = HaveMultiWait() ? MappedNamespaceWord() : NamespaceWord();
  if (any && any != s && any->sleepers.load()) {
    any->seq.fetch_add(1);
    FutexWake(&any->seq);
  }
}

std::atomic<int> g_multiWait{0};  // 0: not probed yet, 1: the kernel has it, 2: not

bool ProbeMultiWait() {
  const char* v = std::getenv("KXDBMAN_FUTEX_WAITV");
  bool have = !(v && std::strcmp(v, "0") == 0);
  if (have) {
    long r = ::syscall(kSysFutexWaitv, nullptr, 0u, 0u, nullptr, CLOCK_MONOTONIC);
    have = !(r < 0 && errno == ENOSYS);
  }
  g_multiWait.store(have ? 1 : 2, std::memory_order_relaxed);
  return have;
}

}  // namespace posix

using namespace posix;

Handle CreateMutexObject(const SecurityAttributes*, DefaultSecurity, bool initiallyOwned, const char* name,
                         uint32_t* error, bool* existed) {
  return Create(kTypeMutex, false, initiallyOwned, name, error, existed);
}

Handle CreateEventObject(const SecurityAttributes*, DefaultSecurity, bool manualReset, bool initiallySignalled,
                         const char* name, uint32_t* error, bool* existed) {
  return Create(kTypeEvent, manualReset, initiallySignalled, name, error, existed);
}

Handle CreateTimerObject(const SecurityAttributes*, DefaultSecurity, bool manualReset, const char* name,
                         uint32_t* error, bool* existed) {
  return Create(kTypeTimer, manualReset, false, name, error, existed);
}

Handle OpenMutexObject(const char* name, uint32_t* error) { return Open(kTypeMutex, name, error); }

Handle OpenEventObject(const char* name, uint32_t* error) { return Open(kTypeEvent, name, error); }

bool ReleaseMutexObject(Handle h, uint32_t* error) {
  ObjectRef o(h);
  if (!o || o->type != kTypeMutex) {
    SetError(error, kErrorInvalidHandle);
    return false;
  }
  SyncState* s = o->sync;
  if (pthread_mutex_unlock(&s->mutex) != 0) {
    SetError(error, kErrorNotOwner);
    return false;
  }
  // The unlock must be ordered before the look at the sleepers. On x86 the
  // unlock's locked exchange is a full barrier already.
#if defined(__x86_64__) || defined(__i386__)
  std::atomic_signal_fence(std::memory_order_seq_cst);
#else
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
  Notify(s);
  return true;
}

bool SetEventObject(Handle h) {
  ObjectRef o(h);
  if (!o || o->type != kTypeEvent) return false;
  Signal(o->sync);
  return true;
}

bool ResetEventObject(Handle h) {
  ObjectRef o(h);
  if (!o || o->type != kTypeEvent) return false;
  // What was handed to waits stays theirs.
  o->sync->signaled.fetch_and(~kSignaledBit);
  return true;
}

bool SetTimerObject(Handle h, int64_t dueTime, uint32_t* error) {
  ObjectRef o(h);
  if (!o || o->type != kTypeTimer) {
    SetError(error, kErrorInvalidHandle);
    return false;
  }
  int64_t now = MonotonicNs();
  // Times beyond the clock's range saturate: far away, never in the past.
  int64_t room = (kForever - now) / 100;
  int64_t due;
  if (dueTime <= 0) {
    due = dueTime < -room ? kForever : now - dueTime * 100;
  } else {
    // Absolute, in 100-ns units since 1601: measured against the wall clock now.
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    int64_t wall100 = (static_cast<int64_t>(wall.tv_sec) + 11644473600LL) * 10000000LL + wall.tv_nsec / 100;
    int64_t ahead = dueTime > wall100 ? dueTime - wall100 : 0;
    due = ahead > room ? kForever : now + ahead * 100;
  }
  if (due <= 0) due = 1;
  SyncState* s = o->sync;
  ExpireDisarmed(s, s->due.exchange(0), now);
  s->signaled.fetch_and(~kSignaledBit);
  s->due.store(due);
  Notify(s);
  return true;
}

bool CancelTimerObject(Handle h) {
  ObjectRef o(h);
  if (!o || o->type != kTypeTimer) return false;
  ExpireDisarmed(o->sync, o->sync->due.exchange(0), MonotonicNs());
  return true;
}

WaitStatus WaitOne(Handle h, uint32_t timeoutMs) {
  ObjectRef o(h);
  if (!Waitable(o.get())) return WaitStatus::kFailed;
  if (o->type == kTypeMutex) return WaitMutex(o->sync, timeoutMs);
  KernelObject* object = o.get();
  return WaitObjectsHeld(&object, 1, timeoutMs).status;
}

WaitResult WaitAny(const Handle* handles, size_t count, uint32_t timeoutMs) {
  if (!handles || count == 0 || count > kMaxWaitObjects) return {WaitStatus::kFailed, 0};
  if (count == 1) return {WaitOne(handles[0], timeoutMs), 0};
  ObjectRef refs[kMaxWaitObjects];
  KernelObject* objects[kMaxWaitObjects];
  for (size_t i = 0; i < count; ++i) {
    refs[i].Acquire(handles[i]);
    objects[i] = refs[i].get();
    if (!Waitable(objects[i])) return {WaitStatus::kFailed, 0};
  }
  return WaitObjectsHeld(objects, count, timeoutMs);
}

std::string DescribeObjectAccess(Handle h) {
  ObjectRef o(h);
  if (!o) return std::string();
  if (o->slot < 0 && o->type != kTypeSection) return "process";
  struct stat st;
  bool ok = o->type == kTypeSection ? ::fstat(o->fd, &st) == 0 : TableStatus(&st);
  if (!ok) return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "uid %u mode %04o", static_cast<unsigned>(st.st_uid),
                static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

bool CloseObject(Handle h) { return CloseHandleEntry(h); }

}  // namespace kxp
