#include "platform/thread.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "platform/posix/futex.h"
#include "platform/posix/kernel_object.h"
#include "platform/process.h"

namespace kxp {
namespace posix {

struct ThreadData {
  ThreadRoutine routine = nullptr;
  void* parameter = nullptr;
  pthread_t thread{};
  std::atomic<uint32_t> id{0};
  std::atomic<int> refs{2};  // the thread itself and its handle
  std::mutex joinLock;
  bool joined = false;
  bool detached = false;
  SyncState sync{};  // signalled when the routine has returned
};

namespace {

void Unref(ThreadData* d) {
  if (d->refs.fetch_sub(1) == 1) delete d;
}

void* Trampoline(void* p) {
  auto* d = static_cast<ThreadData*>(p);
  d->id.store(CurrentThreadId());
  FutexWake(&d->id);
  d->routine(d->parameter);
  d->sync.signaled.store(1);
  Notify(&d->sync);
  Unref(d);
  return nullptr;
}

}  // namespace

// The routine has returned; joining makes sure the thread is really gone, so
// that what the system does at a thread's end (a robust mutex it still owned
// becomes abandoned) has happened when the wait reports it.
void FinishWaitOnThread(ThreadData* d) {
  std::lock_guard<std::mutex> hold(d->joinLock);
  if (d->joined || d->detached) return;
  pthread_join(d->thread, nullptr);
  d->joined = true;
}

void CloseThreadObject(KernelObject* o) {
  ThreadData* d = o->thread;
  {
    std::lock_guard<std::mutex> hold(d->joinLock);
    if (!d->joined && !d->detached) {
      pthread_detach(d->thread);
      d->detached = true;
    }
  }
  Unref(d);
}

}  // namespace posix

using namespace posix;

Handle StartThread(ThreadRoutine routine, void* parameter, size_t stackReserve, uint32_t* threadId) {
  if (!routine) return nullptr;
  auto* d = new (std::nothrow) ThreadData;
  if (!d) return nullptr;
  d->routine = routine;
  d->parameter = parameter;
  d->sync.manualReset = 1;
  auto* o = new (std::nothrow) KernelObject();
  if (!o) {
    delete d;
    return nullptr;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackReserve > 0) {
    // Thread stacks are mapped and committed page by page as they are used.
    size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t size = stackReserve < minimum ? minimum : stackReserve;
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  int r = pthread_create(&d->thread, &attr, &Trampoline, d);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    delete o;
    delete d;
    return nullptr;
  }
  while (d->id.load() == 0) FutexWait(&d->id, 0, nullptr);
  o->type = kTypeThread;
  o->sync = &d->sync;
  o->slot = -1;
  o->owned = nullptr;
  o->thread = d;
  o->fd = -1;
  uint32_t id = d->id.load();
  Handle h = GiveHandle(o, nullptr, 0);  // without a handle the thread runs on, detached
  if (h && threadId) *threadId = id;
  return h;
}

size_t CurrentThreadStackReserve() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* start = nullptr;
  size_t size = 0;
  size_t guard = 0;
  bool ok = pthread_attr_getstack(&attr, &start, &size) == 0;
  pthread_attr_getguardsize(&attr, &guard);
  pthread_attr_destroy(&attr);
  return ok ? size + guard : 0;
}

int32_t ThreadInitCom(uint32_t) { return 0; }
void ThreadUninitCom() {}
void ThreadInitAviLibrary() {}
void ThreadExitAviLibrary() {}
bool WaitForStartingThreads(uint32_t) { return true; }

}  // namespace kxp
