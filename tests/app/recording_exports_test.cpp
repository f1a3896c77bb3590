// The recording-path and work-entry exports, called through the library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KxDBMan.h"
#include "base/settings_folders.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "support/temp_dir.h"

namespace {

#ifdef _WIN32
const char kLibraryFile[] = "KxDBMan.dll";
#else
const char kLibraryFile[] = "libkxdbman.so";
#endif

// F has to repeat the exported function's exact signature, KXAPI included: the cast is unchecked,
// so a wrong type still compiles and goes wrong only when called. Both tests assert the returned
// pointers before they use them.
template <typename F>
F Find(kxp::Library lib, const char* name) {
  return reinterpret_cast<F>(kxp::FindSymbol(lib, name));
}

// Keys of a group and a camera of this process alone, removed afterwards:
// under wine the library's file is the prefix's own KesMulti.ini.
TEST(RecordingExports, GroupsWorkEntriesAndCamerasThroughTheLibrary) {
  kxtest::TempDir dir;
#ifndef _WIN32
  // Set before the library is loaded and before kxp::WindowsFolder() is asked for the ini path, so
  // both sides start from the same setting.
  ASSERT_TRUE(kxp::SetEnv("KXDBMAN_WINDIR", dir.MakeFolder("windows")));
#endif
  kxp::Library lib = kxp::LoadDynamicLibrary(kx::FolderOfFile(kxp::MainProgramPath()) + kLibraryFile);
  ASSERT_NE(lib, nullptr);
  auto lock = Find<int(KXAPI*)(int)>(lib, "KesRecordingPath_Lock");
  auto unlock = Find<int(KXAPI*)(void)>(lib, "KesRecordingPath_Unlock");
  auto readGroup = Find<int(KXAPI*)(char***, int, int)>(lib, "KesRecordingPath_ReadGroup");
  auto writeGroup = Find<int(KXAPI*)(const char* const*, int, int, int)>(lib, "KesRecordingPath_WriteGroup");
  auto entryReadGroup = Find<int(KXAPI*)(int)>(lib, "KesRecordingWorkEntry_ReadGroup");
  auto entryWriteGroup = Find<void(KXAPI*)(int, int)>(lib, "KesRecordingWorkEntry_WriteGroup");
  auto cameraRead = Find<int(KXAPI*)(int)>(lib, "KesRecordingWorkEntry_CameraRead");
  auto cameraWrite = Find<void(KXAPI*)(int, int)>(lib, "KesRecordingWorkEntry_CameraWrite");
  ASSERT_TRUE(lock && unlock && readGroup && writeGroup && entryReadGroup && entryWriteGroup && cameraRead &&
              cameraWrite);

  // The result lies between 1000 and 100999, far above small group numbers. Process 123456, for
  // example, gives 23456 + 1000 = 24456.
  const int group = 1000 + int(kxp::CurrentProcessId() % 100000);
  const int camera = group;
  const std::string g = std::to_string(group);
  // The separator is added only where the folder does not already end in one, as a drive root
  // does.
  const std::string ini = kxp::WindowsFolder() + (kxp::WindowsFolder().back() == '\\' ? "" : "\\") + "KesMulti.ini";

  ASSERT_NE(lock(5000), 0);
  const char* values[] = {"D:\\Rec", "", "E:\\Rec"};
  // All three slots are passed, the empty one included. Reading back gives two entries, with
  // E:\Rec moved up to index 1.
  writeGroup(values, 3, 0, group);
  char** list = nullptr;
  ASSERT_EQ(readGroup(&list, 0, group), 2);
  EXPECT_STREQ(list[0], "D:\\Rec");
  EXPECT_STREQ(list[1], "E:\\Rec");
  EXPECT_EQ(readGroup(&list, 1, group), 0) << "the main section holds no such group";
  EXPECT_EQ(list, nullptr);
  EXPECT_NE(unlock(), 0);
  // The first unlock gave the lock back, so a second one has nothing to release and answers 0.
  EXPECT_EQ(unlock(), 0);

  EXPECT_EQ(entryReadGroup(group), 0);
  entryWriteGroup(4, group);
  EXPECT_EQ(entryReadGroup(group), 4);
  EXPECT_EQ(cameraRead(camera), 0);
  // The argument order differs between the two writers: here the camera comes first and the value
  // second, while entryWriteGroup takes the value first and the group second.
  cameraWrite(camera, 2);
  EXPECT_EQ(cameraRead(camera), 2);
  char raw[16] = {};
  // Camera numbers are zero-based in the calls and one-based in the section names: camera 24456 is
  // stored under "Camera 24457". Reading the file directly pins that name, which a round trip
  // through the library alone would not.
  kxp::ProfileGetString(("Camera " + std::to_string(camera + 1)).c_str(), "LogEntry", "", raw, sizeof raw, ini.c_str());
  EXPECT_STREQ(raw, "2");

  kxp::FreeDynamicLibrary(lib);
  for (const std::string& key : {"GP" + g + "LogLocationNum", "GP" + g + "LogEntry0", "GP" + g + "LogEntry1",
                                 "GP" + g + "LogEntry2"})
    kxp::ProfileWriteString("DiskrotorGeneral", key.c_str(), nullptr, ini.c_str());
  kxp::ProfileWriteString("General", ("GP" + g + "CurWorkEntry").c_str(), nullptr, ini.c_str());
  // A null key removes the whole section, whereas the null values above remove single keys.
  kxp::ProfileWriteString(("Camera " + std::to_string(camera + 1)).c_str(), nullptr, nullptr, ini.c_str());
}

// A key of the ini file as it stood, absent or with its value.
struct SavedKey {
  std::string section, key, value;
  bool present = false;
};

SavedKey Save(const std::string& ini, const std::string& section, const std::string& key) {
  char buffer[300] = {};
  SavedKey saved{section, key, "", false};
  // The default "\x01" marks an absent key. An empty default would make a missing key look the
  // same as one stored with an empty value.
  kxp::ProfileGetString(section.c_str(), key.c_str(), "\x01", buffer, sizeof buffer, ini.c_str());
  saved.present = buffer[0] != '\x01';
  if (saved.present) saved.value = buffer;
  return saved;
}

void Restore(const std::string& ini, const SavedKey& saved) {
  // A null value deletes the key, so one that was absent before the test becomes absent again
  // instead of staying behind empty.
  kxp::ProfileWriteString(saved.section.c_str(), saved.key.c_str(), saved.present ? saved.value.c_str() : nullptr,
                          ini.c_str());
}

// The ungrouped list of the hot-swap tool's staging section, written and read
// back through the library (the keys are put back: under wine the file is
// the prefix's own), and a recycle report of a channel no other test uses.
TEST(RecordingExports, UngroupedListAndRecycleReportThroughTheLibrary) {
  kxtest::TempDir dir;
#ifndef _WIN32
  ASSERT_TRUE(kxp::SetEnv("KXDBMAN_WINDIR", dir.MakeFolder("windows")));
#endif
  const std::string ini = kxp::WindowsFolder() + (kxp::WindowsFolder().back() == '\\' ? "" : "\\") + "KesMulti.ini";
  std::vector<SavedKey> saved;
  // Taken before the first write, and covering the count and each entry the test writes.
  for (const char* key : {"LogLocationNum", "LogEntry0", "LogEntry1", "LogEntry2"})
    saved.push_back(Save(ini, "DiskrotorGeneral", key));

  kxp::Library lib = kxp::LoadDynamicLibrary(kx::FolderOfFile(kxp::MainProgramPath()) + kLibraryFile);
  ASSERT_NE(lib, nullptr);
  auto lock = Find<int(KXAPI*)(int)>(lib, "KesRecordingPath_Lock");
  auto unlock = Find<int(KXAPI*)(void)>(lib, "KesRecordingPath_Unlock");
  auto read = Find<int(KXAPI*)(char***, int)>(lib, "KesRecordingPath_Read");
  auto write = Find<int(KXAPI*)(const char* const*, int, int)>(lib, "KesRecordingPath_Write");
  auto recycle = Find<void(KXAPI*)(int, int, const char*)>(lib, "KesRecycleEvent");
  ASSERT_TRUE(lock && unlock && read && write && recycle);

  ASSERT_NE(lock(5000), 0);
  const char* values[] = {"D:\\Swap", "", "E:\\Swap\\"};
  write(values, 3, 0);
  char raw[32] = {};
  kxp::ProfileGetString("DiskrotorGeneral", "LogLocationNum", "", raw, sizeof raw, ini.c_str());
  // The stored count is the number of slots passed, 3, not the number of usable paths. The reader
  // drops the empty one and answers 2.
  EXPECT_STREQ(raw, "3");
  char** list = nullptr;
  ASSERT_EQ(read(&list, 0), 2) << "the empty entry leaves no gap";
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0], "D:\\Swap");
  EXPECT_STREQ(list[1], "E:\\Swap\\");
  write(values, 0, 0);
  // Starts as a non-null pointer that is no list, so the null check below proves that read() sets
  // the result even when it finds nothing.
  list = reinterpret_cast<char**>(&dir);
  EXPECT_EQ(read(&list, 0), 0);
  EXPECT_EQ(list, nullptr);
  kxp::ProfileGetString("DiskrotorGeneral", "LogEntry2", "", raw, sizeof raw, ini.c_str());
  EXPECT_STREQ(raw, "E:\\Swap\\") << "entries above the count stay";
  EXPECT_NE(unlock(), 0);

  // Event names count channels from one, so channel 16 in the call below belongs to Cam17 and
  // Aud17.
  kxp::Handle cam17 = kxp::OpenEventObject("KestrelonRecycleDBFromBrandeckCam17", nullptr);
  kxp::Handle aud17 = kxp::OpenEventObject("KestrelonRecycleDBFromBrandeckAud17", nullptr);
  EXPECT_NE(cam17, nullptr) << "made when the library was loaded";
  EXPECT_NE(aud17, nullptr);
  if (cam17 && aud17) {
    // A signal already pending would satisfy the later wait even if recycle() set nothing, so both
    // events are waited on first without blocking.
    kxp::WaitOne(cam17, 0);
    kxp::WaitOne(aud17, 0);
    recycle(16, 0, "D:\\Rec\\CAM17\\20261224101112345.avi");
    EXPECT_EQ(kxp::WaitOne(cam17, 10000), kxp::WaitStatus::kSignaled);
    // Checked after the camera event has arrived, so a zero wait is enough to show that the same
    // report left the audio event alone.
    EXPECT_EQ(kxp::WaitOne(aud17, 0), kxp::WaitStatus::kTimeout);
  }
  if (cam17) kxp::CloseObject(cam17);
  if (aud17) kxp::CloseObject(aud17);

  kxp::FreeDynamicLibrary(lib);
  for (const SavedKey& key : saved) Restore(ini, key);
}

}  // namespace
