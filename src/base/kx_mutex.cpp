/*
 * Wraps a kernel mutex and counts the locks taken through it. Lock waits through Wait and raises
 * lockCount only once the mutex is held; Unlock lowers it while the mutex is still held and then
 * releases. A nested lock needs its own Unlock, as the kernel mutex counts too. With tracing on,
 * both write a line before and after their work through WriteTrace.
 */
#include "base/kx_mutex.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "base/named_objects.h"
#include "base/trace.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace {

std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Text beyond 1023 characters is cut, since vsnprintf keeps the last byte of line for the
// terminator. A formatting error gives an empty string.
std::string Format(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(line);
}

}  // namespace

KX_Mutex::KX_Mutex(bool initiallyOwned, const char* mutexName, const kxp::SecurityAttributes* attributes,
                   bool global)
    : name(mutexName ? mutexName : "") {
  // name goes in by pointer so that the helper can store the name it really used.
  handle = kx::CreateNamedMutex(attributes, initiallyOwned, &name, global, &createError);
}

KX_Mutex::~KX_Mutex() {
  lockCount = 0;
  ownerThread = 0;
  createError = 0;
  name.clear();
  traceTag.clear();
  traceFile.clear();
  if (handle) kxp::CloseObject(handle);
  handle = nullptr;
}

KX_Mutex* KX_Mutex::Alloc(bool initiallyOwned, const char* mutexName, const kxp::SecurityAttributes* attributes,
                          bool global) {
  KX_Mutex* m = nullptr;
  try {
    // nothrow covers only the object's own memory. The strings built in the constructor can still
    // throw bad_alloc, which the handler turns into the same null result. A non-null result may
    // still have a null handle, when creating the kernel object failed.
    m = new (std::nothrow) KX_Mutex(initiallyOwned, mutexName, attributes, global);
  } catch (const std::bad_alloc&) {
    m = nullptr;
  }
  if (!m) kx::Trace("$$$ [ 235-KX_Mutex ] Alloc - Fail !\n");
  return m;
}

void KX_Mutex::EnableTrace(const char* tag, const char* file) {
  traceOn = 1;
  traceTag = tag ? tag : "Unknow";
  traceFile = file ? file : "";
}

int KX_Mutex::Wait(int32_t limitMs) {
  if (!handle) return 0;
  // The cast turns -1 into 0xFFFFFFFF, the wait without limit.
  uint32_t limit = static_cast<uint32_t>(limitMs);
  kxp::WaitStatus s = kxp::WaitOne(handle, limit);
  if (s == kxp::WaitStatus::kSignaled) return 1;
  if (s != kxp::WaitStatus::kAbandoned) return 0;
  // The previous owner ended without releasing: the mutex is this thread's
  // now. Taking it once more and releasing once leaves it held exactly once.
  kxp::WaitStatus again = kxp::WaitOne(handle, limit);
  if (again == kxp::WaitStatus::kSignaled || again == kxp::WaitStatus::kAbandoned) {
    kxp::ReleaseMutexObject(handle);
    return 1;
  }
  // Not counted as taken, so not held either.
  kxp::ReleaseMutexObject(handle);
  return 0;
}

int KX_Mutex::Lock(int32_t limitMs) {
  uint32_t thread = kxp::CurrentThreadId();
  if (traceOn)
    WriteTrace(thread, Format("$$$ [ 235-KX_Mutex ] Lock - %s Start Lock. ( Thread ID : %d, TickCnt = %d )",
                              traceTag.c_str(), static_cast<int>(thread), static_cast<int>(kxp::TickCount()))
                           .c_str());
  int result = 0;
  try {
    result = Wait(limitMs);
    if (result) {
      // Only the outermost lock records the owner. Two Locks by one thread give a count of 2; the
      // first Unlock leaves 1 with the owner unchanged, and the second brings 0 and clears it.
      if (lockCount == 0) ownerThread = thread;
      ++lockCount;
    }
  } catch (...) {
    kx::Trace("$$$ [ 235-KX_Mutex ] Lock - Error.\n");
    result = 0;
  }
  if (traceOn)
    WriteTrace(thread, Format("$$$ [ 235-KX_Mutex ] Lock - %s Stop Lock. ( Thread ID : %d, TickCnt = %d, Lock "
                              "Ret : %d, LockCnt : %d )",
                              traceTag.c_str(), static_cast<int>(thread), static_cast<int>(kxp::TickCount()),
                              result, lockCount)
                           .c_str());
  return result;
}

int KX_Mutex::Unlock() {
  if (lockCount <= 0) {
    kx::Trace("$$$ [ 235-KX_Mutex ] Unlock - Fail. ( Lock count has be 0 )\n");
    return 0;
  }
  uint32_t thread = kxp::CurrentThreadId();
  if (traceOn)
    WriteTrace(thread, Format("$$$ [ 235-KX_Mutex ] Unlock - %s Start Unlock. ( Thread ID : %d, TickCnt = %d )",
                              traceTag.c_str(), static_cast<int>(thread), static_cast<int>(kxp::TickCount()))
                           .c_str());
  // Lowered before the release, because afterwards another thread may take the mutex and change
  // the count at the same moment.
  --lockCount;
  if (lockCount == 0) ownerThread = 0;
  int result = 0;
  try {
    result = handle && kxp::ReleaseMutexObject(handle) ? 1 : 0;
  } catch (...) {
    kx::Trace("$$$ [ 235-KX_Mutex ] Unlock - Error.\n");
    result = 0;
  }
  // A refused release lets go of nothing, so the lock is counted again.
  if (!result) ++lockCount;
  if (traceOn)
    WriteTrace(thread, Format("$$$ [ 235-KX_Mutex ] Lock - %s Stop Lock. ( Thread ID : %d, TickCnt = %d, Unlock "
                              "Ret : %d, LockCnt : %d )",
                              traceTag.c_str(), static_cast<int>(thread), static_cast<int>(kxp::TickCount()),
                              result, lockCount)
                           .c_str());
  return result;
}

void KX_Mutex::WriteTrace(uint32_t threadId, const char* text) {
  if (!text) return;
  // EnableTrace leaves traceFile empty when it is given no file, which selects the debugger output
  // here.
  if (traceFile.empty()) {
    kx::Trace("%s\n", text);
    return;
  }
  std::string key = Format("Thread-ID ( %d )", static_cast<int>(threadId));
  kxp::ProfileWriteString(traceTag.c_str(), key.c_str(), text, traceFile.c_str());
}
