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
#include "support/temp_dir.h"

namespace {

#ifdef _WIN32
const char kLibraryFile[] = "KxDBMan.dll";
#else
const char kLibraryFile[] = "libkxdbman.so";
#endif

template <typename F>
F Find(kxp::Library lib, const char* name) {
  return reinterpret_cast<F>(kxp::FindSymbol(lib, name));
}

// Keys of a group and a camera of this process alone, removed afterwards:
// under wine the library's file is the prefix's own KesMulti.ini.
TEST(RecordingExports, GroupsWorkEntriesAndCamerasThroughTheLibrary) {
  kxtest::TempDir dir;
#ifndef _WIN32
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

  const int group = 1000 + int(kxp::CurrentProcessId() % 100000);
  const int camera = group;
  const std::string g = std::to_string(group);
  const std::string ini = kxp::WindowsFolder() + (kxp::WindowsFolder().back() == '\\' ? "" : "\\") + "KesMulti.ini";

  ASSERT_NE(lock(5000), 0);
  const char* values[] = {"D:\\Rec", "", "E:\\Rec"};
  writeGroup(values, 3, 0, group);
  char** list = nullptr;
  ASSERT_EQ(readGroup(&list, 0, group), 2);
  EXPECT_STREQ(list[0], "D:\\Rec");
  EXPECT_STREQ(list[1], "E:\\Rec");
  EXPECT_EQ(readGroup(&list, 1, group), 0) << "the main section holds no such group";
  EXPECT_EQ(list, nullptr);
  EXPECT_NE(unlock(), 0);
  EXPECT_EQ(unlock(), 0);

  EXPECT_EQ(entryReadGroup(group), 0);
  entryWriteGroup(4, group);
  EXPECT_EQ(entryReadGroup(group), 4);
  EXPECT_EQ(cameraRead(camera), 0);
  cameraWrite(camera, 2);
  EXPECT_EQ(cameraRead(camera), 2);
  char raw[16] = {};
  kxp::ProfileGetString(("Camera " + std::to_string(camera + 1)).c_str(), "LogEntry", "", raw, sizeof raw, ini.c_str());
  EXPECT_STREQ(raw, "2");

  kxp::FreeDynamicLibrary(lib);
  for (const std::string& key : {"GP" + g + "LogLocationNum", "GP" + g + "LogEntry0", "GP" + g + "LogEntry1",
                                 "GP" + g + "LogEntry2"})
    kxp::ProfileWriteString("DiskrotorGeneral", key.c_str(), nullptr, ini.c_str());
  kxp::ProfileWriteString("General", ("GP" + g + "CurWorkEntry").c_str(), nullptr, ini.c_str());
  kxp::ProfileWriteString(("Camera " + std::to_string(camera + 1)).c_str(), nullptr, nullptr, ini.c_str());
}

}  // namespace
