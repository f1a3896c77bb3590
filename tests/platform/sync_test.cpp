// Kernel objects shared by threads and by real processes: the semantics the
// posix backend must give exactly as win32 does.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/thread.h"
#include "support/case_names.h"
#include "support/child_mode.h"
#include "support/child_process.h"

namespace {

using kxp::DefaultSecurity;
using kxp::Handle;
using kxp::WaitStatus;

constexpr uint32_t kLong = 20000;  // a bound that only a broken wait reaches

Handle NewEvent(bool manual, bool initial, const std::string& name = std::string()) {
  return kxp::CreateEventObject(nullptr, DefaultSecurity::kShared, manual, initial,
                                name.empty() ? nullptr : name.c_str(), nullptr);
}

Handle NewMutex(const std::string& name = std::string(), bool owned = false) {
  return kxp::CreateMutexObject(nullptr, DefaultSecurity::kShared, owned, name.empty() ? nullptr : name.c_str(),
                                nullptr);
}

// Closes the handles a test made, whatever it asserts.
struct Handles {
  std::vector<Handle> list;
  Handle operator()(Handle h) {
    list.push_back(h);
    return h;
  }
  ~Handles() {
    for (Handle h : list)
      if (h) kxp::CloseObject(h);
  }
};

Handle OpenEventChild(const std::string& name) { return kxp::OpenEventObject(name.c_str(), nullptr); }

}  // namespace

// args: mutex, ready event, release event, what to do while holding it
// ("release", "exit" or "wait" to be killed).
KX_CHILD_MODE(sync_hold_mutex) {
  Handles h;  // closing does not release what the thread owns
  Handle m = h(kxp::OpenMutexObject(args.at(0).c_str(), nullptr));
  Handle ready = h(OpenEventChild(args.at(1)));
  Handle release = h(OpenEventChild(args.at(2)));
  if (!m || !ready || !release) return 2;
  if (kxp::WaitOne(m, kLong) != WaitStatus::kSignaled) return 3;
  kxp::SetEventObject(ready);
  if (args.at(3) == "exit") return 0;  // ends still holding it
  if (kxp::WaitOne(release, kLong) != WaitStatus::kSignaled) return 4;
  if (args.at(3) == "wait") return 5;
  return kxp::ReleaseMutexObject(m) ? 0 : 6;
}

// args: event, ready event, timeout. 0 when the wait was signalled, 1 on timeout.
KX_CHILD_MODE(sync_wait_event) {
  Handles h;
  Handle e = h(OpenEventChild(args.at(0)));
  Handle ready = h(OpenEventChild(args.at(1)));
  if (!e || !ready) return 2;
  kxp::SetEventObject(ready);
  WaitStatus s = kxp::WaitOne(e, static_cast<uint32_t>(std::stoul(args.at(2))));
  return s == WaitStatus::kSignaled ? 0 : s == WaitStatus::kTimeout ? 1 : 3;
}

// args: ready event, then the events to wait on. 10 + the index that ended the
// wait, 1 on timeout.
KX_CHILD_MODE(sync_wait_any) {
  Handles h;
  Handle ready = h(OpenEventChild(args.at(0)));
  std::vector<Handle> events;
  for (size_t i = 1; i < args.size(); ++i) events.push_back(h(OpenEventChild(args[i])));
  for (Handle h : events)
    if (!h) return 2;
  kxp::SetEventObject(ready);
  kxp::WaitResult r = kxp::WaitAny(events.data(), events.size(), kLong);
  if (r.status == WaitStatus::kTimeout) return 1;
  if (r.status != WaitStatus::kSignaled) return 3;
  return 10 + static_cast<int>(r.index);
}

// args: name prefix, ready event. Creates a signalled event "<prefix>-mark"
// and then creates and closes objects until it is killed.
KX_CHILD_MODE(sync_table_storm) {
  Handles h;
  Handle mark = h(NewEvent(true, true, args.at(0) + "-mark"));
  Handle ready = h(OpenEventChild(args.at(1)));
  if (!mark || !ready) return 2;
  kxp::SetEventObject(ready);
  uint32_t start = kxp::TickCount();
  for (int i = 0; kxp::TickCount() - start < kLong; ++i) {
    std::string name = args.at(0) + "-" + std::to_string(i % 16);
    Handle a = NewMutex(name + "m", true);
    Handle b = NewEvent(false, false, name + "e");
    Handle c = kxp::OpenEventObject((args.at(0) + "-mark").c_str(), nullptr);
    if (c) kxp::CloseObject(c);
    if (b) kxp::CloseObject(b);
    if (a) kxp::CloseObject(a);
  }
  return 0;
}

TEST(NamedMutex, HeldByAnotherProcessBlocksUntilReleased) {
  Handles h;
  std::string name = kxtest::UniqueObjectName("m");
  std::string readyName = kxtest::UniqueObjectName("ready"), releaseName = kxtest::UniqueObjectName("release");
  Handle m = h(NewMutex(name));
  Handle ready = h(NewEvent(false, false, readyName));
  Handle release = h(NewEvent(false, false, releaseName));
  ASSERT_TRUE(m && ready && release);

  kxp::ProcessHandle child = kxtest::StartChild("sync_hold_mutex", {name, readyName, releaseName, "release"});
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(kxp::WaitOne(ready, kLong), WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(m, 0), WaitStatus::kTimeout);
  EXPECT_EQ(kxp::WaitOne(m, 50), WaitStatus::kTimeout);
  uint32_t error = 0;
  EXPECT_FALSE(kxp::ReleaseMutexObject(m, &error));
  EXPECT_EQ(error, kxp::kErrorNotOwner);

  kxp::SetEventObject(release);
  EXPECT_EQ(kxp::WaitOne(m, kLong), WaitStatus::kSignaled);
  EXPECT_TRUE(kxp::ReleaseMutexObject(m));
  EXPECT_EQ(kxtest::FinishChild(child), 0);
}

// The owner ends without releasing, by returning or by being killed: the next
// wait takes the mutex and is told so, once.
class AbandonedByProcess : public ::testing::TestWithParam<const char*> {};

