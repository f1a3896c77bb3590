/*
 * Checks the temporary folder helper together with the file helpers used on it: a folder and its
 * contents exist while the object lives and are gone once its scope ends.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include "platform/fs.h"

namespace {

TEST(TempDirTest, GivesAFreshFolderAndRemovesItWithItsContents) {
  std::string folder;
  {
    kxtest::TempDir dir;
    folder = dir.path();
    ASSERT_EQ(folder.substr(0, 7), "Z:\\tmp\\");
    ASSERT_EQ(folder.back(), '\\');
    EXPECT_TRUE(kxtest::FileExists(folder));
    std::string sub = dir.MakeFolder("a\\b");
    EXPECT_EQ(sub, folder + "a\\b\\");
    ASSERT_TRUE(kxtest::WriteFile(sub + "x.bin", std::string("\0\1\2", 3)));
    EXPECT_EQ(kxtest::ReadFile(sub + "x.bin"), std::string("\0\1\2", 3));
    ASSERT_TRUE(kxtest::WriteFile(dir.Path("ro.txt"), "keep"));
    // Removal at the end of the scope has to cope with a read-only file too.
    ASSERT_TRUE(kxp::SetAttributes(dir.Path("ro.txt"), kxp::kAttrReadOnly, nullptr));
    kxtest::TempDir other;
    EXPECT_NE(other.path(), folder);
  }
  EXPECT_FALSE(kxtest::FileExists(folder));
}

TEST(TempDirTest, ReadOfAMissingFileFails) {
  kxtest::TempDir dir;
  // Filled beforehand, so that a failed read is seen to clear it.
  std::string bytes = "stale";
  EXPECT_FALSE(kxtest::ReadFile(dir.Path("none"), &bytes));
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
