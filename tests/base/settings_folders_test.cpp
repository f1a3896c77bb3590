/*
 * Checks how the settings folders are worked out: the suite folder under the common data folder,
 * the folder part of a program path, and the application settings folder. That last one comes from
 * walking up from the program's folder to the nearest KesAppSetting.ini with a PathName value and
 * appending the value to the base folder. The search tests pass a temporary tree as arguments,
 * while the last tests use the folders held for the whole process and put them back.
 */
#include "base/settings_folders.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "support/temp_dir.h"

namespace {

bool IsFolder(const std::string& path) {
  // The failure value must be ruled out before the bit test; a value with all bits set, as Windows
  // returns, would look like a folder.
  uint32_t attributes = kxp::GetAttributes(path, nullptr);
  return attributes != kxp::kInvalidAttributes && (attributes & kxp::kAttrDirectory);
}

// dir_ is declared first because the other members are made from it in their initializers. The
// folder strings end in a backslash, so file names can be appended directly.
class AppSettingsSearchTest : public testing::Test {
 protected:
  // program: <tmp>\top\suite\bin\ ; base: <tmp>\data\Kestrelon\ .
  AppSettingsSearchTest()
      : top_(dir_.MakeFolder("top")),
        suite_(dir_.MakeFolder("top\\suite")),
        program_(dir_.MakeFolder("top\\suite\\bin")),
        base_(dir_.MakeFolder("data\\Kestrelon")) {}

  // A failed ASSERT leaves this helper and not the test that called it.
  void Setting(const std::string& folder, const char* pathName) {
    ASSERT_TRUE(kxp::ProfileWriteString("Setting", "PathName", pathName, (folder + "KesAppSetting.ini").c_str()));
  }