TEST_P(AbandonedByProcess, NextWaitTakesItAbandoned) {
  Handles h;
  std::string name = kxtest::UniqueObjectName("m");
  std::string readyName = kxtest::UniqueObjectName("ready"), releaseName = kxtest::UniqueObjectName("release");
  Handle m = h(NewMutex(name));
  Handle ready = h(NewEvent(false, false, readyName));
  Handle release = h(NewEvent(false, false, releaseName));
  ASSERT_TRUE(m && ready && release);
  std::string how = GetParam();

  kxp::ProcessHandle child = kxtest::StartChild("sync_hold_mutex", {name, readyName, releaseName, how});
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(kxp::WaitOne(ready, kLong), WaitStatus::kSignaled);
  if (how == "wait") {
    ASSERT_TRUE(kxp::KillProcess(child));
    EXPECT_EQ(kxtest::FinishChild(child), 137);
  } else {
    EXPECT_EQ(kxtest::FinishChild(child), 0);
  }
  EXPECT_EQ(kxp::WaitOne(m, kLong), WaitStatus::kAbandoned);
  EXPECT_TRUE(kxp::ReleaseMutexObject(m));
  EXPECT_EQ(kxp::WaitOne(m, 0), WaitStatus::kSignaled);
  EXPECT_TRUE(kxp::ReleaseMutexObject(m));
}

INSTANTIATE_TEST_SUITE_P(ExitOrKill, AbandonedByProcess, ::testing::Values("exit", "wait"),
                         [](const auto& info) { return kxtest::EndingName(info.param); });

// A wait that is already asleep when the owner is killed wakes with the news.
TEST(NamedMutex, WaiterAsleepWhenOwnerIsKilledGetsItAbandoned) {
  Handles h;
  std::string name = kxtest::UniqueObjectName("m");
  std::string readyName = kxtest::UniqueObjectName("ready"), releaseName = kxtest::UniqueObjectName("release");
  Handle m = h(NewMutex(name));
  Handle ready = h(NewEvent(false, false, readyName));
  Handle release = h(NewEvent(false, false, releaseName));
  ASSERT_TRUE(m && ready && release);
  kxp::ProcessHandle child = kxtest::StartChild("sync_hold_mutex", {name, readyName, releaseName, "wait"});
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(kxp::WaitOne(ready, kLong), WaitStatus::kSignaled);

  std::atomic<int> result{-1};
  std::thread waiter([&] {
    Handle other = kxp::OpenMutexObject(name.c_str(), nullptr);
    result = static_cast<int>(kxp::WaitOne(other, kLong));
    kxp::ReleaseMutexObject(other);
    kxp::CloseObject(other);
  });
  kxp::SleepMs(50);
  kxp::KillProcess(child);
  waiter.join();
  EXPECT_EQ(result.load(), static_cast<int>(WaitStatus::kAbandoned));
  EXPECT_EQ(kxtest::FinishChild(child), 137);
}

namespace {
uint32_t HoldAndEnd(void* mutex) {
  return kxp::WaitOne(static_cast<Handle>(mutex), 0) == WaitStatus::kSignaled ? 0 : 1;
}
}  // namespace

TEST(Mutex, OwnerThreadEndingAbandonsIt) {
  Handles h;
  Handle m = h(NewMutex());
  Handle t = h(kxp::StartThread(&HoldAndEnd, m, 0, nullptr));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(kxp::WaitOne(t, kLong), WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(m, 0), WaitStatus::kAbandoned);
  EXPECT_TRUE(kxp::ReleaseMutexObject(m));
}

TEST(Mutex, OwnershipIsCountedPerThread) {
  Handles h;
  Handle m = h(NewMutex(kxtest::UniqueObjectName("m")));
  ASSERT_EQ(kxp::WaitOne(m, 0), WaitStatus::kSignaled);
  ASSERT_EQ(kxp::WaitOne(m, 0), WaitStatus::kSignaled);
  std::atomic<int> other{-1};
  std::thread([&] { other = static_cast<int>(kxp::WaitOne(m, 0)); }).join();
  EXPECT_EQ(other.load(), static_cast<int>(WaitStatus::kTimeout));
  EXPECT_TRUE(kxp::ReleaseMutexObject(m));
  EXPECT_TRUE(kxp::ReleaseMutexObject(m));
  uint32_t error = 0;
  EXPECT_FALSE(kxp::ReleaseMutexObject(m, &error));
  EXPECT_EQ(error, kxp::kErrorNotOwner);
  std::thread([&] { other = static_cast<int>(kxp::WaitOne(m, 0)); kxp::ReleaseMutexObject(m); }).join();
  EXPECT_EQ(other.load(), static_cast<int>(WaitStatus::kSignaled));
}

