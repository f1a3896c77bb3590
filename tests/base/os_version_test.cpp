/*
 * Checks how a version record and an architecture number become one version code. OSVersionCodeFor
 * gets the record as an argument, so the table can cover systems other than the one running, with
 * 0 for combinations that have no code. The last test goes through the real query instead and
 * checks its result against codes from the table.
 */
#include "base/os_version.h"

#include <gtest/gtest.h>

#include "support/case_names.h"

namespace {

// The version number alone does not decide the code: 6.1 gives 15 with product type 3, but 16 or
// 17 with type 1, depending on architecture 1 or 2.
struct VersionCase {
  uint32_t platformId, major, minor;
  uint8_t productType;
  uint16_t suiteMask;
  bool secondRelease;
  int architecture;
  int code;
};

class OSVersionCodes : public ::testing::TestWithParam<VersionCase> {};

}  // namespace

TEST_P(OSVersionCodes, MatchTheTable) {
  const VersionCase& c = GetParam();
  kxp::OsVersion v;
  v.platformId = c.platformId;
  v.major = c.major;
  v.minor = c.minor;
  v.productType = c.productType;
  v.suiteMask = c.suiteMask;
  v.serverSecondRelease = c.secondRelease;
  EXPECT_EQ(kx::OSVersionCodeFor(true, v, c.architecture), c.code);
}

constexpr uint8_t W = 1, S = 3;

// The four 5.2 rows with 8, 10, 11 and 12 differ by product type, suite mask and release flag.
// Rows above 10.0 share 24, while gaps such as 5.3, 6.4 and 7.0 give 0.
INSTANTIATE_TEST_SUITE_P(
    Table, OSVersionCodes,
    ::testing::Values(VersionCase{1, 4, 10, 0, 0, false, 1, 1}, VersionCase{0, 3, 1, 0, 0, false, 1, 0},
                      VersionCase{2, 3, 51, W, 0, false, 1, 2}, VersionCase{2, 4, 0, W, 0, false, 1, 6},
                      VersionCase{2, 5, 0, W, 0, false, 1, 7}, VersionCase{2, 5, 2, S, 0x8000, false, 1, 8},
                      VersionCase{2, 5, 1, W, 0, false, 1, 9}, VersionCase{2, 5, 2, W, 0, false, 2, 10},
                      VersionCase{2, 5, 2, S, 0, false, 1, 11}, VersionCase{2, 5, 2, S, 0, true, 1, 12},
                      VersionCase{2, 6, 0, W, 0, false, 1, 13}, VersionCase{2, 6, 0, S, 0, false, 2, 14},
                      VersionCase{2, 6, 1, S, 0, false, 2, 15}, VersionCase{2, 6, 1, W, 0, false, 1, 16},
                      VersionCase{2, 6, 1, W, 0, false, 2, 17}, VersionCase{2, 6, 2, S, 0, false, 2, 18},
                      VersionCase{2, 6, 3, W, 0, false, 1, 19}, VersionCase{2, 6, 2, W, 0, false, 2, 20},
                      VersionCase{2, 10, 0, W, 0, false, 1, 21}, VersionCase{2, 10, 0, W, 0, false, 2, 22},
                      VersionCase{2, 10, 0, S, 0, false, 2, 23}, VersionCase{2, 10, 1, W, 0, false, 2, 24},
                      VersionCase{2, 11, 0, S, 0, false, 2, 24}, VersionCase{2, 6, 4, W, 0, false, 2, 0},
                      VersionCase{2, 5, 3, W, 0, false, 2, 0}, VersionCase{2, 7, 0, W, 0, false, 2, 0}),
    [](const ::testing::TestParamInfo<VersionCase>& info) {
      const VersionCase& c = info.param;
      std::string name = "Platform" + std::to_string(c.platformId) + "_" + std::to_string(c.major) + "_" +
                         std::to_string(c.minor);
      // Zero fields are left out of the name. The suite and R2 parts are what separates the three
      // 5.2 server rows of architecture 1.
      if (c.productType) name += c.productType == W ? "_Workstation" : "_Server";
      if (c.suiteMask) name += "_Suite" + std::to_string(c.suiteMask);
      if (c.secondRelease) name += "_R2";
      return name + "_Arch" + std::to_string(c.architecture);
    });

// The same record with a successful query is the table's row for 22, so the 0 comes from the
// failure flag alone.
TEST(OSVersion, FailedQueryIsZero) {
  kxp::OsVersion v;
  v.platformId = 2;
  v.major = 10;
  v.productType = 1;
  EXPECT_EQ(kx::OSVersionCodeFor(false, v, 2), 0);
}

// Both builds run where stack reservations work.
TEST(OSVersion, RunningSystemReservesStacks) {
  // 9 is the table's code for 5.1, so an unknown system, which gives 0, fails here too.
  EXPECT_GE(kx::GetOSVersionCode(), 9);
  EXPECT_EQ(kx::GetOSVersionCode(), kx::GetOSVersionCode());
#if defined(__x86_64__) && !defined(_WIN32)
  EXPECT_EQ(kx::GetNativeArchitecture(), 2);
  EXPECT_EQ(kx::GetOSVersionCode(), 22);
#endif
}
