#include "base/kx_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/os_version.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

constexpr uint32_t kLong = 20000;

// A worker in the style of the library's: it waits on its stop event, its
// timer and its user events, and counts what woke it.
class Worker : public KX_Thread {
 public:
  explicit Worker(int32_t timerManual = 0, int32_t eventsManual = 0)
      : KX_Thread(kxtest::UniqueObjectName("worker").c_str(), timerManual, eventsManual, 0) {}
  ~Worker() override {
    if (thread) StopAndWait(1, 1);
  }

  kxp::Handle Go(int32_t n, int32_t withTimer) { return Start(&KX_Thread::RunEntry, this, n, withTimer); }

  void ThreadBody() override {
    bodies++;
    sawRunningMark = runningMark;
    for (;;) {
      std::vector<kxp::Handle> set = {stopEvent};
      if (timer) set.push_back(timer);
      for (int32_t i = 0; i < userEventCount && userEvents; ++i) set.push_back(userEvents[i]);
      rounds++;
      kxp::WaitResult r = kxp::WaitAny(set.data(), set.size(), kLong);
      if (r.status != kxp::WaitStatus::kSignaled || r.index == 0) break;
      if (timer && r.index == 1)
        timerFires++;
      else
        userWakes++;
    }
    if (lingerMs) kxp::SleepMs(lingerMs);
    bodiesDone++;
  }

  // rounds: waits begun, each on the objects the thread had when it began.
  std::atomic<int> bodies{0}, bodiesDone{0}, rounds{0}, sawRunningMark{-1}, timerFires{0}, userWakes{0};
  uint32_t lingerMs = 0;
};

// Waits (bounded) until the value reaches at least want.
bool Reaches(const std::atomic<int>& value, int want) {
  for (int i = 0; i < 2000 && value.load() < want; ++i) kxp::SleepMs(5);
  return value.load() >= want;
}

}  // namespace

