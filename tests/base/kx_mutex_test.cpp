/*
 * Exercises KX_Mutex, a mutex that one thread can lock repeatedly, between threads of one process
 * and between processes. For the latter, the fixture creates two events and passes their names to
 * a child. The child signals the first when the mutex is in the state under test, then may wait
 * for the second, so the two sides run in step without sleeps. The tests compare lock results with
 * the object's own lockCount and ownerThread, which are kept apart from the system's ownership.
 * The last tests capture the trace text, sent either to the debugger or to a settings file.
 */
#include "base/kx_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "base/named_objects.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "support/case_names.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

// Bound for waits that are expected to succeed, so that a lost signal ends the wait instead of
// hanging the run.
constexpr uint32_t kLong = 20000;

// The caller owns the handle. The event has to start unsignalled, because Child treats the first
// signal as news from the child.
kxp::Handle NewEvent(const std::string& name) {
  return kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kShared, false, false, name.c_str(), nullptr);
}

// The two events a child opens to talk to the test.
struct Events {
  // Opens and never creates, so the test must have created both events before the child starts.
  // The child modes check for a null handle after a failed open.
  Events(const std::string& readyName, const std::string& releaseName)
      : ready(kxp::OpenEventObject(readyName.c_str(), nullptr)),
        release(kxp::OpenEventObject(releaseName.c_str(), nullptr)) {}
  ~Events() {
    if (ready) kxp::CloseObject(ready);
    if (release) kxp::CloseObject(release);
  }
  kxp::Handle ready, release;
};

// Lock on another thread; its result.
int LockElsewhere(KX_Mutex* m, int32_t limit, bool unlockAfter) {
  // A separate thread is needed because the owning thread could simply lock again. The join keeps
  // the captured locals alive until the thread has finished with them.
  std::atomic<int> r{-1};
  std::thread([&] {
    r = m->Lock(limit);
    // Only the owning thread can release. Without this the thread would end as owner and leave the
    // mutex abandoned.
    if (r == 1 && unlockAfter) m->Unlock();
  }).join();
  return r;
}

}  // namespace

// args: mutex name, ready event, release event, what to do while holding it
// ("release", "exit" or "wait" to be killed). The mutex is global.
KX_CHILD_MODE(kxmutex_hold) {
  KX_Mutex m(false, args.at(0).c_str(), nullptr, true);
  Events e(args.at(1), args.at(2));
  // Each failure has its own exit code, so the parent can tell a setup error (2), a failed lock
  // (3), a kill that never came (5) and a failed unlock (6) apart.
  if (!m.handle || !e.ready || !e.release) return 2;
  if (m.Lock(-1) != 1) return 3;
  // Signalled only after the lock is held, so whatever the parent checks next runs against a taken
  // mutex.
  kxp::SetEventObject(e.ready);
  if (args.at(3) == "exit") return 0;  // the destructor does not release it
  kxp::WaitOne(e.release, kLong);
  if (args.at(3) == "wait") return 5;
  return m.Unlock() == 1 ? 0 : 6;
}

// args: mutex name, ready event, release event. Asks for initial ownership of
// a mutex that exists already.
KX_CHILD_MODE(kxmutex_create_owned) {
  KX_Mutex m(true, args.at(0).c_str(), nullptr, true);
  Events e(args.at(1), args.at(2));
  if (!m.handle || !e.ready || !e.release) return 2;
  kxp::SetEventObject(e.ready);
  // Keeps the process alive while the parent probes. If it ended early, wrongly granted ownership
  // would turn into an abandoned mutex, which the parent could lock as well, and the test would
  // prove nothing.
  kxp::WaitOne(e.release, kLong);
  return 0;
}

class KxMutexProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    name = kxtest::UniqueObjectName("db");
    readyName = kxtest::UniqueObjectName("ready");
    releaseName = kxtest::UniqueObjectName("release");
    ready = NewEvent(readyName);
    release = NewEvent(releaseName);
    // A fatal failure here makes the framework skip the test body.
    ASSERT_TRUE(ready && release);
  }
  void TearDown() override {
    kxp::CloseObject(ready);
    kxp::CloseObject(release);
  }
  // Returns once the child has signalled ready. The argument order is the one the child modes
  // index: 0 mutex, 1 ready, 2 release, 3 how. The checks are EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  kxp::ProcessHandle Child(const std::string& mode, const std::string& how = std::string()) {
    std::vector<std::string> args = {name, readyName, releaseName};
    if (!how.empty()) args.push_back(how);
    kxp::ProcessHandle child = kxtest::StartChild(mode, args);
    EXPECT_NE(child, nullptr);
    EXPECT_EQ(kxp::WaitOne(ready, kLong), kxp::WaitStatus::kSignaled);
    return child;
  }
  std::string name, readyName, releaseName;
  kxp::Handle ready = nullptr, release = nullptr;
};

