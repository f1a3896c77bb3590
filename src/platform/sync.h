// Kernel objects that threads and processes wait on: mutexes, events,
// waitable timers (and threads, see thread.h), with waits on one object or on
// several at once.
//
// A name makes an object visible to the other processes: of the session, or
// with the prefix "Global\" of the machine (win32); of the namespace (posix:
// the processes of one user, unless KXDBMAN_NAMESPACE names another), where
// "Global\" names stand apart from the others as in a user's session on
// Windows. "Local\" is the same as no prefix. The prefixes are exact in case;
// any other '\' in a name is an error (kErrorPathNotFound), and names are
// shorter than kMaxObjectName.
// The posix backend keeps named objects in a shared object table: an object
// lives while any process holds a handle to it, a process that ends (or is
// killed) releases its handles, and a mutex whose owner thread or process
// ends is reported abandoned to its next owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kxp {

struct KernelObject;
using Handle = KernelObject*;

// The platform's security attributes (win32: SECURITY_ATTRIBUTES). The posix
// backend ignores them: its objects are always its user's alone.
struct SecurityAttributes;

// What a creation uses when the caller gives no attributes.
enum class DefaultSecurity {
  kSystem,  // the system's default for the creating account
  kShared,  // full access for every account that runs the suite's processes
};

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr size_t kMaxWaitObjects = 64;
constexpr size_t kMaxObjectName = 260;

// System error codes of this layer (the Windows values on both backends).
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorNameTooLong = 206;
constexpr uint32_t kErrorNotOwner = 288;

// Creation with a name that exists opens the existing object of the same kind
// (*existed = true; the state arguments are then ignored); an object of
// another kind under that name is an error. A null or empty name creates an
// unnamed object. On failure the result is null and *error (if given) holds
// the system's error code.
Handle CreateMutexObject(const SecurityAttributes* attributes, DefaultSecurity whenNone, bool initiallyOwned,
                         const char* name, uint32_t* error, bool* existed = nullptr);
Handle CreateEventObject(const SecurityAttributes* attributes, DefaultSecurity whenNone, bool manualReset,
                         bool initiallySignalled, const char* name, uint32_t* error, bool* existed = nullptr);
Handle CreateTimerObject(const SecurityAttributes* attributes, DefaultSecurity whenNone, bool manualReset,
                         const char* name, uint32_t* error, bool* existed = nullptr);

// Opens an existing named object with full access, not inheritable.
Handle OpenMutexObject(const char* name, uint32_t* error);
Handle OpenEventObject(const char* name, uint32_t* error);

// Ownership of a mutex is the calling thread's and counts its waits; false
// (kErrorNotOwner) when the thread does not own it.
bool ReleaseMutexObject(Handle mutex, uint32_t* error = nullptr);

bool SetEventObject(Handle event);
bool ResetEventObject(Handle event);

// Arms the timer once, in 100-ns units: negative is relative to now, positive
// an absolute time in the Windows file-time scale. The timer becomes
// non-signalled and is signalled when the time comes.
bool SetTimerObject(Handle timer, int64_t dueTime, uint32_t* error = nullptr);
// Disarms the timer; its signalled state stays as it is.
bool CancelTimerObject(Handle timer);

enum class WaitStatus { kSignaled, kAbandoned, kTimeout, kFailed };

struct WaitResult {
  WaitStatus status;
  size_t index;  // the object that ended the wait (kSignaled, kAbandoned)
};

// A signalled auto-reset event or timer is reset by the wait that it ends; a
// mutex becomes the waiting thread's. kAbandoned: the mutex was taken, and its
// previous owner had ended without releasing it.
WaitStatus WaitOne(Handle object, uint32_t timeoutMs);

// Waits until any one of the objects (at most kMaxWaitObjects) is signalled;
// when several are, the lowest index is taken and the others are left alone.
WaitResult WaitAny(const Handle* objects, size_t count, uint32_t timeoutMs);

// Closes the handle. A mutex still owned by the calling thread stays owned
// while other handles to it exist (and is abandoned when the thread ends).
// A closed handle is invalid: every call given it fails (kErrorInvalidHandle
// where an error is reported), also on other threads; a wait that was in
// progress keeps the object until it ends.
bool CloseObject(Handle object);

// Who may use the object, for diagnostics and tests: win32 its access list in
// the system's descriptor notation ("D:P(A;;GA;;;SY)..."); posix the owner
// and mode of the shared memory that holds it ("uid 1000 mode 0600"), or
// "process" for an unnamed object. "" when it cannot be had.
std::string DescribeObjectAccess(Handle object);

}  // namespace kxp