TEST(Mutex, InitiallyOwnedOnlyWhenCreated) {
  Handles h;
  std::string name = kxtest::UniqueObjectName("m");
  Handle first = h(NewMutex(name, true));
  ASSERT_NE(first, nullptr);
  std::atomic<int> seen{-1};
  std::thread([&] {
    bool existed = false;
    uint32_t error = 0;
    Handle second = kxp::CreateMutexObject(nullptr, DefaultSecurity::kShared, true, name.c_str(), &error, &existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(error, kxp::kErrorAlreadyExists);
    seen = static_cast<int>(kxp::WaitOne(second, 0));
    kxp::CloseObject(second);
  }).join();
  EXPECT_EQ(seen.load(), static_cast<int>(WaitStatus::kTimeout));  // still the creator's
  EXPECT_TRUE(kxp::ReleaseMutexObject(first));
}

TEST(NamedEvent, AutoResetWakesExactlyOneWaitingProcess) {
  Handles h;
  std::string name = kxtest::UniqueObjectName("e");
  std::string ready1 = kxtest::UniqueObjectName("r1"), ready2 = kxtest::UniqueObjectName("r2");
  Handle e = h(NewEvent(false, false, name));
  Handle r[2] = {h(NewEvent(false, false, ready1)), h(NewEvent(false, false, ready2))};
  kxp::ProcessHandle child[2] = {kxtest::StartChild("sync_wait_event", {name, ready1, "20000"}),
                                 kxtest::StartChild("sync_wait_event", {name, ready2, "20000"})};
  ASSERT_TRUE(child[0] && child[1]);
  ASSERT_EQ(kxp::WaitOne(r[0], kLong), WaitStatus::kSignaled);
  ASSERT_EQ(kxp::WaitOne(r[1], kLong), WaitStatus::kSignaled);
  kxp::SleepMs(100);  // both asleep in their waits

  ASSERT_TRUE(kxp::SetEventObject(e));
  int woke = -1;
  int code = -1;
  for (int round = 0; round < 400 && woke < 0; ++round)
    for (int i = 0; i < 2 && woke < 0; ++i)
      if (kxp::WaitProcess(child[i], 25, &code)) woke = i;
  ASSERT_GE(woke, 0);
  EXPECT_EQ(code, 0);
  int other = 1 - woke;
  EXPECT_FALSE(kxp::WaitProcess(child[other], 300, nullptr));  // the one set released one waiter
  EXPECT_EQ(kxp::WaitOne(e, 0), WaitStatus::kTimeout);         // and reset itself

  ASSERT_TRUE(kxp::SetEventObject(e));
  EXPECT_EQ(kxtest::FinishChild(child[other]), 0);
  kxp::CloseProcess(child[woke]);
}

TEST(NamedEvent, ManualResetReleasesEveryWaiterAndStaysSet) {
  Handles h;
  std::string name = kxtest::UniqueObjectName("e");
  std::string ready1 = kxtest::UniqueObjectName("r1"), ready2 = kxtest::UniqueObjectName("r2");
  Handle e = h(NewEvent(true, false, name));
  Handle r[2] = {h(NewEvent(false, false, ready1)), h(NewEvent(false, false, ready2))};
  kxp::ProcessHandle a = kxtest::StartChild("sync_wait_event", {name, ready1, "20000"});
  kxp::ProcessHandle b = kxtest::StartChild("sync_wait_event", {name, ready2, "20000"});
  ASSERT_EQ(kxp::WaitOne(r[0], kLong), WaitStatus::kSignaled);
  ASSERT_EQ(kxp::WaitOne(r[1], kLong), WaitStatus::kSignaled);
  ASSERT_TRUE(kxp::SetEventObject(e));
  EXPECT_EQ(kxtest::FinishChild(a), 0);
  EXPECT_EQ(kxtest::FinishChild(b), 0);
  EXPECT_EQ(kxp::WaitOne(e, 0), WaitStatus::kSignaled);
  ASSERT_TRUE(kxp::ResetEventObject(e));
  EXPECT_EQ(kxp::WaitOne(e, 0), WaitStatus::kTimeout);
}

TEST(WaitAny, LowestSignalledIndexWinsAndOthersStayUntouched) {
  Handles h;
  Handle e[4] = {h(NewEvent(false, false)), h(NewEvent(false, false)), h(NewEvent(true, false)),
                 h(NewEvent(false, false))};
  kxp::SetEventObject(e[3]);
  kxp::SetEventObject(e[2]);
  kxp::WaitResult r = kxp::WaitAny(e, 4, 0);
  EXPECT_EQ(r.status, WaitStatus::kSignaled);
  EXPECT_EQ(r.index, 2u);
  // The manual-reset winner stays set, so it wins again; the auto-reset one
  // behind it was not consumed.
  EXPECT_EQ(kxp::WaitAny(e, 4, 0).index, 2u);
  kxp::ResetEventObject(e[2]);
  r = kxp::WaitAny(e, 4, 0);
  EXPECT_EQ(r.status, WaitStatus::kSignaled);
  EXPECT_EQ(r.index, 3u);
  EXPECT_EQ(kxp::WaitAny(e, 4, 0).status, WaitStatus::kTimeout);
  EXPECT_EQ(kxp::WaitAny(e, 4, 30).status, WaitStatus::kTimeout);
  EXPECT_EQ(kxp::WaitAny(e, 0, 0).status, WaitStatus::kFailed);
}

TEST(WaitAny, WakesWhenAnotherThreadSignals) {
  Handles h;
  Handle e[3] = {h(NewEvent(false, false)), h(NewEvent(false, false)), h(NewEvent(false, false))};
  std::thread setter([&] {
    kxp::SleepMs(30);
    kxp::SetEventObject(e[1]);
  });
  kxp::WaitResult r = kxp::WaitAny(e, 3, kLong);
  setter.join();
  EXPECT_EQ(r.status, WaitStatus::kSignaled);
  EXPECT_EQ(r.index, 1u);
  EXPECT_EQ(kxp::WaitOne(e[1], 0), WaitStatus::kTimeout);
}

TEST(WaitAny, AbandonedMutexIsReportedAtItsIndex) {
  Handles h;
  Handle m = h(NewMutex());
  Handle e = h(NewEvent(false, false));
  Handle t = h(kxp::StartThread(&HoldAndEnd, m, 0, nullptr));
  ASSERT_EQ(kxp::WaitOne(t, kLong), WaitStatus::kSignaled);
  Handle set[2] = {e, m};
  kxp::WaitResult r = kxp::WaitAny(set, 2, 0);
  EXPECT_EQ(r.status, WaitStatus::kAbandoned);
  EXPECT_EQ(r.index, 1u);
  kxp::WaitResult again = kxp::WaitAny(set, 2, 0);  // owned now: taken again, normally
  EXPECT_EQ(again.status, WaitStatus::kSignaled);
  EXPECT_EQ(again.index, 1u);
  EXPECT_TRUE(kxp::ReleaseMutexObject(m));
  EXPECT_TRUE(kxp::ReleaseMutexObject(m));
}

TEST(WaitAny, MutexReleasedByAnotherThreadEndsTheWait) {
  Handles h;
  Handle m = h(NewMutex());
  Handle e = h(NewEvent(false, false));
  std::atomic<bool> held{false};
  Handle release = h(NewEvent(false, false));
  std::thread owner([&] {
    kxp::WaitOne(m, kLong);
    held = true;
    kxp::WaitOne(release, kLong);
    kxp::ReleaseMutexObject(m);
  });
  while (!held) kxp::SleepMs(1);
  Handle set[2] = {e, m};
  EXPECT_EQ(kxp::WaitAny(set, 2, 20).status, WaitStatus::kTimeout);
  kxp::SetEventObject(release);
  kxp::WaitResult r = kxp::WaitAny(set, 2, kLong);
  owner.join();
  EXPECT_EQ(r.status, WaitStatus::kSignaled);
  EXPECT_EQ(r.index, 1u);
  EXPECT_TRUE(kxp::ReleaseMutexObject(m));
}

// Runs the cross-process wait on several objects with and without the
// kernel's multi-word wait (posix; the variable means nothing to win32).
class WaitAnyAcrossProcesses : public ::testing::TestWithParam<const char*> {};

TEST_P(WaitAnyAcrossProcesses, ChildWakesForTheEventTheParentSets) {
  Handles h;
  std::vector<std::string> names = {kxtest::UniqueObjectName("ready"), kxtest::UniqueObjectName("e0"),
                                    kxtest::UniqueObjectName("e1"), kxtest::UniqueObjectName("e2")};
  Handle ready = h(NewEvent(false, false, names[0]));
  Handle e2 = h(NewEvent(false, false, names[3]));
  h(NewEvent(false, false, names[1]));
  h(NewEvent(false, false, names[2]));
  std::string before = kxp::GetEnv("KXDBMAN_FUTEX_WAITV");
  kxp::SetEnv("KXDBMAN_FUTEX_WAITV", GetParam());
  kxp::ProcessHandle child = kxtest::StartChild("sync_wait_any", names);
  kxp::SetEnv("KXDBMAN_FUTEX_WAITV", before);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(kxp::WaitOne(ready, kLong), WaitStatus::kSignaled);
  kxp::SleepMs(50);
  kxp::SetEventObject(e2);
  EXPECT_EQ(kxtest::FinishChild(child), 12);
}

INSTANTIATE_TEST_SUITE_P(KernelWait, WaitAnyAcrossProcesses, ::testing::Values("1", "0"),
                         [](const auto& info) {
                           return std::string(info.param) == "1" ? "MultiWordWait" : "SharedWakeWord";
                         });

TEST(Timer, OneShotAutoResetFiresOnce) {
  Handles h;
  Handle t = h(kxp::CreateTimerObject(nullptr, DefaultSecurity::kShared, false, nullptr, nullptr));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(kxp::WaitOne(t, 0), WaitStatus::kTimeout);  // not armed yet
  uint32_t start = kxp::TickCount();
  ASSERT_TRUE(kxp::SetTimerObject(t, -50 * 10000LL));
  EXPECT_EQ(kxp::WaitOne(t, 10), WaitStatus::kTimeout);
  EXPECT_EQ(kxp::WaitOne(t, kLong), WaitStatus::kSignaled);
  EXPECT_GE(kxp::TickCount() - start, 40u);
  EXPECT_EQ(kxp::WaitOne(t, 150), WaitStatus::kTimeout);
}

TEST(Timer, ManualResetStaysSignalledUntilSetAgain) {
  Handles h;
  Handle t = h(kxp::CreateTimerObject(nullptr, DefaultSecurity::kShared, true, nullptr, nullptr));
  ASSERT_TRUE(kxp::SetTimerObject(t, -20 * 10000LL));
  EXPECT_EQ(kxp::WaitOne(t, kLong), WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(t, 0), WaitStatus::kSignaled);
  ASSERT_TRUE(kxp::SetTimerObject(t, -10000 * 10000LL));
  EXPECT_EQ(kxp::WaitOne(t, 0), WaitStatus::kTimeout);
  ASSERT_TRUE(kxp::CancelTimerObject(t));
  EXPECT_EQ(kxp::WaitOne(t, 50), WaitStatus::kTimeout);
}

TEST(Timer, CancelledTimerDoesNotFire) {
  Handles h;
  Handle t = h(kxp::CreateTimerObject(nullptr, DefaultSecurity::kShared, false, nullptr, nullptr));
  ASSERT_TRUE(kxp::SetTimerObject(t, -30 * 10000LL));
  ASSERT_TRUE(kxp::CancelTimerObject(t));
  EXPECT_EQ(kxp::WaitOne(t, 100), WaitStatus::kTimeout);
}

TEST(Timer, StandsInAWaitBesideEvents) {
  Handles h;
  Handle stop = h(NewEvent(true, false));
  Handle t = h(kxp::CreateTimerObject(nullptr, DefaultSecurity::kShared, false, nullptr, nullptr));
  Handle set[2] = {stop, t};
  ASSERT_TRUE(kxp::SetTimerObject(t, -30 * 10000LL));
  kxp::WaitResult r = kxp::WaitAny(set, 2, kLong);
  EXPECT_EQ(r.status, WaitStatus::kSignaled);
  EXPECT_EQ(r.index, 1u);
  EXPECT_EQ(kxp::WaitAny(set, 2, 100).status, WaitStatus::kTimeout);
  // Re-armed while a wait sleeps: the wait follows the new time.
  std::thread rearm([&] {
    kxp::SleepMs(20);
    kxp::SetTimerObject(t, -20 * 10000LL);
  });
  r = kxp::WaitAny(set, 2, kLong);
  rearm.join();
  EXPECT_EQ(r.index, 1u);
}

TEST(NamedObjects, CreateOpensExistingAndKindsDoNotMix) {
  Handles h;
  std::string name = kxtest::UniqueObjectName("x");
  bool existed = true;
  uint32_t error = 1;
  Handle e = h(kxp::CreateEventObject(nullptr, DefaultSecurity::kShared, true, true, name.c_str(), &error, &existed));
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_EQ(error, 0u);
  // Opened, not created: the state arguments do not apply.
  Handle again = h(kxp::CreateEventObject(nullptr, DefaultSecurity::kShared, false, false, name.c_str(), &error,
                                          &existed));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_EQ(error, kxp::kErrorAlreadyExists);
  EXPECT_EQ(kxp::WaitOne(again, 0), WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(again, 0), WaitStatus::kSignaled);  // manual, as first made

  EXPECT_EQ(kxp::CreateMutexObject(nullptr, DefaultSecurity::kShared, false, name.c_str(), &error), nullptr);
  EXPECT_EQ(error, kxp::kErrorInvalidHandle);
  EXPECT_EQ(kxp::OpenMutexObject(name.c_str(), &error), nullptr);
  EXPECT_EQ(error, kxp::kErrorInvalidHandle);
  EXPECT_EQ(kxp::OpenEventObject(kxtest::UniqueObjectName("missing").c_str(), &error), nullptr);
  EXPECT_EQ(error, kxp::kErrorFileNotFound);
}

// Names as the system resolves them.
struct NameCase {
  const char* created;  // with %s for a unique part
  const char* opened;
  bool same;            // the open finds the created object
  uint32_t createError;
};

class ObjectNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ObjectNames, ResolveAsTheSystemDoes) {
  const NameCase& c = GetParam();
  std::string unique = kxtest::UniqueObjectName("n");
  char created[400], opened[400];
  std::snprintf(created, sizeof created, c.created, unique.c_str());
  std::snprintf(opened, sizeof opened, c.opened, unique.c_str());
  Handles h;
  uint32_t error = 0;
  Handle e = h(kxp::CreateEventObject(nullptr, DefaultSecurity::kShared, true, false, created, &error));
  if (c.createError) {
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(error, c.createError);
    return;
  }
  ASSERT_NE(e, nullptr);
  Handle o = h(kxp::OpenEventObject(opened, &error));
  EXPECT_EQ(o != nullptr, c.same);
  if (o) {
    kxp::SetEventObject(e);
    EXPECT_EQ(kxp::WaitOne(o, 0), WaitStatus::kSignaled);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ObjectNames,
    ::testing::Values(NameCase{"%s", "%s", true, 0}, NameCase{"Local\\%s", "%s", true, 0},
                      NameCase{"%s", "Local\\%s", true, 0}, NameCase{"Global\\%s", "Global\\%s", true, 0},
                      NameCase{"Global\\%s", "%s", false, 0}, NameCase{"%s", "Global\\%s", false, 0},
                      NameCase{"%s-Case", "%s-case", false, 0},
                      NameCase{"global\\%s", "", false, kxp::kErrorPathNotFound},
                      NameCase{"Global\\global\\%s", "", false, kxp::kErrorPathNotFound},
                      NameCase{"a\\%s", "", false, kxp::kErrorPathNotFound}),
    [](const ::testing::TestParamInfo<NameCase>& info) {
      return kxtest::PatternName(info.param.created) + "_As_" + kxtest::PatternName(info.param.opened);
    });

TEST(NamedObjects, NameLengthLimit) {
  Handles h;
  std::string unique = kxtest::UniqueObjectName("n");
  std::string fits = unique + std::string(kxp::kMaxObjectName - 1 - unique.size(), 'x');
  uint32_t error = 0;
  EXPECT_NE(h(kxp::CreateEventObject(nullptr, DefaultSecurity::kShared, true, false, fits.c_str(), &error)), nullptr);
  std::string tooLong = fits + "x";
  EXPECT_EQ(kxp::CreateEventObject(nullptr, DefaultSecurity::kShared, true, false, tooLong.c_str(), &error), nullptr);
  EXPECT_EQ(error, kxp::kErrorNameTooLong);
}

TEST(NamedObjects, LastCloseEndsTheObject) {
  std::string name = kxtest::UniqueObjectName("e");
  Handle e = NewEvent(true, true, name);
  ASSERT_NE(e, nullptr);
  kxp::CloseObject(e);
  uint32_t error = 0;
  EXPECT_EQ(kxp::OpenEventObject(name.c_str(), &error), nullptr);
  EXPECT_EQ(error, kxp::kErrorFileNotFound);
  bool existed = true;
  Handle fresh = kxp::CreateEventObject(nullptr, DefaultSecurity::kShared, true, false, name.c_str(), nullptr,
                                        &existed);
  EXPECT_FALSE(existed);
  EXPECT_EQ(kxp::WaitOne(fresh, 0), WaitStatus::kTimeout);
  kxp::CloseObject(fresh);

  // A mutex closed by its owner while it is held is gone as well.
  Handle m = NewMutex(name + "m", true);
  kxp::CloseObject(m);
  EXPECT_EQ(kxp::OpenMutexObject((name + "m").c_str(), &error), nullptr);
}

// Processes killed while creating and closing objects leave neither the
// table locked nor their objects behind.
TEST(NamedObjects, KilledProcessesReleaseTheirObjects) {
  Handles h;
  for (int round = 0; round < 3; ++round) {
    std::string prefix = kxtest::UniqueObjectName("storm");
    std::string readyName = kxtest::UniqueObjectName("ready");
    Handle ready = h(NewEvent(false, false, readyName));
    kxp::ProcessHandle child = kxtest::StartChild("sync_table_storm", {prefix, readyName});
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(kxp::WaitOne(ready, kLong), WaitStatus::kSignaled);
    Handle mark = kxp::OpenEventObject((prefix + "-mark").c_str(), nullptr);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(kxp::WaitOne(mark, 0), WaitStatus::kSignaled);
    kxp::CloseObject(mark);
    kxp::SleepMs(20 + 15 * round);
    ASSERT_TRUE(kxp::KillProcess(child));
    EXPECT_EQ(kxtest::FinishChild(child), 137);

    uint32_t error = 0;
    EXPECT_EQ(kxp::OpenEventObject((prefix + "-mark").c_str(), &error), nullptr);
    EXPECT_EQ(error, kxp::kErrorFileNotFound);
    // Whatever it held at the moment: the names are free and the mutexes usable.
    for (int i = 0; i < 16; ++i) {
      std::string name = prefix + "-" + std::to_string(i) + "m";
      Handle m = NewMutex(name);
      ASSERT_NE(m, nullptr);
      WaitStatus s = kxp::WaitOne(m, 2000);
      EXPECT_TRUE(s == WaitStatus::kSignaled || s == WaitStatus::kAbandoned);
      kxp::ReleaseMutexObject(m);
      kxp::CloseObject(m);
    }
  }
}

namespace {
struct ThreadProbe {
  std::atomic<uint32_t> id{0};
  Handle go = nullptr;
};
uint32_t ReportId(void* p) {
  auto* probe = static_cast<ThreadProbe*>(p);
  probe->id = kxp::CurrentThreadId();
  kxp::WaitOne(probe->go, kLong);
  return 0;
}
// Uses most of a stack larger than any system's default.
uint32_t DeepStack(void* depth) {
  volatile char frame[64 * 1024];
  frame[0] = 1;
  size_t left = reinterpret_cast<size_t>(depth);
  if (left > 1) DeepStack(reinterpret_cast<void*>(left - 1));
  return frame[0] == 1 ? 0 : 1;
}
}  // namespace

TEST(Thread, RunsWithTheIdItWasGivenAndSignalsItsEnd) {
  Handles h;
  ThreadProbe probe;
  probe.go = h(NewEvent(true, false));
  uint32_t id = 0;
  Handle t = h(kxp::StartThread(&ReportId, &probe, 0, &id));
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, kxp::CurrentThreadId());
  EXPECT_EQ(kxp::WaitOne(t, 30), WaitStatus::kTimeout);
  kxp::SetEventObject(probe.go);
  EXPECT_EQ(kxp::WaitOne(t, kLong), WaitStatus::kSignaled);
  EXPECT_EQ(probe.id.load(), id);
  EXPECT_EQ(kxp::WaitOne(t, 0), WaitStatus::kSignaled);
}

