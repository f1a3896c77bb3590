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

KernelObject* NewObject(ObjectType type, SyncState* sync, int slot, SyncState* owned) {
  auto* o = new (std::nothrow) KernelObject();
  if (!o) return nullptr;
  o->magic = kObjectMagic;
  o->type = type;
  o->sync = sync;
  o->slot = slot;
  o->owned = owned;
  o->thread = nullptr;
  o->fd = -1;
  o->size = 0;
  o->users.store(1);
  return o;
}

void SetError(uint32_t* error, uint32_t value) {
  if (error) *error = value;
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
    if (existed) *existed = r.existed;
    SetError(error, r.existed ? kErrorAlreadyExists : 0);
    return o;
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
  SetError(error, 0);
  return o;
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
  SetError(error, 0);
  return o;
}

enum class Try { kNo, kYes, kAbandoned };

// One look at an object; takes it when it is signalled. *nextDue gets an
// armed timer's time, *ownedElsewhere is set for a mutex another thread owns.
Try TryAcquire(KernelObject* o, int64_t now, int64_t* nextDue, bool* ownedElsewhere) {
  SyncState* s = o->sync;
  switch (o->type) {
    case kTypeMutex: {
      int r = pthread_mutex_trylock(&s->mutex);
      if (r == EBUSY) *ownedElsewhere = true;
      WaitStatus w = FromLockResult(&s->mutex, r);
      return w == WaitStatus::kSignaled ? Try::kYes : w == WaitStatus::kAbandoned ? Try::kAbandoned : Try::kNo;
    }
    case kTypeTimer: {
      int64_t due = s->due.load();
      if (due != 0 && now >= due && s->due.compare_exchange_strong(due, 0)) {
        if (!s->manualReset) return Try::kYes;  // this wait is the one it releases
        s->signaled.store(1);
        Notify(s);
        return Try::kYes;
      }
      if (due != 0 && due < *nextDue) *nextDue = due;
      break;
    }
    case kTypeThread:
      if (s->signaled.load()) {
        FinishWaitOnThread(o->thread);
        return Try::kYes;
      }
      return Try::kNo;
    default:
      break;
  }
  if (s->manualReset) return s->signaled.load() ? Try::kYes : Try::kNo;
  uint32_t one = 1;
  return s->signaled.compare_exchange_strong(one, 0) ? Try::kYes : Try::kNo;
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

WaitResult WaitObjectsHeld(KernelObject* const* objects, size_t count, uint32_t timeoutMs) {
  int64_t start = MonotonicNs();
  int64_t deadline = timeoutMs == kInfinite ? kForever : start + static_cast<int64_t>(timeoutMs) * 1000000LL;
  bool several = count > 1;
  bool shared = several && !HaveMultiWait();
  SyncState* any = shared ? NamespaceWord() : nullptr;
  uint32_t seqs[kMaxWaitObjects + 1];
  bool registered = false;
  for (;;) {
    int64_t now = MonotonicNs();
    int64_t nextDue = kForever;
    bool ownedElsewhere = false;
    for (size_t i = 0; i < count; ++i) {
      Try t = TryAcquire(objects[i], now, &nextDue, &ownedElsewhere);
      if (t != Try::kNo) {
        if (registered) {
          if (shared) any->sleepers.fetch_sub(1);
          else
            for (size_t k = 0; k < count; ++k) objects[k]->sync->sleepers.fetch_sub(1);
        }
        return {t == Try::kYes ? WaitStatus::kSignaled : WaitStatus::kAbandoned, i};
      }
    }
    if (registered) {
      // Looked again after registering: nothing is signalled, so sleep until
      // a change, the deadline, the next timer or the next owner check.
      if (now >= deadline) break;
      int64_t wakeAt = deadline < nextDue ? deadline : nextDue;
      if (ownedElsewhere && several && now + kOwnerCheckNs < wakeAt) wakeAt = now + kOwnerCheckNs;
      Sleep(objects, seqs, count, wakeAt);
      if (shared) any->sleepers.fetch_sub(1);
      else
        for (size_t k = 0; k < count; ++k) objects[k]->sync->sleepers.fetch_sub(1);
      registered = false;
      continue;
    }
    if (timeoutMs == 0 || now >= deadline) return {WaitStatus::kTimeout, 0};
    // Register before looking again, so that a change after the look wakes us.
    if (shared) {
      any->sleepers.fetch_add(1);
      seqs[count] = any->seq.load();
    } else {
      for (size_t k = 0; k < count; ++k) {
        objects[k]->sync->sleepers.fetch_add(1);
        seqs[k] = objects[k]->sync->seq.load();
      }
    }
    registered = true;
  }
  if (shared) any->sleepers.fetch_sub(1);
  else
    for (size_t k = 0; k < count; ++k) objects[k]->sync->sleepers.fetch_sub(1);
  return {WaitStatus::kTimeout, 0};
}

// A handle closed while a wait sleeps on it stays alive until the wait ends,
// as the system keeps an object that a wait refers to.
WaitResult WaitObjects(KernelObject* const* objects, size_t count, uint32_t timeoutMs) {
  for (size_t i = 0; i < count; ++i) objects[i]->users.fetch_add(1);
  WaitResult r = WaitObjectsHeld(objects, count, timeoutMs);
  for (size_t i = 0; i < count; ++i) Unuse(objects[i]);
  return r;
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

void Unuse(KernelObject* o) {
  if (o->users.fetch_sub(1) == 1) Destroy(o);
}

void InitSyncState(SyncState* s, ObjectType type, bool manualReset, bool shared) {
  // seq keeps counting across reuse of a table slot.
  s->sleepers.store(0);
  s->signaled.store(0);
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
  KernelObject* o = Checked(h);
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
  KernelObject* o = Checked(h);
  if (!o || o->type != kTypeEvent) return false;
  o->sync->signaled.store(1);
  Notify(o->sync);
  return true;
}

bool ResetEventObject(Handle h) {
  KernelObject* o = Checked(h);
  if (!o || o->type != kTypeEvent) return false;
  o->sync->signaled.store(0);
  return true;
}

bool SetTimerObject(Handle h, int64_t dueTime, uint32_t* error) {
  KernelObject* o = Checked(h);
  if (!o || o->type != kTypeTimer) {
    SetError(error, kErrorInvalidHandle);
    return false;
  }
  int64_t now = MonotonicNs();
  int64_t due;
  if (dueTime <= 0) {
    due = now - dueTime * 100;
  } else {
    // Absolute, in 100-ns units since 1601: measured against the wall clock now.
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    int64_t wall100 = (static_cast<int64_t>(wall.tv_sec) + 11644473600LL) * 10000000LL + wall.tv_nsec / 100;
    due = now + (dueTime > wall100 ? (dueTime - wall100) * 100 : 0);
  }
  if (due <= 0) due = 1;
  o->sync->signaled.store(0);
  o->sync->due.store(due);
  Notify(o->sync);
  return true;
}

bool CancelTimerObject(Handle h) {
  KernelObject* o = Checked(h);
  if (!o || o->type != kTypeTimer) return false;
  o->sync->due.store(0);
  return true;
}

WaitStatus WaitOne(Handle h, uint32_t timeoutMs) {
  KernelObject* o = Checked(h);
  if (!Waitable(o)) return WaitStatus::kFailed;
  if (o->type == kTypeMutex) return WaitMutex(o->sync, timeoutMs);
  return WaitObjects(&o, 1, timeoutMs).status;
}

WaitResult WaitAny(const Handle* handles, size_t count, uint32_t timeoutMs) {
  if (!handles || count == 0 || count > kMaxWaitObjects) return {WaitStatus::kFailed, 0};
  KernelObject* objects[kMaxWaitObjects];
  for (size_t i = 0; i < count; ++i) {
    objects[i] = Checked(handles[i]);
    if (!Waitable(objects[i])) return {WaitStatus::kFailed, 0};
  }
  if (count == 1) return {WaitOne(handles[0], timeoutMs), 0};
  return WaitObjects(objects, count, timeoutMs);
}

std::string DescribeObjectAccess(Handle h) {
  KernelObject* o = Checked(h);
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

bool CloseObject(Handle h) {
  KernelObject* o = Checked(h);
  if (!o) return false;
  o->magic = 0;
  Unuse(o);
  return true;
}

}  // namespace kxp