TEST(KxThread, StartRunsTheBodyAfterItsPrologue) {
  Worker w;
  kxp::Handle t = w.Go(2, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(w.thread, t);
  EXPECT_NE(w.threadId, 0u);
  EXPECT_NE(w.stopEvent, nullptr);
  EXPECT_EQ(w.timer, nullptr);
  ASSERT_EQ(w.userEventCount, 2);
  ASSERT_TRUE(Reaches(w.bodies, 1));
  EXPECT_EQ(w.sawRunningMark.load(), 1);

  EXPECT_EQ(w.SignalUserEvent(1), 1);
  EXPECT_TRUE(Reaches(w.userWakes, 1));
  // A second start while it runs starts nothing.
  EXPECT_EQ(w.Go(2, 0), t);
  w.StopAndWait(1, 1);
  EXPECT_EQ(w.bodies.load(), 1);
  EXPECT_EQ(w.bodiesDone.load(), 1);
  EXPECT_EQ(w.threadId, 0u);
  EXPECT_EQ(w.thread, nullptr);
  EXPECT_EQ(w.stopEvent, nullptr);
  EXPECT_EQ(w.userEvents, nullptr);
  EXPECT_EQ(w.userEventCount, 0);

  // Started again after its handles were closed.
  ASSERT_NE(w.Go(1, 0), nullptr);
  EXPECT_TRUE(Reaches(w.bodies, 2));
}

TEST(KxThread, TornDownBeforeItsPrologueTheThreadLeavesAtOnce) {
  Worker w;
  ASSERT_EQ(w.lock->Lock(-1), 1);  // the prologue waits for this
  kxp::Handle t = w.Go(0, 0);
  ASSERT_NE(t, nullptr);
  w.threadId = 0;  // what a teardown does under the lock
  w.lock->Unlock();
  EXPECT_EQ(kxp::WaitOne(t, kLong), kxp::WaitStatus::kSignaled);
  EXPECT_EQ(w.bodies.load(), 0);
  EXPECT_EQ(w.runningMark, 0);
  w.CloseHandles();
}

TEST(KxThread, WithoutUserEventsSignallingDoesNothing) {
  Worker w;
  ASSERT_NE(w.Go(0, 0), nullptr);
  EXPECT_EQ(w.userEvents, nullptr);
  EXPECT_EQ(w.userEventCount, 0);
  w.SignalAllUserEvents();
  w.ResetAllUserEvents();
  EXPECT_EQ(w.SignalUserEvent(0), 0);
  EXPECT_EQ(w.ResetUserEvent(0), 0);
  EXPECT_EQ(w.userWakes.load(), 0);
}

TEST(KxThread, LargerEventCountReplacesTheEventsSmallerKeepsAndResetsThem) {
  Worker w(0, 1);  // manual-reset user events
  ASSERT_NE(w.Go(2, 0), nullptr);
  ASSERT_EQ(w.userEventCount, 2);
  // Replaced while the thread waits on them: its wait keeps the old ones.
  ASSERT_TRUE(Reaches(w.rounds, 1));

  // Larger: new events, none signalled.
  ASSERT_NE(w.Go(4, 0), nullptr);
  ASSERT_EQ(w.userEventCount, 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(kxp::WaitOne(w.userEvents[i], 0), kxp::WaitStatus::kTimeout) << i;

  // Smaller or equal: the same four, reset.
  std::vector<kxp::Handle> before(w.userEvents, w.userEvents + 4);
  kxp::Handle stopBefore = w.stopEvent;
  kxp::SetEventObject(w.userEvents[3]);
  ASSERT_NE(w.Go(1, 0), nullptr);
  EXPECT_EQ(w.userEventCount, 4);
  EXPECT_EQ(std::vector<kxp::Handle>(w.userEvents, w.userEvents + 4), before);
  EXPECT_EQ(w.stopEvent, stopBefore);
  EXPECT_EQ(kxp::WaitOne(w.userEvents[3], 0), kxp::WaitStatus::kTimeout);
  ASSERT_NE(w.Go(4, 0), nullptr);
  EXPECT_EQ(std::vector<kxp::Handle>(w.userEvents, w.userEvents + 4), before);
  EXPECT_EQ(w.userWakes.load(), 0);
}

TEST(KxThread, StopAndWaitWithoutLimitWaitsForTheEnd) {
  Worker w;
  w.lingerMs = 300;
  ASSERT_NE(w.Go(0, 0), nullptr);
  ASSERT_TRUE(Reaches(w.bodies, 1));
  w.StopAndWait(1, 0);
  EXPECT_EQ(w.bodiesDone.load(), 1);  // the wait lasted past the linger
  EXPECT_NE(w.thread, nullptr);       // nothing closed without the close flag
  EXPECT_NE(w.stopEvent, nullptr);
  EXPECT_EQ(w.CloseHandles(), 1);
  EXPECT_EQ(w.thread, nullptr);
}

TEST(KxThread, StopAndWaitWithZeroLimitOnlySignalsThenClosesLater) {
  Worker w;
  ASSERT_NE(w.Go(1, 1), nullptr);
  ASSERT_TRUE(Reaches(w.bodies, 1));
  uint32_t start = kxp::TickCount();
  w.StopAndWait(0, 1);
  EXPECT_GE(kxp::TickCount() - start, 240u);  // the 250 ms that let the thread leave
  EXPECT_EQ(w.bodiesDone.load(), 1);
  EXPECT_EQ(w.thread, nullptr);
  EXPECT_EQ(w.timer, nullptr);
  EXPECT_EQ(w.userEvents, nullptr);
  EXPECT_EQ(w.threadId, 0u);

  // Without the close flag nothing waits and nothing closes.
  Worker v;
  ASSERT_NE(v.Go(0, 0), nullptr);
  ASSERT_TRUE(Reaches(v.bodies, 1));
  v.StopAndWait(0, 0);
  EXPECT_NE(v.thread, nullptr);
  EXPECT_EQ(kxp::WaitOne(v.thread, kLong), kxp::WaitStatus::kSignaled);
}

namespace {
// Still at work when the owner's StopAndWait(0, close) closes its handles:
// it waits on the handles it took before, then signals one.
class BusyWorker : public KX_Thread {
 public:
  BusyWorker() : KX_Thread(kxtest::UniqueObjectName("busy").c_str(), 0, 0, 0) {}
  void ThreadBody() override {
    kxp::Handle set[2] = {stopEvent, userEvents[0]};
    took = 1;
    kxp::SleepMs(450);
    waited = static_cast<int>(kxp::WaitAny(set, 2, 100).status);
    signalled = kxp::SetEventObject(set[1]) ? 1 : 0;
    done = 1;
  }
  std::atomic<int> took{0}, waited{-1}, signalled{-1}, done{0};
};
}  // namespace

TEST(KxThread, ThreadStillBusyAfterAClosingStopFindsItsHandlesInvalid) {
  BusyWorker w;
  ASSERT_NE(w.Start(&KX_Thread::RunEntry, &w, 1, 0), nullptr);
  ASSERT_TRUE(Reaches(w.took, 1));
  w.StopAndWait(0, 1);
  EXPECT_EQ(w.stopEvent, nullptr);
  ASSERT_TRUE(Reaches(w.done, 1));
  EXPECT_EQ(w.waited.load(), static_cast<int>(kxp::WaitStatus::kFailed));
  EXPECT_EQ(w.signalled.load(), 0);
}

TEST(KxThread, StopAndWaitGivesUpAfterAPositiveLimit) {
  Worker w;
  w.lingerMs = 800;
  ASSERT_NE(w.Go(0, 0), nullptr);
  ASSERT_TRUE(Reaches(w.bodies, 1));
  uint32_t start = kxp::TickCount();
  w.StopAndWait(300, 0);
  uint32_t waited = kxp::TickCount() - start;
  EXPECT_GE(waited, 290u);
  EXPECT_EQ(w.bodiesDone.load(), 0);  // still lingering
  EXPECT_NE(w.threadId, 0u);
  w.StopAndWait(1, 1);
  EXPECT_EQ(w.bodiesDone.load(), 1);
}

TEST(KxThread, StopAndWaitEndsWhenTheThreadAcknowledges) {
  Worker w;
  w.lingerMs = 500;
  ASSERT_NE(w.Go(0, 0), nullptr);
  ASSERT_TRUE(Reaches(w.bodies, 1));
  // Another thread clears the id under the lock, as CloseHandles does.
  kxp::Handle t = w.thread;
  ASSERT_EQ(w.lock->Lock(-1), 1);
  w.threadId = 0;
  w.lock->Unlock();
  w.StopAndWait(1, 0);
  EXPECT_EQ(w.bodiesDone.load(), 0);  // it did not wait for the end
  EXPECT_EQ(kxp::WaitOne(t, kLong), kxp::WaitStatus::kSignaled);
  w.CloseHandles();
}

TEST(KxThread, OneShotTimerFiresOncePerStart) {
  Worker w;
  ASSERT_NE(w.Go(0, 1), nullptr);
  ASSERT_NE(w.timer, nullptr);
  uint32_t ms = 40;
  w.Start_MilliSec_Wait_Timer1(&ms);
  EXPECT_EQ(w.timerInterval, 400000);
  EXPECT_EQ(w.timerDueTime, -400000);
  ASSERT_TRUE(Reaches(w.timerFires, 1));
  kxp::SleepMs(150);
  EXPECT_EQ(w.timerFires.load(), 1);

  uint64_t ms64 = 30;
  w.Start_MilliSec_Wait_Timer2(&ms64);
  EXPECT_EQ(w.timerInterval, 300000);
  ASSERT_TRUE(Reaches(w.timerFires, 2));
  uint64_t us = 25000;
  w.Start_MicroSec_Wait_Timer(&us);
  EXPECT_EQ(w.timerInterval, 250000);
  EXPECT_EQ(w.timerDueTime, -250000);
  ASSERT_TRUE(Reaches(w.timerFires, 3));

  // Restarted before it fires: one expiry, at the new time.
  uint32_t longer = 5000, shorter = 30;
  w.Start_MilliSec_Wait_Timer1(&longer);
  w.Start_MilliSec_Wait_Timer1(&shorter);
  ASSERT_TRUE(Reaches(w.timerFires, 4));
  kxp::SleepMs(100);
  EXPECT_EQ(w.timerFires.load(), 4);
}

TEST(KxThread, TimerStartsReportMissingArgumentsAndTimer) {
  kxtest::TraceCapture trace;
  Worker w;
  w.Start_MilliSec_Wait_Timer1(nullptr);
  w.Start_MilliSec_Wait_Timer2(nullptr);
  w.Start_MicroSec_Wait_Timer(nullptr);
  EXPECT_EQ(trace.Count("$$$ [ 235-KX_Thread ] Start_MilliSec_Wait_Timer1 - Error !\n"), 1);
  EXPECT_EQ(trace.Count("$$$ [ 235-KX_Thread ] Start_MilliSec_Wait_Timer2 - Error !\n"), 1);
  EXPECT_EQ(trace.Count("$$$ [ 235-KX_Thread ] Start_MicroSec_Wait_Timer - Error !\n"), 1);

  ASSERT_NE(w.Go(0, 0), nullptr);  // no timer
  trace.Clear();
  uint32_t ms = 10;
  uint64_t ms64 = 10;
  w.Start_MilliSec_Wait_Timer1(&ms);
  w.Start_MilliSec_Wait_Timer2(&ms64);
  w.Start_MicroSec_Wait_Timer(&ms64);
  EXPECT_EQ(trace.Lines(), std::vector<std::string>{"$$$ [ 235-KX_Thread ] Start_MilliSec_Wait_Timer1 - NoHandle !\n"});
}

TEST(KxThread, TimerBeyondItsRangeIsRefused) {
  kxtest::TraceCapture trace;
  Worker w;
  ASSERT_NE(w.Go(0, 1), nullptr);
  uint64_t huge = ~0ull;
  w.Start_MilliSec_Wait_Timer2(&huge);
  w.Start_MicroSec_Wait_Timer(&huge);
  EXPECT_EQ(trace.Count("$$$ [ 235-KX_Thread ] Start_MilliSec_Wait_Timer1 - Fail ! ( Timer : 18446744073709551615 )\n"),
            1);
  EXPECT_EQ(trace.Count("$$$ [ 235-KX_Thread ] Start_MicroSec_Wait_Timer - Fail ! ( Timer : 18446744073709551615 )\n"),
            1);
  kxp::SleepMs(50);
  EXPECT_EQ(w.timerFires.load(), 0);
}

// 10^13 ms fits the timer's range: it is set, for a time far away.
TEST(KxThread, FarTimerIsSetAndDoesNotFire) {
  kxtest::TraceCapture trace;
  Worker w;
  ASSERT_NE(w.Go(0, 1), nullptr);
  uint64_t far = 10000000000000ull;
  w.Start_MilliSec_Wait_Timer2(&far);
  EXPECT_EQ(w.timerInterval, 100000000000000000LL);
  EXPECT_EQ(trace.Lines(), std::vector<std::string>{});
  kxp::SleepMs(100);
  EXPECT_EQ(w.timerFires.load(), 0);
}

// The settings file lives in the Windows folder; natively a test folder
// stands in for it, under wine it is the prefix's own.
class StackSetting : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = kxp::GetEnv("KXDBMAN_WINDIR");
#ifndef _WIN32
    kxp::SetEnv("KXDBMAN_WINDIR", dir_.path());
#endif
    file_ = kxp::WindowsFolder() + "KesDebug61.ini";
    key_ = kxtest::UniqueObjectName("thread");
  }
  void TearDown() override {
    kxp::ProfileWriteString("Stack", key_.c_str(), nullptr, file_.c_str());
    kxp::SetEnv("KXDBMAN_WINDIR", saved_);
  }
  std::string Value() {
    char v[32] = {0};
    kxp::ProfileGetString("Stack", key_.c_str(), "(none)", v, sizeof v, file_.c_str());
    return v;
  }
  kxtest::TempDir dir_;
  std::string saved_, file_, key_;
};