TEST(Thread, StackReservationIsUsable) {
  Handles h;
  // 24 MB reserved, 10 MB used (160 frames of 64 KB).
  Handle t = h(kxp::StartThread(&DeepStack, reinterpret_cast<void*>(160), 24u << 20, nullptr));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(kxp::WaitOne(t, kLong), WaitStatus::kSignaled);
}

// The object outlives a handle closed under a sleeping wait, as the system
// keeps what a wait refers to: the wait runs to its end.
TEST(Event, ClosingTheHandleUnderASleepingWaitLeavesTheWaitWhole) {
  Handle e = NewEvent(false, false);
  Handle t = NewEvent(false, false);
  ASSERT_TRUE(e && t);
  std::atomic<int> single{-1}, several{-1};
  std::thread a([&] { single = static_cast<int>(kxp::WaitOne(e, 500)); });
  std::thread b([&] {
    Handle set[2] = {t, e};
    several = static_cast<int>(kxp::WaitAny(set, 2, 500).status);
  });
  kxp::SleepMs(100);
  kxp::CloseObject(e);
  a.join();
  b.join();
  kxp::CloseObject(t);
  EXPECT_EQ(single.load(), static_cast<int>(WaitStatus::kTimeout));
  EXPECT_EQ(several.load(), static_cast<int>(WaitStatus::kTimeout));
}