TEST_F(KxMutexProcess, LockTakenInAnotherProcessBlocksUntilUnlocked) {
  KX_Mutex m(false, name.c_str(), nullptr, true);
  ASSERT_NE(m.handle, nullptr);
  EXPECT_EQ(m.name, "Global\\" + name);
  kxp::ProcessHandle child = Child("kxmutex_hold", "release");

  EXPECT_EQ(m.Lock(0), 0);  // at once
  EXPECT_EQ(m.Lock(30), 0);
  // Both fields belong to this object, not to the system mutex, so the child's lock does not show
  // in them, nor do the two refused attempts.
  EXPECT_EQ(m.lockCount, 0);
  EXPECT_EQ(m.ownerThread, 0u);

  kxp::SetEventObject(release);
  // Needs a real limit: the child may not have reached its Unlock yet when the event is set.
  EXPECT_EQ(m.Lock(kLong), 1);
  EXPECT_EQ(m.lockCount, 1);
  EXPECT_EQ(m.ownerThread, kxp::CurrentThreadId());
  EXPECT_EQ(m.Unlock(), 1);
  EXPECT_EQ(kxtest::FinishChild(child), 0);
}

// The parameter is passed to the child as its last argument and also selects how the test ends
// that child.
class KxMutexAbandoned : public KxMutexProcess, public ::testing::WithParamInterface<const char*> {};

TEST_P(KxMutexAbandoned, NextLockGetsItOnceCounted) {
  // Opened before the child starts, so the named mutex outlives the child. The system drops a
  // named object when its last handle closes, and the abandoned state would go with it.
  KX_Mutex m(false, name.c_str(), nullptr, true);
  kxp::ProcessHandle child = Child("kxmutex_hold", GetParam());
  if (std::strcmp(GetParam(), "wait") == 0) {
    ASSERT_TRUE(kxp::KillProcess(child));
    EXPECT_EQ(kxtest::FinishChild(child), 137);
  } else {
    EXPECT_EQ(kxtest::FinishChild(child), 0);
  }
  // Taking over an abandoned mutex is reported as an ordinary success, with the count starting at
  // 1.
  EXPECT_EQ(m.Lock(kLong), 1);
  EXPECT_EQ(m.lockCount, 1);
  EXPECT_EQ(m.ownerThread, kxp::CurrentThreadId());
  EXPECT_EQ(m.Unlock(), 1);
  EXPECT_EQ(m.lockCount, 0);
  // Held exactly once: one unlock freed it for everyone.
  EXPECT_EQ(LockElsewhere(&m, 0, true), 1);
}

INSTANTIATE_TEST_SUITE_P(ExitOrKill, KxMutexAbandoned, ::testing::Values("exit", "wait"),
                         [](const auto& info) { return kxtest::EndingName(info.param); });

TEST_F(KxMutexProcess, OpeningAnExistingMutexIgnoresInitialOwnership) {
  KX_Mutex m(false, name.c_str(), nullptr, true);
  kxp::ProcessHandle child = Child("kxmutex_create_owned");
  // Succeeds at once although the child passed true for initial ownership and still has the mutex
  // open.
  EXPECT_EQ(m.Lock(0), 1);
  EXPECT_EQ(m.Unlock(), 1);
  kxp::SetEventObject(release);
  EXPECT_EQ(kxtest::FinishChild(child), 0);
}

TEST(KxMutex, NestedLocksAndTheRefusedThirdUnlock) {
  KX_Mutex m(false, kxtest::UniqueObjectName("nest").c_str(), nullptr, false);
  ASSERT_NE(m.handle, nullptr);
  EXPECT_EQ(m.Lock(-1), 1);
  EXPECT_EQ(m.Lock(-1), 1);
  EXPECT_EQ(m.lockCount, 2);
  EXPECT_EQ(m.ownerThread, kxp::CurrentThreadId());
  EXPECT_EQ(m.Unlock(), 1);
  EXPECT_EQ(m.lockCount, 1);
  EXPECT_EQ(m.ownerThread, kxp::CurrentThreadId());
  // One unlock after two locks takes the count from 2 to 1, so another thread is still refused.
  EXPECT_EQ(LockElsewhere(&m, 0, true), 0);  // still held once
  EXPECT_EQ(m.Unlock(), 1);
  EXPECT_EQ(m.lockCount, 0);
  EXPECT_EQ(m.ownerThread, 0u);

  kxtest::TraceCapture trace;
  // Refused on the count alone. The failure message is written even though tracing was never
  // enabled on this object.
  EXPECT_EQ(m.Unlock(), 0);
  EXPECT_EQ(m.lockCount, 0);
  EXPECT_EQ(trace.Count("$$$ [ 235-KX_Mutex ] Unlock - Fail. ( Lock count has be 0 )\n"), 1);
  EXPECT_EQ(LockElsewhere(&m, 0, true), 1);
}

