// Names of another case: the posix backend remembers which entry a folder
// listing chose, and must never answer with an entry the folder no longer
// holds, nor miss one it gained.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/path.h"
#include "support/temp_dir.h"

namespace {

// Entries last changed long ago, so that what a listing finds is kept.
void Settle(const std::string& native) {
  struct timespec times[2] = {{1577836800, 0}, {1577836800, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, native.c_str(), times, 0));
}

void Touch(const std::string& native) {
  int fd = ::open(native.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
}

std::string Native(const std::string& windowsPath) {
  std::string native;
  EXPECT_TRUE(kxp::ToNativePath(windowsPath, &native));
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

struct CaseChange {
  const char* name;
  const char* before;  // the entry first found for "CAM1.DB"
  // Changes the folder (native path); answers the entry now expected.
  std::function<std::string(const std::string& folder)> change;
};

class PathCaseTest : public ::testing::TestWithParam<CaseChange> {};

TEST_P(PathCaseTest, RememberedEntryFollowsTheFolder) {
  kxtest::TempDir dir;
  const std::string folder = Native(dir.MakeFolder("Rec"));
  if (GetParam().before[0]) Touch(folder + "/" + GetParam().before);
  Settle(folder);
  const std::string asked = dir.Path("REC\\CAM1.DB");
  const std::string first = Native(asked);
  EXPECT_EQ(folder + "/" + (GetParam().before[0] ? GetParam().before : "CAM1.DB"), first);
  EXPECT_EQ(first, Native(asked));  // answered again, folder unchanged

  const std::string now = GetParam().change(folder);
  EXPECT_EQ(folder + "/" + now, Native(asked));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PathCaseTest,
    ::testing::Values(CaseChange{"renamed", "Cam1.db",
                                 [](const std::string& f) {
                                   EXPECT_EQ(0, std::rename((f + "/Cam1.db").c_str(), (f + "/cAM1.db").c_str()));
                                   return std::string("cAM1.db");
                                 }},
                      CaseChange{"removed", "Cam1.db",
                                 [](const std::string& f) {
                                   EXPECT_EQ(0, ::unlink((f + "/Cam1.db").c_str()));
                                   return std::string("CAM1.DB");
                                 }},
                      CaseChange{"created", "",
                                 [](const std::string& f) {
                                   Touch(f + "/cam1.Db");
                                   return std::string("cam1.Db");
                                 }},
                      // The folder replaced by another of the same times.
                      CaseChange{"folder replaced", "Cam1.db",
                                 [](const std::string& f) {
                                   const std::string other = f + ".new";
                                   EXPECT_EQ(0, ::mkdir(other.c_str(), 0755));
                                   Touch(other + "/cAm1.DB");
                                   Settle(other);
                                   EXPECT_EQ(0, ::unlink((f + "/Cam1.db").c_str()));
                                   EXPECT_EQ(0, ::rmdir(f.c_str()));
                                   EXPECT_EQ(0, std::rename(other.c_str(), f.c_str()));
                                   Settle(f);
                                   return std::string("cAm1.DB");
                                 }}),
    [](const ::testing::TestParamInfo<CaseChange>& info) {
      std::string n = info.param.name;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

}  // namespace
#endif