// Objects made with the shared security: an explicit list of the accounts
// the suite runs under (win32), the user's own memory (posix); never open to
// everyone.
TEST(NamedObjects, SharedSecurityIsAnExplicitList) {
  Handles h;
  Handle e = h(NewEvent(true, false, kxtest::UniqueObjectName("sec")));
  Handle m = h(NewMutex(kxtest::UniqueObjectName("sec")));
  Handle s = h(kxp::CreateSharedMemory(nullptr, DefaultSecurity::kShared, 4096,
                                       kxtest::UniqueObjectName("sec").c_str(), nullptr));
  for (Handle object : {e, m, s}) {
    ASSERT_NE(object, nullptr);
    std::string access = kxp::DescribeObjectAccess(object);
#ifdef _WIN32
    EXPECT_EQ(access.compare(0, 3, "D:P"), 0) << access;
    for (const char* account : {";;;SY)", ";;;BA)", ";;;AU)"})
      EXPECT_NE(access.find(account), std::string::npos) << access;
    EXPECT_EQ(access.find(";;;WD)"), std::string::npos) << access;
    EXPECT_EQ(access.find("NO_ACCESS_CONTROL"), std::string::npos) << access;
#else
    EXPECT_NE(access.find(" mode 0600"), std::string::npos) << access;
#endif
  }
}