TEST(KxMutex, ZeroLimitOnAMutexHeldByAnotherThreadReturnsAtOnce) {
  KX_Mutex m(false, nullptr, nullptr, false);
  ASSERT_NE(m.handle, nullptr);
  EXPECT_TRUE(m.name.empty());
  kxp::Handle taken = kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kSystem, true, false, nullptr, nullptr);
  kxp::Handle done = kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kSystem, true, false, nullptr, nullptr);
  std::thread holder([&] {
    m.Lock(-1);
    kxp::SetEventObject(taken);
    kxp::WaitOne(done, kLong);
    m.Unlock();
  });
  kxp::WaitOne(taken, kLong);
  EXPECT_EQ(m.Lock(0), 0);
  EXPECT_EQ(m.lockCount, 1);  // the holder's, counted over all threads
  kxp::SetEventObject(done);
  // The holder unlocks some time after the event is set, so the count is certain to be 0 only
  // after the join.
  holder.join();
  EXPECT_EQ(m.lockCount, 0);
  kxp::CloseObject(taken);
  kxp::CloseObject(done);
}

TEST(KxMutex, InitialOwnershipOfACreatedMutexIsNotCounted) {
  KX_Mutex m(true, kxtest::UniqueObjectName("own").c_str(), nullptr, false);
  ASSERT_NE(m.handle, nullptr);
  EXPECT_EQ(m.lockCount, 0);
  // The refusal shows that this thread does own the mutex, although lockCount is 0.
  EXPECT_EQ(LockElsewhere(&m, 0, true), 0);
  EXPECT_EQ(m.Unlock(), 0);  // nothing counted to unlock
  // Unlock goes by the count and refuses, so the initial ownership has to be given back through
  // the handle itself.
  EXPECT_TRUE(kxp::ReleaseMutexObject(m.handle));
  EXPECT_EQ(LockElsewhere(&m, 0, true), 1);
}

// The destructor closes without releasing: the mutex stays its thread's,
// and is abandoned when that thread ends.
TEST(KxMutex, DestructorDoesNotReleaseAHeldMutex) {
  std::string name = kxtest::UniqueObjectName("keep");
  // A second object on the same name keeps the system mutex alive after the first is deleted.
  KX_Mutex other(false, name.c_str(), nullptr, false);
  std::thread([&] {
    KX_Mutex* m = KX_Mutex::Alloc(false, name.c_str(), nullptr, false);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->Lock(-1), 1);
    delete m;
    // Succeeds as a nested lock. The Unlock that follows undoes only this one, so the deleted
    // object's lock remains until the thread ends.
    EXPECT_EQ(other.Lock(0), 1);  // this thread still owns it
    other.Unlock();
  }).join();
  EXPECT_EQ(other.Lock(kLong), 1);  // abandoned by the thread's end, taken
  EXPECT_EQ(other.lockCount, 1);
  EXPECT_EQ(other.Unlock(), 1);
}

TEST(KxMutex, FailedCreationNeverLocks) {
  KX_Mutex m(false, "bad\\name", nullptr, false);
  EXPECT_EQ(m.handle, nullptr);
  EXPECT_EQ(m.createError, kxp::kErrorPathNotFound);
  EXPECT_EQ(m.name, "bad\\name");
  EXPECT_EQ(m.Lock(0), 0);
  // Even an unlimited lock returns at once when there is no handle.
  EXPECT_EQ(m.Lock(-1), 0);
  EXPECT_EQ(m.lockCount, 0);
  EXPECT_EQ(m.Unlock(), 0);
}

TEST(KxMutex, AllocGivesAHeapMutex) {
  std::string name = kxtest::UniqueObjectName("alloc");
  KX_Mutex* m = KX_Mutex::Alloc(false, name.c_str(), nullptr, true);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->handle, nullptr);
  EXPECT_EQ(m->name, "Global\\" + name);
  EXPECT_EQ(m->traceOn, 0);
  delete m;
}

namespace {
// Formats the id as a signed number to match the trace text: an id of 4294967295 would appear as
// -1.
std::string Id(uint32_t thread) { return std::to_string(static_cast<int>(thread)); }

// The middle of the line, which holds the changing tick count, is not checked. The size test keeps
// the subtraction from wrapping when the line is shorter than the ending.
bool StartsAndEnds(const std::string& line, const std::string& start, const std::string& end) {
  return line.compare(0, start.size(), start) == 0 && line.size() >= end.size() &&
         line.compare(line.size() - end.size(), end.size(), end) == 0;
}
}  // namespace