TEST_F(StackSetting, AbsentKeyIsWrittenSwitchedOnAndApplies) {
  Worker w;
  ASSERT_EQ(Value(), "(none)");
  w.LoadStackSetting(key_.c_str(), 512);
  EXPECT_EQ(w.stackKB, 512);
  EXPECT_EQ(Value(), "1");
  // A thread started with it runs (the reservation is made: the code is >= 9).
  ASSERT_NE(w.Go(0, 0), nullptr);
  EXPECT_TRUE(Reaches(w.bodies, 1));
}

TEST_F(StackSetting, ZeroMeansTheDefaultAndOtherValuesTheRequest) {
  Worker w;
  ASSERT_TRUE(kxp::ProfileWriteString("Stack", key_.c_str(), "0", file_.c_str()));
  w.SetStackSize(64);
  w.LoadStackSetting(key_.c_str(), 512);
  EXPECT_EQ(w.stackKB, 0);
  EXPECT_EQ(Value(), "0");
  ASSERT_TRUE(kxp::ProfileWriteString("Stack", key_.c_str(), "7", file_.c_str()));
  w.LoadStackSetting(key_.c_str(), 256);
  EXPECT_EQ(w.stackKB, 256);
  EXPECT_EQ(Value(), "7");
}

namespace {
class StackWorker : public KX_Thread {
 public:
  StackWorker() : KX_Thread(kxtest::UniqueObjectName("stack").c_str(), 0, 0, 0) {}
  void ThreadBody() override { seen = kxp::CurrentThreadStackReserve(); }
  std::atomic<size_t> seen{0};
};

uint32_t ReportStack(void* out) {
  *static_cast<size_t*>(out) = kxp::CurrentThreadStackReserve();
  return 0;
}

// The system's code stands in for the running one for the length of a test.
class VersionCode {
 public:
  explicit VersionCode(int code) : before_(kx::ReplaceOSVersionCode(code)) {}
  ~VersionCode() { kx::ReplaceOSVersionCode(before_); }

