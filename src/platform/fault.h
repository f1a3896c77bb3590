// Fault injection for tests: the N-th call of an operation kind fails inside
// the platform layer, as if the operating system had refused it. Counters are
// process-wide and count every call of their kind since the last reset, so
// tests can also count how often an operation reached the system.
#pragma once

#include <cstdint>

namespace kxp {

struct FileError;

enum class FaultOp : int {
  kOpen = 0,   // File::Open
  kRead,       // File::Read
  kWrite,      // File::Write
  kSeek,       // File::Seek
  kMove,       // MoveFile, ShellMove
  kCopy,       // CopyFile
  kDelete,     // DeleteFile, ShellDelete
  kCount
};

// Fails the n-th call of op from now on (1 = the next one); with persistent,
// that call and every later one fail. n == 0 disarms op.
// osError 0 picks the usual error of the kind (disk full for writes, access
// denied otherwise).
void FailNth(FaultOp op, uint32_t n, bool persistent = false, int32_t osError = 0);

// Calls of op since the last reset (failed ones included).
uint64_t FaultCallCount(FaultOp op);

// Disarms every kind and zeroes every counter.
void ResetFaults();

// Called on every counted call, before it is checked or done (a test that
// stops a process at a chosen call); null removes it. Stays across resets.
using FaultObserver = void (*)(FaultOp op, uint64_t call);
void SetFaultObserver(FaultObserver observer);

// Offset and origin of the last File::Seek that passed its fault check
// (false when there was none since the last reset).
bool LastSeek(int64_t* offset, int* origin);
// Backends: records a seek for LastSeek.
void NoteSeek(int64_t offset, int origin);

// Backends: while one is alive, this thread's calls are neither counted nor
// failed, so an operation built from others (a copy, a recursive delete)
// counts as one call of its own kind.
class FaultSuppress {
 public:
  FaultSuppress();
  ~FaultSuppress();
  FaultSuppress(const FaultSuppress&) = delete;
  FaultSuppress& operator=(const FaultSuppress&) = delete;
};

// Backends: counts one call of op; true when it must fail, with *err filled
// (and the thread's last OS error set on win32).
bool FaultHit(FaultOp op, FileError* err);

}  // namespace kxp
