/*
 * Checks the folder and program paths that the platform layer reports: that they exist, how they
 * end and how they relate to one another. Existence is judged through the same layer's attribute
 * call, and paths are compared in lower case so that spelling alone fails nothing. The last test
 * points an environment variable at a folder of its own and checks that writing and reading a
 * setting meet in that folder.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "support/child_mode.h"
#include "support/temp_dir.h"

namespace {

bool IsFolder(const std::string& path) {
  uint32_t attributes = kxp::GetAttributes(path, nullptr);
  return attributes != kxp::kInvalidAttributes && (attributes & kxp::kAttrDirectory);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// With no separator, npos + 1 wraps to 0 and the whole string comes back.
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

TEST(FoldersTest, SpecialFoldersExistAndEndAsDocumented) {
  std::string windows = kxp::WindowsFolder();
  std::string temp = kxp::TempFolder();
  ASSERT_FALSE(windows.empty());
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(windows.back(), '\\');
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_TRUE(IsFolder(windows)) << windows;
  EXPECT_TRUE(IsFolder(temp)) << temp;
  for (const std::string& data : {kxp::CommonAppDataFolder(), kxp::UserAppDataFolder()}) {
    // More than three characters rules out a bare drive root such as C:\, which would end in a
    // backslash.
    ASSERT_GT(data.size(), 3u) << data;
    EXPECT_NE(data.back(), '\\') << data;
    EXPECT_TRUE(IsFolder(data)) << data;
  }
  EXPECT_NE(Lower(kxp::CommonAppDataFolder()), Lower(kxp::UserAppDataFolder()));
}

TEST(FoldersTest, ProgramAndModuleAreThisTestProgram) {
  std::string program = kxp::MainProgramPath();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(Lower(BaseName(program)), Lower(BaseName(kxtest::SelfPath())));
  EXPECT_NE(kxp::GetAttributes(program, nullptr), kxp::kInvalidAttributes);
  // The library code is linked into the test program itself.
  EXPECT_EQ(Lower(kxp::LibraryPath()), Lower(program));
}

// A folder variable may hold a host path (posix; Windows has its own folder):
// either way a bare ini name lands in the folder the layer reports.
TEST(FoldersTest, WindowsFolderFromAHostPath) {
  kxtest::TempDir dir;
  std::string native;
  ASSERT_TRUE(kxp::ToNativePath(dir.MakeFolder("win"), &native));
  std::string previous = kxp::GetEnv("KXDBMAN_WINDIR");
  kxp::SetEnv("KXDBMAN_WINDIR", native);
  std::string windows = kxp::WindowsFolder();
  bool written = kxp::ProfileWriteString("s", "k", "host", "kxtest-hostpath.ini");
  char value[16] = {};
  // The write used the bare name and this read uses the full path, so both must mean one file. The
  // empty default keeps a failed read from looking like "host".
  kxp::ProfileGetString("s", "k", "", value, sizeof value, (windows + "kxtest-hostpath.ini").c_str());
  kxp::PlainDelete(windows + "kxtest-hostpath.ini", nullptr);
  // Restored before the checks, because a failing ASSERT_GE leaves the test at once.
  kxp::SetEnv("KXDBMAN_WINDIR", previous);
  EXPECT_TRUE(written);
  EXPECT_STREQ(value, "host");
  ASSERT_GE(windows.size(), 3u);
  EXPECT_EQ(windows[1], ':') << windows;  // a Windows path either way
}

}  // namespace