 private:
  int before_;
};

struct StackCase {
  int versionCode;
  int32_t stackKB;
  bool reserved;  // the thread runs on the reservation asked for, else on the default
};
}  // namespace

class ThreadStack : public ::testing::TestWithParam<StackCase> {};

TEST_P(ThreadStack, ReservedOnlyFromCodeNine) {
  const StackCase& c = GetParam();
  size_t byDefault = 0;
  kxp::Handle plain = kxp::StartThread(&ReportStack, &byDefault, 0, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(kxp::WaitOne(plain, kLong), kxp::WaitStatus::kSignaled);
  kxp::CloseObject(plain);
  ASSERT_NE(byDefault, 0u);

  VersionCode code(c.versionCode);
  StackWorker w;
  w.SetStackSize(c.stackKB);
  kxp::Handle t = w.Start(&KX_Thread::RunEntry, &w, 0, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(kxp::WaitOne(t, kLong), kxp::WaitStatus::kSignaled);
  w.CloseHandles();
  size_t asked = static_cast<size_t>(c.stackKB) * 1024;
  if (c.reserved) {
    // Rounded up to the system's granularity (wine: 1 MB at least).
    EXPECT_GE(w.seen.load(), asked);
    EXPECT_LT(w.seen.load(), asked + (size_t{1} << 20));
    EXPECT_NE(w.seen.load(), byDefault);
  } else {
    EXPECT_EQ(w.seen.load(), byDefault);
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, ThreadStack,
                         ::testing::Values(StackCase{9, 512, true}, StackCase{22, 512, true},
                                           StackCase{8, 512, false}, StackCase{0, 512, false},
                                           StackCase{1, 512, false}, StackCase{9, 0, false}),
                         [](const ::testing::TestParamInfo<StackCase>& info) {
                           return "Code" + std::to_string(info.param.versionCode) + "Kb" +
                                  std::to_string(info.param.stackKB);
                         });
