/*
 * Checks starting, awaiting and killing processes. StartChild runs a mode defined here with
 * KX_CHILD_MODE in a new process, and what the mode returns comes back through WaitProcess as the
 * exit code. A handle stays usable after its process has ended, until CloseProcess gives it up.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "support/child_mode.h"
#include "support/child_process.h"

// args: exit code, then arguments that must arrive as they were given.
KX_CHILD_MODE(process_echo) {
  // Code 100 tells of a wrong number of arguments, 101 of a changed one. The empty last argument
  // has to be counted too.
  if (args.size() != 4) return 100;
  if (args[1] != "two words" || args[2] != "quote\"d \\\\" || args[3] != "") return 101;
  return std::stoi(args[0]);
}

KX_CHILD_MODE(process_sleep) {
  kxp::SleepMs(20000);
  return 0;
}

TEST(Process, ArgumentsArriveWholeAndExitCodeComesBack) {
  kxp::ProcessHandle p = kxtest::StartChild("process_echo", {"42", "two words", "quote\"d \\\\", ""});
  ASSERT_NE(p, nullptr);
  int code = -1;
  ASSERT_TRUE(kxp::WaitProcess(p, 20000, &code));
  EXPECT_EQ(code, 42);
  // An ended process can be asked again.
  code = -1;
  EXPECT_TRUE(kxp::WaitProcess(p, 0, &code));
  EXPECT_EQ(code, 42);
  kxp::CloseProcess(p);
}

TEST(Process, WaitTimesOutAndKillEndsIt) {
  kxp::ProcessHandle p = kxtest::StartChild("process_sleep", {});
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(kxp::WaitProcess(p, 0, nullptr));
  EXPECT_FALSE(kxp::WaitProcess(p, 50, nullptr));
  ASSERT_TRUE(kxp::KillProcess(p));
  int code = -1;
  ASSERT_TRUE(kxp::WaitProcess(p, 20000, &code));
  // 137 is 128 + 9, the shell's usual code for a process ended by SIGKILL.
  EXPECT_EQ(code, 137);
  kxp::CloseProcess(p);
}

TEST(Process, MissingProgramFailsToStart) {
  EXPECT_EQ(kxp::StartProcess("Z:\\tmp\\no-such-folder-kx\\none.exe", {}), nullptr);
  EXPECT_EQ(kxp::StartProcess("", {}), nullptr);
}

TEST(Process, IdsAreThoseOfTheCaller) {
  EXPECT_NE(kxp::CurrentProcessId(), 0u);
  EXPECT_NE(kxp::CurrentThreadId(), 0u);
}