// The kernel tells only threads blocked on a mutex itself that its owner
// died; a wait on several objects finds out as well.
TEST(WaitAny, OwnerKilledDuringAWaitOnSeveralObjectsIsReported) {
  Handles h;
  std::string name = kxtest::UniqueObjectName("m");
  std::string readyName = kxtest::UniqueObjectName("ready"), releaseName = kxtest::UniqueObjectName("release");
  Handle m = h(NewMutex(name));
  Handle ready = h(NewEvent(false, false, readyName));
  Handle release = h(NewEvent(false, false, releaseName));
  Handle other = h(NewEvent(false, false));
  ASSERT_TRUE(m && ready && release && other);
  kxp::ProcessHandle child = kxtest::StartChild("sync_hold_mutex", {name, readyName, releaseName, "wait"});
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(kxp::WaitOne(ready, kLong), WaitStatus::kSignaled);
  std::atomic<int> status{-1}, index{-1};
  std::thread waiter([&] {
    Handle set[2] = {other, m};
    kxp::WaitResult r = kxp::WaitAny(set, 2, kLong);
    status = static_cast<int>(r.status);
    index = static_cast<int>(r.index);
    if (r.status == WaitStatus::kAbandoned) kxp::ReleaseMutexObject(m);
  });
  kxp::SleepMs(50);
  kxp::KillProcess(child);
  waiter.join();
  EXPECT_EQ(status.load(), static_cast<int>(WaitStatus::kAbandoned));
  EXPECT_EQ(index.load(), 1);
  EXPECT_EQ(kxtest::FinishChild(child), 137);
}

// A set followed at once by a reset: every thread waiting on a manual-reset
// event at the moment of the set is released, and each set of an auto-reset
// event that has waiters releases one of them for good. Waits on one object
// and on several (the event between two others that stay quiet), by threads
// and by other processes.
struct PulseCase {
  bool manual;
  bool several;
  bool processes;
};

class SetThenReset : public ::testing::TestWithParam<PulseCase> {};

TEST_P(SetThenReset, ReleasesTheWaitersOfTheMoment) {
  const PulseCase& c = GetParam();
  const int waiters = c.processes ? 2 : 3;
  Handles h;
  std::vector<std::string> names = {kxtest::UniqueObjectName("q0"), kxtest::UniqueObjectName("e"),
                                    kxtest::UniqueObjectName("q1")};
  Handle quiet0 = h(NewEvent(false, false, names[0]));
  Handle e = h(NewEvent(c.manual, false, names[1]));
  Handle quiet1 = h(NewEvent(true, false, names[2]));
  ASSERT_TRUE(quiet0 && e && quiet1);
  Handle set[3] = {quiet0, e, quiet1};

  std::vector<kxp::ProcessHandle> children;
  std::vector<std::thread> threads;
  std::vector<Handle> ready;
  std::atomic<int> released{0}, wrong{0};
  std::vector<std::string> readyNames;
  for (int i = 0; i < waiters; ++i) {
    readyNames.push_back(kxtest::UniqueObjectName("ready"));
    ready.push_back(h(NewEvent(false, false, readyNames.back())));
    ASSERT_NE(ready.back(), nullptr);
  }
  for (int i = 0; i < waiters; ++i) {
    if (c.processes) {
      std::vector<std::string> args = {names[1], readyNames[i], "20000"};
      if (c.several) args = {readyNames[i], names[0], names[1], names[2]};
      children.push_back(kxtest::StartChild(c.several ? "sync_wait_any" : "sync_wait_event", args));
      continue;
    }
    threads.emplace_back([&, i] {
      kxp::SetEventObject(ready[i]);
      kxp::WaitResult r = c.several ? kxp::WaitAny(set, 3, kLong) : kxp::WaitResult{kxp::WaitOne(e, kLong), 1};
      if (r.status == WaitStatus::kSignaled && r.index == 1)
        released++;
      else
        wrong++;
    });
  }
  for (kxp::ProcessHandle child : children) EXPECT_NE(child, nullptr);
  for (Handle r : ready) EXPECT_EQ(kxp::WaitOne(r, kLong), WaitStatus::kSignaled);
  kxp::SleepMs(250);  // every waiter asleep in its wait

  for (int i = 0; i < (c.manual ? 1 : waiters); ++i) {
    EXPECT_TRUE(kxp::SetEventObject(e));
    EXPECT_TRUE(kxp::ResetEventObject(e));
  }
  for (std::thread& t : threads) t.join();
  for (kxp::ProcessHandle child : children) {
    if (!child) continue;
    EXPECT_EQ(kxtest::FinishChild(child), c.several ? 11 : 0);
  }
  if (!c.processes) {
    EXPECT_EQ(released.load(), waiters);
    EXPECT_EQ(wrong.load(), 0);
  }
  EXPECT_EQ(kxp::WaitOne(e, 0), WaitStatus::kTimeout);
  EXPECT_EQ(kxp::WaitOne(quiet0, 0), WaitStatus::kTimeout);
  EXPECT_EQ(kxp::WaitOne(quiet1, 0), WaitStatus::kTimeout);
}

