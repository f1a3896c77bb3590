/*
 * Checks where KX_PrivateProfileMan places an ini file for each folder mode and that its read and
 * write calls reach that file. The fixture points the process-wide settings folders at a temporary
 * tree, and expectations are checked by reading the files directly with the platform functions,
 * past the class under test. The last test is separate: it fills and releases the shared library
 * binding and checks the trace it leaves.
 */
#include "base/private_profile_man.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/settings_folders.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

class ProfileManTest : public testing::Test {
 protected:
  ProfileManTest() : saved_(kx::SettingsFolders()) {
    folders_.windows = dir_.MakeFolder("windows");
    folders_.module = dir_.MakeFolder("module");
    folders_.settingsBase = dir_.MakeFolder("base");
    folders_.appSettings = dir_.MakeFolder("base\\app");
    kx::SetSettingsFolders(folders_);
  }
  // This body runs before the members are destroyed, so the former folders are back in place
  // before the temporary tree goes away.
  ~ProfileManTest() override { kx::SetSettingsFolders(saved_); }

  // A missing key and an empty value both read as "", and a value longer than 63 characters is
  // cut.
  std::string Read(const std::string& path, const char* section, const char* key) {
    char buffer[64] = {};
    kxp::ProfileGetString(section, key, "", buffer, sizeof buffer, path.c_str());
    return buffer;
  }

  kxtest::TempDir dir_;
  kx::SettingsFolderSet saved_;
  kx::SettingsFolderSet folders_;
};

TEST_F(ProfileManTest, FolderModesPlaceBareNames) {
  // moduleFirst matters in mode 1, where it swaps the windows folder for the module folder; {2, 1}
  // still gives windows. Modes outside 1 to 5 give no folder, so the name comes back bare.
  const struct {
    int32_t mode;
    uint32_t moduleFirst;
    std::string folder;
  } cases[] = {
      {1, 0, folders_.windows},      {1, 1, folders_.module},       {2, 0, folders_.windows},
      {2, 1, folders_.windows},      {3, 0, folders_.module},       {4, 0, folders_.settingsBase},
      {5, 0, folders_.appSettings},  {0, 0, std::string()},         {6, 0, std::string()},
      {-1, 0, std::string()},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " moduleFirst " << c.moduleFirst);
    KX_PrivateProfileMan man(c.mode);
    man.moduleFirst = c.moduleFirst;
    // Several cases share a folder, so each gets a file of its own; otherwise a value written by
    // an earlier case could satisfy a later read.
    std::string name = "mode" + std::to_string(++n) + ".ini";
    EXPECT_EQ(man.ResolvePath(name.c_str()), c.folder + name);
    // Without a folder a write would land outside the temporary tree, so those cases stop at the
    // path.
    if (c.folder.empty()) continue;
    ASSERT_TRUE(man.WriteString("S", "K", "v", name.c_str()));
    EXPECT_EQ(Read(c.folder + name, "S", "K"), "v");
    char buffer[8] = {};
    EXPECT_EQ(man.GetString("S", "K", "", buffer, sizeof buffer, name.c_str()), 1u);
    EXPECT_STREQ(buffer, "v");
  }
}

// Mode 0 hands the name to the ini functions as it is: a full path works, and
// a bare name lands where the system puts bare names (the Windows directory;
// posix: pointed at a temp folder for this test).
TEST_F(ProfileManTest, ModeZeroUsesTheNameUnchanged) {
  KX_PrivateProfileMan man;
  EXPECT_EQ(man.folderMode, 0);
  std::string full = dir_.Path("full.ini");
  ASSERT_TRUE(man.WriteInt("S", "K", 7, full.c_str()));
  EXPECT_EQ(Read(full, "S", "K"), "7");

  std::string previous = kxp::GetEnv("KXDBMAN_WINDIR");
  kxp::SetEnv("KXDBMAN_WINDIR", dir_.MakeFolder("system"));
  char name[64];
  // The process id keeps runs at the same time from sharing a file if the folder is the real
  // Windows directory.
  std::snprintf(name, sizeof name, "kxtest-mode0-%u.ini", kxp::CurrentProcessId());
  bool written = man.WriteString("S", "K", "bare", name);
  // The folder must be asked for while the variable still points at the temporary one. Results are
  // stored and checked last, after the file is deleted and the variable restored.
  std::string where = kxp::WindowsFolder() + name;
  std::string read = Read(where, "S", "K");
  kxp::PlainDelete(where, nullptr);
  kxp::SetEnv("KXDBMAN_WINDIR", previous);
  EXPECT_TRUE(written);
  EXPECT_EQ(read, "bare");
}

TEST_F(ProfileManTest, GetStringFallsBackToTheDefault) {
  KX_PrivateProfileMan man(2);
  ASSERT_TRUE(man.WriteString("S", "empty", "", "d.ini"));
  ASSERT_TRUE(man.WriteString("S", "set", "value", "d.ini"));
  const struct {
    const char* key;
    const char* def;
    uint32_t size;
    uint32_t result;
    const char* text;
  } cases[] = {
      {"missing", "abc", 16, 3, "abc"},
      {"empty", "abc", 16, 3, "abc"},  // an empty value reads as the default too
      {"set", "abc", 16, 5, "value"},
      {"missing", "abc", 3, 2, "ab"},  // bounded by the buffer
      {"missing", "abc", 1, 0, ""},
      {"missing", nullptr, 16, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " size " << c.size);
    char buffer[20];
    // The filler makes overruns visible. With size 3, "abc" is stored as "ab" and a terminator,
    // the result is 2, and buffer[3] must still be 'x'. The buffer is longer than the largest
    // size, so that byte exists.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(man.GetString("S", c.key, c.def, buffer, c.size, "d.ini"), c.result);
    EXPECT_EQ(std::string(buffer, c.result + 1), std::string(c.text) + '\0');
    EXPECT_EQ(buffer[c.size], 'x');
  }
  // Even with a default at hand, a null buffer gives length 0.
  EXPECT_EQ(man.GetString("S", "missing", "abc", nullptr, 16, "d.ini"), 0u);
}

