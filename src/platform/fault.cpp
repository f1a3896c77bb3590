/*
 * Counts the calls of each operation kind and makes a chosen one fail. FailNth turns a relative
 * count into an absolute call number; FaultHit numbers a call, shows it to the observer, then
 * compares it with that number. The lock guards the arms, while the atomic counters advance
 * without it, and FaultHit takes it only once FailNth has run since the last reset.
 */
#include "platform/fault.h"

#include <atomic>
#include <mutex>

#include "platform/file.h"

namespace kxp {
namespace {

constexpr int kKinds = static_cast<int>(FaultOp::kCount);

struct Arm {
  uint64_t nth = 0;  // absolute call number
  bool persistent = false;
  int32_t osError = 0;
};

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
Arm g_arms[kKinds];
std::atomic<uint64_t> g_calls[kKinds];  // counted without the lock: every read and write passes here
std::atomic<bool> g_armed{false};
std::atomic<FaultObserver> g_observer{nullptr};
// A depth, not a flag, so with nested FaultSuppress objects counting resumes only when the
// outermost is gone.
thread_local int t_suppressed = 0;
std::atomic<bool> g_seekNoted{false};
std::atomic<int64_t> g_seekOffset{0};
std::atomic<int> g_seekOrigin{0};

int32_t DefaultError(FaultOp op) {
  switch (op) {
    case FaultOp::kWrite: return kErrDiskFull;
    case FaultOp::kRead: return kErrReadFault;
    case FaultOp::kSeek: return kErrNegativeSeek;
    default: return kErrAccessDenied;
  }
}

}  // namespace

void FailNth(FaultOp op, uint32_t n, bool persistent, int32_t osError) {
  int i = static_cast<int>(op);
  if (i < 0 || i >= kKinds) return;
  std::lock_guard<std::mutex> hold(Lock());
  // With 5 calls counted, n = 2 stores 7; n = 0 stores 0, which FaultHit reads as disarmed.
  g_arms[i] = Arm{n ? g_calls[i].load() + n : 0, persistent, osError ? osError : DefaultError(op)};
  g_armed = true;
}

uint64_t FaultCallCount(FaultOp op) {
  int i = static_cast<int>(op);
  if (i < 0 || i >= kKinds) return 0;
  return g_calls[i].load();
}

void ResetFaults() {
  std::lock_guard<std::mutex> hold(Lock());
  for (int i = 0; i < kKinds; ++i) {
    g_arms[i] = Arm{};
    g_calls[i] = 0;
  }
  g_armed = false;
  g_seekNoted = false;
}

bool LastSeek(int64_t* offset, int* origin) {
  if (offset) *offset = g_seekOffset;
  if (origin) *origin = g_seekOrigin;
  return g_seekNoted;
}

void NoteSeek(int64_t offset, int origin) {
  g_seekOffset = offset;
  g_seekOrigin = origin;
  g_seekNoted = true;
}

void SetFaultObserver(FaultObserver observer) { g_observer = observer; }

FaultSuppress::FaultSuppress() { ++t_suppressed; }
FaultSuppress::~FaultSuppress() { --t_suppressed; }

bool FaultHit(FaultOp op, FileError* err) {
  int i = static_cast<int>(op);
  if (i < 0 || i >= kKinds || t_suppressed > 0) return false;
  uint64_t call = ++g_calls[i];
  if (FaultObserver observer = g_observer.load()) observer(op, call);
  if (!g_armed) return false;
  std::lock_guard<std::mutex> hold(Lock());
  const Arm& arm = g_arms[i];
  if (arm.nth == 0) return false;
  // With nth 7, call 7 fails either way; call 8 fails only when persistent.
  bool fail = arm.persistent ? call >= arm.nth : call == arm.nth;
  if (fail && err) *err = MakeFileError(arm.osError);
  return fail;
}

}  // namespace kxp