INSTANTIATE_TEST_SUITE_P(Events, SetThenReset,
                         ::testing::Values(PulseCase{true, false, false}, PulseCase{false, false, false},
                                           PulseCase{true, true, false}, PulseCase{false, true, false},
                                           PulseCase{true, false, true}, PulseCase{false, false, true},
                                           PulseCase{true, true, true}, PulseCase{false, true, true}),
                         [](const ::testing::TestParamInfo<PulseCase>& info) {
                           return std::string(info.param.manual ? "Manual" : "Auto") +
                                  (info.param.several ? "Any" : "One") +
                                  (info.param.processes ? "Processes" : "Threads");
                         });

// An auto-reset set that found a waiter is that waiter's: it leaves the event
// non-signalled for everyone else, and a second set with nobody left waiting
// signals the event.
TEST(Event, AutoResetSetGoesToTheWaiterNotToLaterPolls) {
  Handles h;
  Handle e = h(NewEvent(false, false));
  std::atomic<int> status{-1};
  std::atomic<bool> started{false};
  std::thread waiter([&] {
    started = true;
    status = static_cast<int>(kxp::WaitOne(e, kLong));
  });
  while (!started) kxp::SleepMs(1);
  kxp::SleepMs(100);
  ASSERT_TRUE(kxp::SetEventObject(e));
  waiter.join();
  EXPECT_EQ(status.load(), static_cast<int>(WaitStatus::kSignaled));
  EXPECT_EQ(kxp::WaitOne(e, 0), WaitStatus::kTimeout);
  ASSERT_TRUE(kxp::SetEventObject(e));
  ASSERT_TRUE(kxp::SetEventObject(e));  // an event is set or not: one poll takes it
  EXPECT_EQ(kxp::WaitOne(e, 0), WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(e, 0), WaitStatus::kTimeout);
}

// A process killed in its wait takes the wait with it: a later set with
// nobody else waiting signals the event for the next poll.
TEST(NamedEvent, WaiterKilledInItsWaitLeavesTheNextSetToOthers) {
  Handles h;
  std::string name = kxtest::UniqueObjectName("e"), readyName = kxtest::UniqueObjectName("ready");
  Handle e = h(NewEvent(false, false, name));
  Handle ready = h(NewEvent(false, false, readyName));
  ASSERT_TRUE(e && ready);
  kxp::ProcessHandle child = kxtest::StartChild("sync_wait_event", {name, readyName, "20000"});
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(kxp::WaitOne(ready, kLong), WaitStatus::kSignaled);
  kxp::SleepMs(100);  // asleep in its wait
  ASSERT_TRUE(kxp::KillProcess(child));
  EXPECT_EQ(kxtest::FinishChild(child), 137);
  ASSERT_TRUE(kxp::SetEventObject(e));
  EXPECT_EQ(kxp::WaitOne(e, 0), WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(e, 0), WaitStatus::kTimeout);
}

namespace {
uint32_t ReturnAtOnce(void*) { return 0; }
}  // namespace

// A closed handle is an invalid one: every call refuses it and touches
// nothing, and a second close fails.
TEST(Handle, ClosedHandleIsRefusedByEveryCall) {
  Handle e = NewEvent(true, true);
  Handle m = NewMutex();
  Handle t = kxp::CreateTimerObject(nullptr, DefaultSecurity::kShared, false, nullptr, nullptr);
  Handle s = kxp::CreateSharedMemory(nullptr, DefaultSecurity::kShared, 4096, nullptr, nullptr);
  Handle th = kxp::StartThread(&ReturnAtOnce, nullptr, 0, nullptr);
  Handle live = NewEvent(true, true);
  ASSERT_TRUE(e && m && t && s && th && live);
  ASSERT_EQ(kxp::WaitOne(th, kLong), WaitStatus::kSignaled);
  for (Handle h : {e, m, t, s, th}) {
    ASSERT_TRUE(kxp::CloseObject(h));
    EXPECT_FALSE(kxp::CloseObject(h));
    EXPECT_EQ(kxp::WaitOne(h, 0), WaitStatus::kFailed);
    EXPECT_EQ(kxp::WaitOne(h, 20), WaitStatus::kFailed);
    Handle set[2] = {live, h};
    EXPECT_EQ(kxp::WaitAny(set, 2, 0).status, WaitStatus::kFailed);
  }
  EXPECT_FALSE(kxp::SetEventObject(e));
  EXPECT_FALSE(kxp::ResetEventObject(e));
  uint32_t error = 0;
  EXPECT_FALSE(kxp::ReleaseMutexObject(m, &error));
  EXPECT_EQ(error, kxp::kErrorInvalidHandle);
  error = 0;
  EXPECT_FALSE(kxp::SetTimerObject(t, -10000, &error));
  EXPECT_EQ(error, kxp::kErrorInvalidHandle);
  EXPECT_FALSE(kxp::CancelTimerObject(t));
  error = 0;
  EXPECT_EQ(kxp::MapSharedMemory(s, &error), nullptr);
  EXPECT_EQ(error, kxp::kErrorInvalidHandle);
  EXPECT_EQ(kxp::WaitOne(live, 0), WaitStatus::kSignaled);  // the wait-any left it alone
  kxp::CloseObject(live);
}

// Handles closed by one thread while another is using them: the user's calls
// fail from the close on, as for any invalid handle, and never reach freed
// memory (the sanitizer builds watch that).
TEST(Handle, CloseOnAnotherThreadWhileInUse) {
  for (int round = 0; round < 40; ++round) {
    Handle e = NewEvent(false, false);
    Handle m = NewMutex();
    Handle t = kxp::CreateTimerObject(nullptr, DefaultSecurity::kShared, false, nullptr, nullptr);
    ASSERT_TRUE(e && m && t);
    std::atomic<bool> started{false};
    std::atomic<int> failures{0};
    std::thread user([&] {
      started = true;
      Handle set[2] = {e, t};
      for (;;) {
        bool ok = kxp::SetEventObject(e);
        ok = kxp::ResetEventObject(e) && ok;
        ok = kxp::WaitOne(e, round % 3) != WaitStatus::kFailed && ok;
        uint32_t error = 0;
        ok = !kxp::ReleaseMutexObject(m, &error) && error == kxp::kErrorNotOwner && ok;
        ok = kxp::WaitAny(set, 2, round % 2).status != WaitStatus::kFailed && ok;
        if (!ok) break;
      }
      failures = 1;
      // Once closed, closed for good.
      if (kxp::WaitOne(e, 0) != WaitStatus::kFailed || kxp::SetEventObject(e)) failures = 2;
    });
    while (!started) kxp::SleepMs(1);
    kxp::SleepMs(static_cast<uint32_t>(round % 5));
    EXPECT_TRUE(kxp::CloseObject(e));
    EXPECT_TRUE(kxp::CloseObject(m));
    EXPECT_TRUE(kxp::CloseObject(t));
    user.join();
    EXPECT_EQ(failures.load(), 1) << round;
  }
}