TEST_F(ProfileManTest, EveryOperationReachesTheResolvedFile) {
  KX_PrivateProfileMan man(4);
  const char* file = "all.ini";
  std::string full = folders_.settingsBase + file;

  ASSERT_TRUE(man.WriteInt("Nums", "neg", -42, file));
  EXPECT_EQ(Read(full, "Nums", "neg"), "-42");
  EXPECT_EQ(static_cast<int32_t>(man.GetInt("Nums", "neg", 0, file)), -42);
  EXPECT_EQ(man.GetInt("Nums", "missing", 11, file), 11u);

  const unsigned char data[3] = {0x10, 0x20, 0xF0};
  ASSERT_TRUE(man.WriteStruct("Bin", "blob", data, sizeof data, file));
  // The last two digits are a checksum, the low byte of the sum: 0x10 + 0x20 + 0xF0 = 0x120, so
  // 20.
  EXPECT_EQ(Read(full, "Bin", "blob"), "1020F020");
  unsigned char back[3] = {};
  EXPECT_TRUE(man.GetStruct("Bin", "blob", back, sizeof back, file));
  EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);
  // The stored blob holds three bytes, and a read with another size is refused.
  EXPECT_FALSE(man.GetStruct("Bin", "blob", back, 2, file));

  // The literal's own terminator follows the last \0 and so supplies the double null that ends the
  // list. The 8 below counts both lines with their nulls but not that final one.
  ASSERT_TRUE(man.WriteSection("List", "a=1\0b=2\0", file));
  char lines[32] = {};
  EXPECT_EQ(man.GetSection("List", lines, sizeof lines, file), 8u);
  EXPECT_EQ(std::string(lines, 9), std::string("a=1\0b=2\0", 9));

  char names[32] = {};
  // "Nums", "Bin" and "List" with one null each make 5 + 4 + 5 = 14, in the order the sections
  // were written.
  EXPECT_EQ(man.GetSectionNames(names, sizeof names, file), 14u);
  EXPECT_EQ(std::string(names, 15), std::string("Nums\0Bin\0List\0", 15));
}

TEST_F(ProfileManTest, SetFolderModeAnswersThePreviousMode) {
  KX_PrivateProfileMan man(3);
  EXPECT_EQ(man.SetFolderMode(2), 3);
  EXPECT_EQ(man.folderMode, 2);
  int32_t previous = man.SetFolderMode(5);
  EXPECT_EQ(previous, 2);
  EXPECT_EQ(man.ResolvePath("x.ini"), folders_.appSettings + "x.ini");
  man.SetFolderMode(previous);
  EXPECT_EQ(man.ResolvePath("x.ini"), folders_.windows + "x.ini");
}

TEST_F(ProfileManTest, ConstructionAndClear) {
  KX_PrivateProfileMan man(1, "ignored");
  EXPECT_EQ(man.state, 0u);
  EXPECT_EQ(man.moduleFirst, 0u);
  EXPECT_EQ(man.folderMode, 1);
  EXPECT_EQ(man.manager, nullptr);
  EXPECT_TRUE(man.name.empty());
  man.SetName("still ignored");
  EXPECT_TRUE(man.name.empty());
  man.state = 9;
  man.Clear();
  EXPECT_EQ(man.state, 0u);
  // The callback slot does nothing, whoever calls it.
  CKxProfileCallback* callback = &man;
  callback->OnProfileEvent(1, 2, 3, 4);
  // Neither Clear nor the callback has touched the folder mode, which is still 1.
  EXPECT_EQ(man.ResolvePath("x.ini"), folders_.windows + "x.ini");
}

TEST(ProfileManagerLibraryTest, ReleaseClearsTheBindingAndTraces) {
  kx::ProfileManagerBinding& binding = kx::ProfileManagerLibrary();
  static int marker;
  // The entries are made non-null first, so that the release has something to clear. The address
  // serves as a mark and is not called.
  for (void*& entry : binding.entries) entry = &marker;
  kxtest::TraceCapture capture;
  EXPECT_TRUE(kx::ReleaseLibraryBinding("KxProFileMan.dll"));
  for (void* entry : binding.entries) EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(binding.library, nullptr);
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0], "$$$ [ 235-LoadLibrary ] KxProFileMan.dll - Disable !\n");

  // The earlier trace line is dropped so that the count of 1 covers just these three calls: a
  // repeated release still succeeds and traces, while an unknown or null name does neither.
  capture.Clear();
  EXPECT_TRUE(kx::ReleaseLibraryBinding("kxprofileman.DLL"));  // names compare as file names
  EXPECT_FALSE(kx::ReleaseLibraryBinding("Other.dll"));
  EXPECT_FALSE(kx::ReleaseLibraryBinding(nullptr));
  EXPECT_EQ(capture.Count("Disable !"), 1);
}

}  // namespace