TEST(KxMutexTrace, EachLockAndUnlockWritesTwoLinesToTheDebugger) {
  KX_Mutex m(false, nullptr, nullptr, false);
  m.EnableTrace("HeaderLock", nullptr);
  EXPECT_EQ(m.traceOn, 1);
  kxtest::TraceCapture trace;
  ASSERT_EQ(m.Lock(-1), 1);
  ASSERT_EQ(m.Unlock(), 1);
  std::vector<std::string> lines = trace.Lines();
  // Fatal, because the checks below index four lines.
  ASSERT_EQ(lines.size(), 4u);
  std::string t = Id(kxp::CurrentThreadId());
  EXPECT_TRUE(StartsAndEnds(lines[0], "$$$ [ 235-KX_Mutex ] Lock - HeaderLock Start Lock. ( Thread ID : " + t +
                                          ", TickCnt = ", " )\n")) << lines[0];
  EXPECT_TRUE(StartsAndEnds(lines[1], "$$$ [ 235-KX_Mutex ] Lock - HeaderLock Stop Lock. ( Thread ID : " + t +
                                          ", TickCnt = ", ", Lock Ret : 1, LockCnt : 1 )\n")) << lines[1];
  EXPECT_TRUE(StartsAndEnds(lines[2], "$$$ [ 235-KX_Mutex ] Unlock - HeaderLock Start Unlock. ( Thread ID : " + t +
                                          ", TickCnt = ", " )\n")) << lines[2];
  EXPECT_TRUE(StartsAndEnds(lines[3], "$$$ [ 235-KX_Mutex ] Lock - HeaderLock Stop Lock. ( Thread ID : " + t +
                                          ", TickCnt = ", ", Unlock Ret : 1, LockCnt : 0 )\n")) << lines[3];

  trace.Clear();
  // A null tag falls back to a fixed word and leaves tracing on.
  m.EnableTrace(nullptr, nullptr);
  EXPECT_EQ(m.traceTag, "Unknow");
  EXPECT_EQ(m.Lock(0), 1);
  EXPECT_EQ(trace.Count("Lock - Unknow Stop Lock."), 1);
  m.Unlock();
}

TEST(KxMutexTrace, TraceFileKeepsTheLatestLineOfEveryThread) {
  kxtest::TempDir dir;
  std::string file = dir.Path("KesDumpMutex.ini");
  KX_Mutex m(false, nullptr, nullptr, false);
  m.EnableTrace("Cam1Lock", file.c_str());
  kxtest::TraceCapture trace;
  ASSERT_EQ(m.Lock(-1), 1);
  ASSERT_EQ(m.Unlock(), 1);
  uint32_t other = 0;
  std::thread([&] {
    other = kxp::CurrentThreadId();
    m.Lock(-1);
    m.Unlock();
  }).join();
  // Replaces this thread's earlier unlock entry, so its stored line must now be a lock.
  ASSERT_EQ(m.Lock(-1), 1);
  // With a file given, the traced lines go there and not to the debugger.
  for (const std::string& l : trace.Lines()) EXPECT_EQ(l.find("Cam1Lock"), std::string::npos) << l;

  char keys[256] = {0};
  // A null key asks for the names of all keys in the section, each followed by a zero character.
  // The tag is the section and each thread has one key.
  uint32_t n = kxp::ProfileGetString("Cam1Lock", nullptr, "", keys, sizeof keys, file.c_str());
  std::string mainKey = "Thread-ID ( " + Id(kxp::CurrentThreadId()) + " )";
  std::string otherKey = "Thread-ID ( " + Id(other) + " )";
  std::string list(keys, n);
  EXPECT_NE(list.find(mainKey), std::string::npos) << list;
  EXPECT_NE(list.find(otherKey), std::string::npos) << list;
  // Proves there are exactly two keys. With ids 12 and 345 the names have 16 and 17 characters, so
  // n is 16 + 1 + 17 + 1 = 35.
  EXPECT_EQ(n, mainKey.size() + 1 + otherKey.size() + 1);

  char value[512] = {0};
  kxp::ProfileGetString("Cam1Lock", otherKey.c_str(), "", value, sizeof value, file.c_str());
  EXPECT_TRUE(StartsAndEnds(value, "$$$ [ 235-KX_Mutex ] Lock - Cam1Lock Stop Lock. ( Thread ID : " + Id(other) +
                                       ", TickCnt = ", ", Unlock Ret : 1, LockCnt : 0 )")) << value;
  kxp::ProfileGetString("Cam1Lock", mainKey.c_str(), "", value, sizeof value, file.c_str());
  EXPECT_TRUE(StartsAndEnds(value, "$$$ [ 235-KX_Mutex ] Lock - Cam1Lock Stop Lock. ( Thread ID : " +
                                       Id(kxp::CurrentThreadId()) + ", TickCnt = ", ", Lock Ret : 1, LockCnt : 1 )"))
      << value;
  // Unlocked only after the file has been read, since this writes over the entry just checked.
  m.Unlock();
}
