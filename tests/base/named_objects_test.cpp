/*
 * Checks which name kx::CreateNamedMutex and kx::CreateNamedEvent hand to the system, and what
 * handle, rewritten name and error code come back. The mutex function rewrites the caller's
 * string, so its table compares that string with an expected pattern filled with the same unique
 * part. The event function takes a const char*, so the name it used is found out by opening the
 * object again. Such an open must happen while the first handle is still held, because a named
 * object ends with its last handle.
 */
#include "base/named_objects.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_names.h"
#include "support/child_process.h"

namespace {

// With valid false the table still fixes the resulting text but makes no demand on the handle:
// {"GLOBAL\\%s", true} expects the name back unchanged.
struct MutexNameCase {
  const char* given;  // %s: a unique part
  bool global;
  const char* used;
  bool valid;  // a name the system takes
};

class CreateNamedMutexNames : public ::testing::TestWithParam<MutexNameCase> {};

// The pattern is used as the format itself, so it needs exactly one %s and no other conversion. A
// result over 299 characters would be cut without notice.
std::string Fill(const char* pattern, const std::string& unique) {
  char text[300];
  std::snprintf(text, sizeof text, pattern, unique.c_str());
  return text;
}

}  // namespace

TEST_P(CreateNamedMutexNames, GlobalPrefixIsInsertedOnlyWhenMissing) {
  const MutexNameCase& c = GetParam();
  std::string unique = kxtest::UniqueObjectName("m");
  std::string name = Fill(c.given, unique);
  uint32_t error = 0;
  kxp::Handle h = kx::CreateNamedMutex(nullptr, false, &name, c.global, &error);
  EXPECT_EQ(name, Fill(c.used, unique));
  if (c.valid) {
    ASSERT_NE(h, nullptr);
    // Finding a mutex under the rewritten text shows that the string reported to the caller is the
    // name really used.
    kxp::Handle again = kxp::OpenMutexObject(name.c_str(), nullptr);
    EXPECT_NE(again, nullptr);
    if (again) kxp::CloseObject(again);
  }
  if (h) kxp::CloseObject(h);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CreateNamedMutexNames,
    ::testing::Values(MutexNameCase{"%s", false, "%s", true}, MutexNameCase{"%s", true, "Global\\%s", true},
                      MutexNameCase{"Global\\%s", true, "Global\\%s", true},
                      MutexNameCase{"Global\\%s", false, "Global\\%s", true},
                      MutexNameCase{"GLOBAL\\%s", true, "GLOBAL\\%s", false},
                      MutexNameCase{"gLoBaL\\%s", true, "gLoBaL\\%s", false},
                      MutexNameCase{"KX-global\\%s", true, "KX-global\\%s", false}),
    [](const ::testing::TestParamInfo<MutexNameCase>& info) {
      // The pattern "%s" occurs with both values of global, so the suffix is needed to keep the
      // test names distinct, as GoogleTest demands.
      return kxtest::PatternName(info.param.given) + (info.param.global ? "_AsGlobal" : "_AsGiven");
    });

TEST(CreateNamedMutex, EmptyNameMakesAnUnnamedMutex) {
  std::string name;
  // The global flag is set, yet the string must stay empty: a prefix alone would turn an unnamed
  // mutex into a named one.
  kxp::Handle h = kx::CreateNamedMutex(nullptr, true, &name, true, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(name.empty());
  EXPECT_TRUE(kxp::ReleaseMutexObject(h));  // owned as asked
  kxp::CloseObject(h);
  kxp::Handle none = kx::CreateNamedMutex(nullptr, false, nullptr, false, nullptr);
  EXPECT_NE(none, nullptr);
  if (none) kxp::CloseObject(none);
}

TEST(CreateNamedMutex, ErrorOutGetsTheSystemCode) {
  // A backslash in an object name separates namespace folders, so a folder that does not exist
  // gives the path error.
  std::string name = "no\\such\\folder";
  uint32_t error = 0;
  EXPECT_EQ(kx::CreateNamedMutex(nullptr, false, &name, false, &error), nullptr);
  EXPECT_EQ(error, kxp::kErrorPathNotFound);
  EXPECT_EQ(kx::CreateNamedMutex(nullptr, false, &name, false, nullptr), nullptr);
}

TEST(CreateNamedEvent, GlobalPrefixIsAddedUnlessTheExactPrefixIsThere) {
  std::string unique = kxtest::UniqueObjectName("e");
  kxp::Handle e = kx::CreateNamedEvent(nullptr, true, false, unique.c_str(), true, nullptr);
  ASSERT_NE(e, nullptr);
  kxp::Handle viaGlobal = kxp::OpenEventObject(("Global\\" + unique).c_str(), nullptr);
  ASSERT_NE(viaGlobal, nullptr);
  kxp::Handle plain = kxp::OpenEventObject(unique.c_str(), nullptr);
  EXPECT_EQ(plain, nullptr);  // it is the machine-wide one only
  // Already prefixed: the same object, not "Global\Global\...".
  kxp::Handle same = kx::CreateNamedEvent(nullptr, false, false, ("Global\\" + unique).c_str(), true, nullptr);
  ASSERT_NE(same, nullptr);
  // Setting the event through one handle and seeing it through the other proves that both are one
  // object. The first wait would use up the signal of an auto-reset event, so the second shows
  // that the false passed for same had no effect.
  kxp::SetEventObject(same);
  EXPECT_EQ(kxp::WaitOne(e, 0), kxp::WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(e, 0), kxp::WaitStatus::kSignaled);  // opened: still manual-reset
  kxp::CloseObject(same);
  kxp::CloseObject(viaGlobal);
  kxp::CloseObject(e);
}

TEST(CreateNamedEvent, LowerCasePrefixIsNotThePrefix) {
  // "global\" is prefixed again, and "Global\global\..." is no valid name.
  std::string name = "global\\" + kxtest::UniqueObjectName("e");
  uint32_t error = 0;
  EXPECT_EQ(kx::CreateNamedEvent(nullptr, true, false, name.c_str(), true, &error), nullptr);
  EXPECT_EQ(error, kxp::kErrorPathNotFound);
}

TEST(CreateNamedEvent, LocalNameAndUnnamedEvent) {
  std::string unique = kxtest::UniqueObjectName("e");
  kxp::Handle e = kx::CreateNamedEvent(nullptr, false, true, unique.c_str(), false, nullptr);
  ASSERT_NE(e, nullptr);
  kxp::Handle opened = kxp::OpenEventObject(unique.c_str(), nullptr);
  ASSERT_NE(opened, nullptr);
  // The order matters: this wait consumes the single signal of the auto-reset event, so the next
  // wait, through the other handle, times out.
  EXPECT_EQ(kxp::WaitOne(opened, 0), kxp::WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(e, 0), kxp::WaitStatus::kTimeout);  // auto-reset, as made
  kxp::CloseObject(opened);
  kxp::CloseObject(e);

  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    kxp::Handle u = kx::CreateNamedEvent(nullptr, true, true, none, true, nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(kxp::WaitOne(u, 0), kxp::WaitStatus::kSignaled);
    EXPECT_EQ(kxp::WaitOne(u, 0), kxp::WaitStatus::kSignaled);
    kxp::CloseObject(u);
  }
}
