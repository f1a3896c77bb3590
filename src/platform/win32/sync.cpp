/*
 * Wraps Windows mutexes, events and waitable timers behind one opaque handle type. The create
 * functions pick security attributes, treat an empty name as none and pass the outcome through a
 * shared helper that reports errors and existing objects. Waits on one or several handles go
 * through a common translation of the system's result codes. Handles from creating or opening are
 * released with CloseObject.
 */
#include "platform/sync.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/win32/security.h"

namespace kxp {
namespace {

HANDLE H(Handle h) { return reinterpret_cast<HANDLE>(h); }

// Reads the thread's last error, so it must directly follow the call that made the handle. An
// existing object gives a valid handle together with ERROR_ALREADY_EXISTS.
Handle Result(HANDLE h, uint32_t* error, bool* existed) {
  DWORD e = GetLastError();
  if (existed) *existed = h && e == ERROR_ALREADY_EXISTS;
  if (error) *error = h ? (e == ERROR_ALREADY_EXISTS ? e : 0) : e;
  return reinterpret_cast<Handle>(h);
}

const char* Name(const char* name) { return name && *name ? name : nullptr; }

// Count is the number of handles waited on. With 3 handles, 2 means signalled, 0x81 abandoned and
// 0x102 a timeout; WAIT_FAILED falls through to the end. The first test needs no lower bound
// because WAIT_OBJECT_0 is 0.
WaitStatus Status(DWORD r, DWORD count) {
  if (r < WAIT_OBJECT_0 + count) return WaitStatus::kSignaled;
  if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count) return WaitStatus::kAbandoned;
  if (r == WAIT_TIMEOUT) return WaitStatus::kTimeout;
  return WaitStatus::kFailed;
}

}  // namespace

Handle CreateMutexObject(const SecurityAttributes* attributes, DefaultSecurity whenNone, bool initiallyOwned,
                         const char* name, uint32_t* error, bool* existed) {
  win32::CreationSecurity security(attributes, whenNone);
  // If the named mutex already exists, the system ignores initiallyOwned, so a caller that sees
  // existed set must still wait for ownership.
  HANDLE h = CreateMutexA(security.Get(), initiallyOwned, Name(name));
  // The result is evaluated before security is destroyed, so freeing the descriptor can't disturb
  // the last error.
  return Result(h, error, existed);
}

Handle CreateEventObject(const SecurityAttributes* attributes, DefaultSecurity whenNone, bool manualReset,
                         bool initiallySignalled, const char* name, uint32_t* error, bool* existed) {
  win32::CreationSecurity security(attributes, whenNone);
  HANDLE h = CreateEventA(security.Get(), manualReset, initiallySignalled, Name(name));
  return Result(h, error, existed);
}

Handle CreateTimerObject(const SecurityAttributes* attributes, DefaultSecurity whenNone, bool manualReset,
                         const char* name, uint32_t* error, bool* existed) {
  win32::CreationSecurity security(attributes, whenNone);
  HANDLE h = CreateWaitableTimerA(security.Get(), manualReset, Name(name));
  return Result(h, error, existed);
}

Handle OpenMutexObject(const char* name, uint32_t* error) {
  HANDLE h = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
  return Result(h, error, nullptr);
}

Handle OpenEventObject(const char* name, uint32_t* error) {
  HANDLE h = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
  return Result(h, error, nullptr);
}

bool ReleaseMutexObject(Handle mutex, uint32_t* error) {
  // Fails unless the calling thread owns the mutex.
  if (ReleaseMutex(H(mutex))) return true;
  if (error) *error = GetLastError();
  return false;
}

bool SetEventObject(Handle event) { return SetEvent(H(event)) != 0; }

bool ResetEventObject(Handle event) { return ResetEvent(H(event)) != 0; }

bool SetTimerObject(Handle timer, int64_t dueTime, uint32_t* error) {
  LARGE_INTEGER due;
  // In units of 100 ns: a negative value counts from now, so -10000000 is one second, and a
  // positive one is an absolute UTC time.
  due.QuadPart = dueTime;
  // Period 0 makes the timer fire once per call.
  if (SetWaitableTimer(H(timer), &due, 0, nullptr, nullptr, FALSE)) return true;
  if (error) *error = GetLastError();
  return false;
}

bool CancelTimerObject(Handle timer) { return CancelWaitableTimer(H(timer)) != 0; }

WaitStatus WaitOne(Handle object, uint32_t timeoutMs) {
  return Status(WaitForSingleObject(H(object), timeoutMs), 1);
}

WaitResult WaitAny(const Handle* objects, size_t count, uint32_t timeoutMs) {
  // The limit keeps the copy below within its fixed array.
  if (!objects || count == 0 || count > kMaxWaitObjects) return {WaitStatus::kFailed, 0};
  HANDLE handles[kMaxWaitObjects];
  for (size_t i = 0; i < count; ++i) handles[i] = H(objects[i]);
  DWORD n = static_cast<DWORD>(count);
  DWORD r = WaitForMultipleObjects(n, handles, FALSE, timeoutMs);
  WaitStatus s = Status(r, n);
  size_t index = 0;
  // The index is the position in the caller's array, so 0x81 gives 1 for an abandoned mutex. It
  // stays 0 on timeout or failure and means nothing there. If several objects are ready, the
  // system reports the lowest position.
  if (s == WaitStatus::kSignaled) index = r - WAIT_OBJECT_0;
  if (s == WaitStatus::kAbandoned) index = r - WAIT_ABANDONED_0;
  return {s, index};
}

bool CloseObject(Handle object) { return object && CloseHandle(H(object)) != 0; }

// Returns the object's access list as SDDL text, or an empty string if it can't be read or
// converted.
std::string DescribeObjectAccess(Handle object) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(H(object), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return std::string();
  char* text = nullptr;
  std::string result;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    result = text;
    // The text and the descriptor are separate system allocations, and each is freed with
    // LocalFree.
    LocalFree(text);
  }
  LocalFree(descriptor);
  return result;
}

}  // namespace kxp