  kxtest::TempDir dir_;
  std::string top_, suite_, program_, base_;
};

TEST_F(AppSettingsSearchTest, WithoutAnySettingFileTheBaseFolderIsUsed) {
  EXPECT_EQ(kx::FindAppSettingsFolder(program_, base_), base_);
}

TEST_F(AppSettingsSearchTest, ParentFolderNamesASubFolderOfTheBase) {
  Setting(suite_, "Station");
  EXPECT_EQ(kx::FindAppSettingsFolder(program_, base_), base_ + "Station\\");
}

TEST_F(AppSettingsSearchTest, NearestFileWithAValueWins) {
  Setting(top_, "Far");
  Setting(suite_, "Near");
  EXPECT_EQ(kx::FindAppSettingsFolder(program_, base_), base_ + "Near\\");
  // An empty value, or a file without the key, does not stop the search.
  Setting(program_, "");
  ASSERT_TRUE(kxp::ProfileWriteString("Other", "PathName", "Wrong", (suite_ + "KesAppSetting.ini").c_str()));
  EXPECT_EQ(kx::FindAppSettingsFolder(program_, base_), base_ + "Near\\");
  // A null value deletes the key. The suite file then holds just the "Other" section, so the
  // search passes both the program and suite folders and reaches "Far" in top.
  ASSERT_TRUE(kxp::ProfileWriteString("Setting", "PathName", nullptr, (suite_ + "KesAppSetting.ini").c_str()));
  EXPECT_EQ(kx::FindAppSettingsFolder(program_, base_), base_ + "Far\\");
}

TEST_F(AppSettingsSearchTest, StartFolderMayLackOrRepeatItsBackslash) {
  Setting(program_, "Here");
  std::string bare = program_.substr(0, program_.size() - 1);
  EXPECT_EQ(kx::FindAppSettingsFolder(bare, base_), base_ + "Here\\");
  // program_ already ends in a backslash, so the start folder ends in three here.
  EXPECT_EQ(kx::FindAppSettingsFolder(program_ + "\\\\", base_), base_ + "Here\\");
  EXPECT_EQ(kx::FindAppSettingsFolder("", base_), base_);
}

TEST_F(AppSettingsSearchTest, ValueIsReadUpTo260Characters) {
  std::string name(300, 'n');
  // Of the 300 characters the first 260 are used, and the closing backslash is added after the
  // cut.
  Setting(program_, name.c_str());
  EXPECT_EQ(kx::FindAppSettingsFolder(program_, base_), base_ + name.substr(0, 260) + "\\");
}

TEST(SuiteFolderTest, KestrelonIsAppendedWithOneBackslash) {
  EXPECT_EQ(kx::SuiteFolderUnder("C:\\ProgramData"), "C:\\ProgramData\\Kestrelon\\");
  EXPECT_EQ(kx::SuiteFolderUnder("D:\\"), "D:\\Kestrelon\\");
}

TEST(SuiteFolderTest, CommonSuiteFolderIsCreated) {
  kxtest::TempDir dir;
  std::string previous = kxp::GetEnv("KXDBMAN_COMMON_APPDATA");
  kxp::SetEnv("KXDBMAN_COMMON_APPDATA", dir.Path("common"));  // posix only; Windows has its own
  // Both folders must be read before the variable is restored, or they would be taken from
  // different roots.
  std::string common = kxp::CommonAppDataFolder();
  std::string folder = kx::SuiteDataFolder(false);
  kxp::SetEnv("KXDBMAN_COMMON_APPDATA", previous);
  EXPECT_EQ(folder, kx::SuiteFolderUnder(common));
  EXPECT_TRUE(IsFolder(folder)) << folder;
}

TEST(FolderOfFileTest, KeepsTheFolderWithItsBackslash) {
  EXPECT_EQ(kx::FolderOfFile("C:\\Suite\\Bin\\Player.exe"), "C:\\Suite\\Bin\\");
  EXPECT_EQ(kx::FolderOfFile("C:\\Player.exe"), "C:\\");
  EXPECT_EQ(kx::FolderOfFile("Player.exe"), "");
}

TEST(SettingsFoldersTest, ComputedFromTheRunningProgram) {
  kx::SettingsFolderSet set = kx::ComputeSettingsFolders();
  EXPECT_EQ(set.windows, kxp::WindowsFolder());
  EXPECT_EQ(set.module, kx::FolderOfFile(kxp::MainProgramPath()));
  EXPECT_EQ(set.settingsBase, kx::SuiteFolderUnder(kxp::CommonAppDataFolder()));
  // The search starts from the module folder and falls back on the settings base, so the two
  // fields checked above are its input.
  EXPECT_EQ(set.appSettings, kx::FindAppSettingsFolder(set.module, set.settingsBase));
  for (const std::string* folder : {&set.windows, &set.module, &set.settingsBase, &set.appSettings}) {
    // Calling back() on an empty string is undefined, so this check has to end the test.
    ASSERT_FALSE(folder->empty());
    EXPECT_EQ(folder->back(), '\\') << *folder;
  }
  EXPECT_TRUE(IsFolder(set.settingsBase));
}

TEST(SettingsFoldersTest, StartUpSetsTheModuleFolder) {
  kx::SettingsFolderSet saved = kx::SettingsFolders();
  kx::SetModuleFolder("D:\\Suite\\Lib");
  EXPECT_EQ(kx::ModuleFolder(), "D:\\Suite\\Lib\\");
  kx::SetModuleFolder("D:\\Suite\\Lib2\\");
  EXPECT_EQ(kx::ModuleFolder(), "D:\\Suite\\Lib2\\");
  // The other folders stay as found at load.
  EXPECT_EQ(kx::WindowsFolder(), saved.windows);
  EXPECT_EQ(kx::AppSettingsFolder(), saved.appSettings);
  // The folders belong to the whole process; without this, later tests would see the made-up
  // module folder.
  kx::SetSettingsFolders(saved);
  EXPECT_EQ(kx::ModuleFolder(), saved.module);
}

}  // namespace