#ifndef _WIN32
// Our handles carry a generation: a handle closed long ago never names an
// object made after it (the system may hand out the same value again).
TEST(Handle, StaleHandleNeverReachesALaterObject) {
  Handle old = NewEvent(true, false);
  ASSERT_NE(old, nullptr);
  ASSERT_TRUE(kxp::CloseObject(old));
  std::vector<Handle> later;
  for (int i = 0; i < 8; ++i) later.push_back(NewEvent(true, false));
  EXPECT_FALSE(kxp::SetEventObject(old));
  EXPECT_FALSE(kxp::CloseObject(old));
  for (Handle h : later) {
    EXPECT_NE(h, old);
    EXPECT_EQ(kxp::WaitOne(h, 0), WaitStatus::kTimeout);
    kxp::CloseObject(h);
  }
}
#endif


// An expiry that no wait has seen yet is still an expiry: a cancel leaves
// the timer signalled (an auto-reset one for one wait).
class TimerCancel : public ::testing::TestWithParam<bool> {};

TEST_P(TimerCancel, KeepsAnExpiryNobodyWaitedOn) {
  bool manual = GetParam();
  Handles h;
  Handle t = h(kxp::CreateTimerObject(nullptr, DefaultSecurity::kShared, manual, nullptr, nullptr));
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(kxp::SetTimerObject(t, -20 * 10000LL));
  kxp::SleepMs(80);
  ASSERT_TRUE(kxp::CancelTimerObject(t));
  EXPECT_EQ(kxp::WaitOne(t, 0), WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(t, 0), manual ? WaitStatus::kSignaled : WaitStatus::kTimeout);
  ASSERT_TRUE(kxp::CancelTimerObject(t));  // a second cancel changes nothing
  EXPECT_EQ(kxp::WaitOne(t, 0), manual ? WaitStatus::kSignaled : WaitStatus::kTimeout);
}

INSTANTIATE_TEST_SUITE_P(ManualOrAuto, TimerCancel, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Manual" : "Auto");
                         });

// Due times far away (10^13 ms, relative; the end of the time scale,
// absolute) lie in the future, not in the past.
TEST(Timer, FarDueTimesDoNotFire) {
  Handles h;
  Handle t = h(kxp::CreateTimerObject(nullptr, DefaultSecurity::kShared, true, nullptr, nullptr));
  ASSERT_NE(t, nullptr);
  const int64_t dues[] = {-10000000000000LL * 10000, -(INT64_MAX / 100) - 1000, INT64_MAX};
  for (int64_t due : dues) {
    ASSERT_TRUE(kxp::SetTimerObject(t, due)) << due;
    EXPECT_EQ(kxp::WaitOne(t, 60), WaitStatus::kTimeout) << due;
  }
}

namespace {
uint32_t ReportStack(void* out) {
  *static_cast<size_t*>(out) = kxp::CurrentThreadStackReserve();
  return 0;
}
size_t StackOfThreadWith(size_t reserve) {
  size_t seen = 0;
  Handle t = kxp::StartThread(&ReportStack, &seen, reserve, nullptr);
  if (!t) return 0;
  kxp::WaitOne(t, kLong);
  kxp::CloseObject(t);
  return seen;
}
}  // namespace

// The reservation asked for is the one the thread runs on, rounded up to the
// system's granularity (wine: 1 MB at least). glibc may give a thread the
// kept stack of an ended one up to four times the size asked for: the sizes
// stay clear of the default's.
TEST(Thread, StackReservationReachesTheThread) {
  EXPECT_NE(StackOfThreadWith(0), 0u);
  for (size_t reserve : {size_t{192} << 10, size_t{1536} << 10, size_t{40} << 20}) {
    size_t seen = StackOfThreadWith(reserve);
    EXPECT_GE(seen, reserve);
    EXPECT_LT(seen, reserve + (size_t{1} << 20));
  }
}

// Sets and resets while waits come and go (timing out, or ended by another
// object): no set releases two waits, and once every wait has gone a set
// signals the event for the next poll.
class AutoResetStorm : public ::testing::TestWithParam<bool> {};

TEST_P(AutoResetStorm, EverySetReleasesOneWaitAtMost) {
  bool named = GetParam();
  Handles h;
  Handle e = h(NewEvent(false, false, named ? kxtest::UniqueObjectName("storm") : std::string()));
  Handle other = h(NewEvent(false, false));
  ASSERT_TRUE(e && other);
  std::atomic<bool> stop{false};
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&, i] {
      Handle set[2] = {other, e};
      while (!stop) {
        if (i % 2 == 0) {
          if (kxp::WaitOne(e, 1 + i) == WaitStatus::kSignaled) released++;
        } else {
          kxp::WaitResult r = kxp::WaitAny(set, 2, 1 + i);
          if (r.status == WaitStatus::kSignaled && r.index == 1) released++;
        }
      }
    });
  // Without resets every set is taken by exactly one wait, sooner or later.
  const int kSets = 400;
  int stalled = 0;
  for (int round = 0; round < kSets; ++round) {
    kxp::SetEventObject(e);
    if (round % 7 == 0) kxp::SetEventObject(other);  // ends a wait on both
    uint32_t start = kxp::TickCount();
    while (released.load() <= round && kxp::TickCount() - start < 2000) kxp::SleepMs(0);
    if (released.load() <= round) ++stalled;
  }
  kxp::SleepMs(50);
  int afterSets = released.load();
  // With resets some sets find nobody and are cleared: never more releases
  // than sets.
  for (int round = 0; round < 2000; ++round) {
    kxp::SetEventObject(e);
    if (round % 2 == 0) kxp::ResetEventObject(e);
    if (round % 7 == 0) kxp::SetEventObject(other);
  }
  stop = true;
  for (std::thread& t : waiters) t.join();
  if (kxp::WaitOne(e, 0) == WaitStatus::kSignaled) released++;
  EXPECT_EQ(stalled, 0);
  EXPECT_EQ(afterSets, kSets);
  EXPECT_LE(released.load(), kSets + 2000);
  EXPECT_TRUE(kxp::SetEventObject(e));
  EXPECT_EQ(kxp::WaitOne(e, 0), WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(e, 0), WaitStatus::kTimeout);
}

INSTANTIATE_TEST_SUITE_P(NamedOrNot, AutoResetStorm, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Named" : "Unnamed");
                         });
