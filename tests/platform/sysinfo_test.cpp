/*
 * Checks the reported system version and processor architecture: off Windows the version must be
 * exactly 10.0, while on Windows a major number of 5 or more passes, since the host decides it.
 */
#include "platform/sysinfo.h"

#include <gtest/gtest.h>

TEST(SysInfo, VersionIsAnNtVersion) {
  kxp::OsVersion v;
  ASSERT_TRUE(kxp::QueryOsVersion(&v));
  EXPECT_EQ(v.platformId, 2u);
  EXPECT_GE(v.major, 5u);
#ifndef _WIN32
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_EQ(v.productType, 1u);
#endif
}

TEST(SysInfo, ArchitectureIsTheMachinesOwn) {
  kxp::ProcessorArchitecture a = kxp::NativeProcessorArchitecture();
#if defined(__x86_64__)
  EXPECT_EQ(a, kxp::ProcessorArchitecture::kX64);
#else
  // A 32-bit program runs on a 32-bit or a 64-bit x86 system.
  EXPECT_TRUE(a == kxp::ProcessorArchitecture::kX86 || a == kxp::ProcessorArchitecture::kX64);
#endif
}
