// The library loaded by two processes, as the suite's programs load it: the
// module's named objects and messages are shared between them.
#include <gtest/gtest.h>

#include <string>

#include "KxDBMan.h"
#include "base/settings_folders.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

#ifdef _WIN32
const char kLibraryFile[] = "KxDBMan.dll";
#else
const char kLibraryFile[] = "libkxdbman.so";
#endif

struct Library {
  kxp::Library handle = nullptr;
  void(KXAPI* ReadDBPath)(char*, int, int) = nullptr;
  void(KXAPI* WritingDBPath)(const char*, int, int) = nullptr;

  Library() {
    handle = kxp::LoadDynamicLibrary(kx::FolderOfFile(kxp::MainProgramPath()) + kLibraryFile);
    if (!handle) return;
    ReadDBPath = reinterpret_cast<decltype(ReadDBPath)>(kxp::FindSymbol(handle, "KesDiskOnModule_ReadDBPath"));
    WritingDBPath =
        reinterpret_cast<decltype(WritingDBPath)>(kxp::FindSymbol(handle, "KesDiskOnModule_WritingDBPath"));
  }
  ~Library() {
    if (handle) kxp::FreeDynamicLibrary(handle);
  }
  bool ok() const { return handle && ReadDBPath && WritingDBPath; }
  std::string Read() const {
    char buffer[300] = {};
    ReadDBPath(buffer, sizeof buffer, 0);
    return buffer;
  }
};

// args: folder, notify. Writes the database folder through its own copy of
// the library and reads it back.
KX_CHILD_MODE(module_write_db_path) {
  Library lib;
  if (!lib.ok()) return 2;
  lib.WritingDBPath(args.at(0).c_str(), std::stoi(args.at(1)), 0);
  return lib.Read() == args.at(0) + "\\" ? 0 : 3;
}

// The only test that writes the database folder through the library, or
// waits on its change event.
TEST(ModuleLoad, DatabaseFolderChangeIsSeenByAnotherProcess) {
  kxtest::TempDir dir;
#ifndef _WIN32
  // The Windows folder of these processes alone.
  ASSERT_TRUE(kxp::SetEnv("KXDBMAN_WINDIR", dir.MakeFolder("windows")));
#endif
  // Under wine the library uses the prefix's Windows folder: the key is put back.
  const std::string ini = kxp::WindowsFolder() + (kxp::WindowsFolder().back() == '\\' ? "" : "\\") + "KesMulti.ini";
  char saved[300] = {};
  const bool hadKey = kxp::ProfileGetString("General", "DOM", "\x01", saved, sizeof saved, ini.c_str()) > 0 &&
                      saved[0] != '\x01';

  kxp::MessageListener* listener = kxp::OpenMessageListener();
  ASSERT_NE(listener, nullptr);
  const uint32_t changed = kxp::RegisterMessage("KesChangedDBPath_Message");
  ASSERT_NE(changed, 0u);
  {
    Library lib;
    ASSERT_TRUE(lib.ok());
    kxp::Handle event = kxp::OpenEventObject("ChangeDBPathByRecstation", nullptr);
    ASSERT_NE(event, nullptr) << "the library made it at load";
    kxp::Handle appMutex = kxp::OpenMutexObject("Global\\KxDepotkeepExe-AppMutex", nullptr);
    EXPECT_NE(appMutex, nullptr);
    kxp::Handle packEvent = kxp::OpenEventObject("KestrelonPackDBFromBrandeckAud64", nullptr);
    EXPECT_NE(packEvent, nullptr);
    kxp::WaitOne(event, 0);

    const std::string first = dir.MakeFolder("db1");
    const std::string folder = first.substr(0, first.size() - 1);
    EXPECT_EQ(kxtest::FinishChild(kxtest::StartChild("module_write_db_path", {folder, "1"})), 0);
    EXPECT_EQ(kxp::WaitOne(event, 10000), kxp::WaitStatus::kSignaled);
    uintptr_t w = 1;
    intptr_t l = 1;
    EXPECT_TRUE(kxp::WaitForMessage(listener, changed, 10000, &w, &l));
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(lib.Read(), first);

    // Without notify: the key changes, nobody is told.
    const std::string second = dir.MakeFolder("db2");
    EXPECT_EQ(kxtest::FinishChild(kxtest::StartChild("module_write_db_path", {second.substr(0, second.size() - 1), "0"})),
              0);
    EXPECT_EQ(kxp::WaitOne(event, 300), kxp::WaitStatus::kTimeout);
    EXPECT_FALSE(kxp::WaitForMessage(listener, changed, 300, nullptr, nullptr));
    EXPECT_EQ(lib.Read(), second);

    kxp::CloseObject(event);
    if (appMutex) kxp::CloseObject(appMutex);
    if (packEvent) kxp::CloseObject(packEvent);
  }
  kxp::CloseMessageListener(listener);
  kxp::ProfileWriteString("General", "DOM", hadKey ? saved : nullptr, ini.c_str());
}

}  // namespace
