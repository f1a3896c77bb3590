// The module object started and stopped in-process: its traces, its
// support libraries, the per-channel events, the database folder and the
// recycle report.
#include "app/kxdbman_app.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/settings_folders.h"
#include "netdb/lrp_server.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "platform/profile.h"
#include "support/lrp_standin.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

// Drives KXDBManApp and KX_DiskOnModule directly in the test process and judges them by their
// trace lines, named events and ini keys. The fixture points the process-wide settings folders at
// temporary ones and puts them back afterwards. The app takes ownership of a FakeService that
// records its calls, while the test keeps a plain pointer to read the record, valid as long as the
// app lives. InitInstance has to run before RecycleEvent is tried, because it creates the events
// that the tests open by name.
std::string BinFolder() { return kx::FolderOfFile(kxp::MainProgramPath()); }

// Records what the module asks of the service.
class FakeService : public KX_MaintenanceService {
 public:
  struct Recycled {
    int kind, slot;
    std::string time;
  };
  void SetMessages(uint32_t pack, uint32_t repair) override {
    packMessage = pack;
    repairMessage = repair;
  }
  void Stop(bool ending) override {
    ++stops;
    processEnding = ending;
  }
  // Copies the time into a string, so the record does not depend on the caller's buffer after the
  // call.
  void NoteRecycled(int kind, int slot, const char* time) override { recycled.push_back({kind, slot, time}); }

  uint32_t packMessage = 0, repairMessage = 0;
  int stops = 0;
  bool processEnding = false;
  std::vector<Recycled> recycled;
};

class ModuleAppTest : public testing::Test {
 protected:
  // Saves the current folders before replacing them. dir_ is declared first, so it already exists
  // when this body makes folders in it.
  ModuleAppTest() : saved_(kx::SettingsFolders()) {
    folders_.windows = dir_.MakeFolder("windows");
    folders_.module = dir_.MakeFolder("program");
    folders_.settingsBase = dir_.MakeFolder("base");
    folders_.appSettings = folders_.settingsBase;
    kx::SetSettingsFolders(folders_);
  }
  // Frees the support library as well, because the folder test loads it without an app whose
  // ExitInstance would release it.
  ~ModuleAppTest() override {
    kx::FreeLrpServer();
    kx::SetSettingsFolders(saved_);
  }

  kxtest::TempDir dir_;
  kx::SettingsFolderSet saved_, folders_;
  kxtest::TraceCapture trace_;
};

TEST_F(ModuleAppTest, StartBindsTheLibraryOfItsOwnFolderAndOpensEveryChannelEvent) {
  const std::string own = BinFolder() + "lrpserver\\all\\";
  KXDBManApp app(own + "KxDBMan.dll");
  auto* service = new FakeService;
  app.packAndRepair.reset(service);
  // Constructing the app must not move the module folder; InitInstance does that, as the check
  // after it shows.
  EXPECT_EQ(kx::ModuleFolder(), folders_.module) << "the program's folder until start";
  ASSERT_EQ(app.InitInstance(), 1);
  EXPECT_EQ(kx::ModuleFolder(), own);

  const std::vector<std::string> lines = trace_.Lines();
  // Stops here if lines are missing, since the checks below index the first three and the last.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "$$$ [ 235-DBManDll ] InitInstance - Into.\n");
  EXPECT_EQ(lines[1], "$$$ [ 235-LoadLibrary ] KxProFileMan.dll - Disable !\n");
  // The time spent varies from run to run, so the fixed text on either side is searched for
  // instead of the whole line.
  EXPECT_NE(lines[2].find("KesLoadLibraryEx - Success. ( Spend : "), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find(own + kx::kLrpServerFileName), std::string::npos) << lines[2];
  EXPECT_EQ(lines.back(), "$$$ [ 235-DBManDll ] InitInstance - Quit.\n");
  EXPECT_TRUE(kx::LrpServerBound());

  EXPECT_EQ(app.packMessage, kxp::RegisterMessage("KxPackDB_Message"));
  EXPECT_EQ(app.repairMessage, kxp::RegisterMessage("KxRepairDB_Message"));
  EXPECT_NE(app.packMessage, 0u);
  // The service must get the same message numbers as the app holds, or the two would disagree on
  // what a posted message means.
  EXPECT_EQ(service->packMessage, app.packMessage);
  EXPECT_EQ(service->repairMessage, app.repairMessage);

  // Two kinds of 64 slots in three tables: 384 events in all.
  for (int kind = 0; kind < 2; ++kind)
    for (int slot = 0; slot < 64; ++slot) {
      EXPECT_NE(app.packEvents[kind][slot], nullptr);
      EXPECT_NE(app.repairEvents[kind][slot], nullptr);
      EXPECT_NE(app.recycleEvents[kind][slot], nullptr);
    }
  // Local names, numbered from 01.
  for (const char* name : {"KestrelonPackDBFromBrandeckCam01", "KestrelonRepairDBFromBrandeckAud64",
                           "KestrelonRecycleDBFromBrandeckCam32"}) {
    // Slot 0 is named 01 and slot 63 is named 64. The handle is closed again because an open one
    // would keep the named event alive after the app lets go.
    kxp::Handle h = kxp::OpenEventObject(name, nullptr);
    EXPECT_NE(h, nullptr) << name;
    if (h) kxp::CloseObject(h);
  }
  // Slot numbers end at 64, so no event may exist for 65.
  kxp::Handle stray = kxp::OpenEventObject("KestrelonPackDBFromBrandeckCam65", nullptr);
  EXPECT_EQ(stray, nullptr);
  if (stray) kxp::CloseObject(stray);

  trace_.Clear();
  EXPECT_EQ(app.ExitInstance(), 0);
  EXPECT_EQ(service->stops, 1);
  // processEnding was left unset on the app, and Stop must be told so.
  EXPECT_FALSE(service->processEnding);
  const std::vector<std::string> exit = trace_.Lines();
  ASSERT_EQ(exit.size(), 3u);
  EXPECT_EQ(exit[0], "$$$ [ 235-DBManDll ] ExitInstance - Into.\n");
  EXPECT_NE(exit[1].find("KesFreeLibrary - Done ! ( Spend : "), std::string::npos) << exit[1];
  EXPECT_NE(exit[1].find(std::string("Name : '") + kx::kLrpServerFileName + "' )"), std::string::npos);
  EXPECT_EQ(exit[2], "$$$ [ 235-DBManDll ] ExitInstance - Quit.\n");
  EXPECT_FALSE(kx::LrpServerBound());
  for (int kind = 0; kind < 2; ++kind)
    for (int slot = 0; slot < 64; ++slot) EXPECT_EQ(app.recycleEvents[kind][slot], nullptr);
}

TEST_F(ModuleAppTest, StartWithoutTheLibraryStillStartsAndStopsWithoutAService) {
  // An empty folder, so the support library is not found and the load fails with code 126.
  // InitInstance must still return 1 and create the events.
  const std::string own = dir_.MakeFolder("lib");
  KXDBManApp app(own + "KxDBMan.dll");
  ASSERT_EQ(app.InitInstance(), 1);
  EXPECT_EQ(trace_.Count("KesLoadLibraryEx - Fail ! ( Spend : "), 1);
  EXPECT_EQ(trace_.Count("File : '" + own + kx::kLrpServerFileName + "', ErrCode : 126 )"), 1);
  EXPECT_EQ(trace_.Count("InitInstance - Quit."), 1);
  EXPECT_NE(app.recycleEvents[1][63], nullptr);
  // A second start leaves the filled slots alone.
  kxp::Handle before = app.packEvents[0][0];
  app.InitInstance();
  EXPECT_EQ(app.packEvents[0][0], before);
  trace_.Clear();
  // Covers the exit at process end; with no service set and no library bound, it must still run
  // through to its last trace.
  app.processEnding = true;
  EXPECT_EQ(app.ExitInstance(), 0);
  EXPECT_EQ(trace_.Count("KesFreeLibrary"), 0) << "nothing was bound";
  EXPECT_EQ(trace_.Count("ExitInstance - Quit."), 1);
}

// The only test that signals recycle events.
TEST_F(ModuleAppTest, RecycleEventHandsTheStartTimeToTheServiceAndSignalsTheChannel) {
  KXDBManApp app(dir_.MakeFolder("lib") + "KxDBMan.dll");
  auto* service = new FakeService;
  app.packAndRepair.reset(service);
  ASSERT_EQ(app.InitInstance(), 1);
  kxp::Handle aud64 = kxp::OpenEventObject("KestrelonRecycleDBFromBrandeckAud64", nullptr);
  kxp::Handle cam01 = kxp::OpenEventObject("KestrelonRecycleDBFromBrandeckCam01", nullptr);
  ASSERT_NE(aud64, nullptr);
  ASSERT_NE(cam01, nullptr);
  // A wait consumes the signal, so a zero wait clears one left over from earlier and the checks
  // below see just their own.
  kxp::WaitOne(aud64, 0);
  kxp::WaitOne(cam01, 0);

  // The arguments are slot, then kind, while NoteRecycled takes kind, then slot. Slot 63 of kind 1
  // is therefore the event named Aud64.
  app.RecycleEvent(63, 1, "E:\\Rec\\AUD64\\20261224101112345.wav");
  EXPECT_EQ(kxp::WaitOne(aud64, 5000), kxp::WaitStatus::kSignaled);
  // The neighbouring channel must stay quiet, which proves that the signal went to one event and
  // not to all.
  EXPECT_EQ(kxp::WaitOne(cam01, 0), kxp::WaitStatus::kTimeout);
  ASSERT_EQ(service->recycled.size(), 1u);
  EXPECT_EQ(service->recycled[0].kind, 1);
  EXPECT_EQ(service->recycled[0].slot, 63);
  EXPECT_EQ(service->recycled[0].time, "20261224101112345");

  // Prefix before the time, a dot in a folder name: the last dot counts.
  app.RecycleEvent(0, 0, "D:\\Rec.1\\C01_20261224000000001.avi");
  // The time is the 17 characters before the last dot, so "C01_" is dropped. Searching from the
  // first dot would stop inside "Rec.1".
  EXPECT_EQ(kxp::WaitOne(cam01, 5000), kxp::WaitStatus::kSignaled);
  ASSERT_EQ(service->recycled.size(), 2u);
  EXPECT_EQ(service->recycled[1].time, "20261224000000001");

  // No time in the name: nothing for the service, the channel is still told.
  for (const char* name : {"D:\\short.avi", "D:\\noextension20261224000000001", "D:\\2026122400000000x.avi"}) {
    // The three names fail in different ways: too few characters before the dot, no dot at all,
    // and 17 characters of which the last is a letter.
    app.RecycleEvent(0, 0, name);
    EXPECT_EQ(kxp::WaitOne(cam01, 5000), kxp::WaitStatus::kSignaled) << name;
  }
  app.RecycleEvent(0, 0, nullptr);
  EXPECT_EQ(kxp::WaitOne(cam01, 5000), kxp::WaitStatus::kSignaled);
  EXPECT_EQ(service->recycled.size(), 2u);

  // Outside the tables: refused, nothing signalled.
  trace_.Clear();
  // Pairs of slot and kind, each just outside its range: slots run from 0 to 63 and kinds from 0
  // to 1.
  const int bad[][2] = {{64, 0}, {-1, 0}, {0, 2}, {0, -1}};
  for (const auto& b : bad) app.RecycleEvent(b[0], b[1], "D:\\20261224000000001.avi");
  EXPECT_EQ(trace_.Count("$$$ [ 235-KxDBManDll ] KesRecycleEvent - Invalid channel ! ( Channel : "), 4);
  EXPECT_EQ(kxp::WaitOne(cam01, 0), kxp::WaitStatus::kTimeout);
  EXPECT_EQ(kxp::WaitOne(aud64, 0), kxp::WaitStatus::kTimeout);
  EXPECT_EQ(service->recycled.size(), 2u);
  kxp::CloseObject(aud64);
  kxp::CloseObject(cam01);
  app.ExitInstance();
}

std::string ReadFolder(KX_DiskOnModule& dom, int size = 300) {
  // Filled with '#' so that an empty result shows Read wrote the terminator itself. The extra byte
  // lies beyond the size that Read is told.
  std::vector<char> buffer(size_t(size) + 1, '#');
  dom.Read(buffer.data(), size);
  return buffer.data();
}

TEST_F(ModuleAppTest, DatabaseFolderComesFromTheLayoutsKeyWithItsBackslash) {
  KX_PrivateProfileMan settings;
  KX_DiskOnModule dom(&settings);
  const std::string station = folders_.windows + "KesMulti.ini";
  const std::string storage = folders_.settingsBase + "KxDepotkeep.ini";
  // 303 characters, more than the 300 that ReadFolder offers. It must outlive the table below,
  // which keeps a pointer into it.
  const std::string tooLong = "D:\\" + std::string(300, 'x');
  const struct {
    const char* value;  // null: the key is absent
    std::string expected;
  } cases[] = {
      {nullptr, folders_.module},
      {"", folders_.module},
      {"D:\\Rec", "D:\\Rec\\"},
      {"D:\\Rec\\", "D:\\Rec\\"},
      {tooLong.c_str(), folders_.module},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    // A null value removes the key, which sets up the absent case.
    kxp::ProfileWriteString("General", "DOM", c.value, station.c_str());
    EXPECT_EQ(ReadFolder(dom), c.expected);
  }
  // One trace over five cases: absent and empty keys fall back to the module folder without a
  // message, and the overlong path alone is reported.
  EXPECT_EQ(trace_.Count("$$$ [ 235-KX_DiskOnModule ] Read - Path too long ! ( Key : DOM )\n"), 1);

  // The buffer: exactly big enough, and one byte short.
  kxp::ProfileWriteString("General", "DOM", "D:\\Rec", station.c_str());
  // "D:\Rec\" is 7 characters and its terminator makes 8. The added backslash counts, so a size of
  // 7 is refused with an empty string and not a cut path.
  EXPECT_EQ(ReadFolder(dom, 8), "D:\\Rec\\");
  EXPECT_EQ(ReadFolder(dom, 7), "");
  EXPECT_EQ(trace_.Count("$$$ [ 235-KX_DiskOnModule ] Read - Buffer too small ! ( Size : 7, Need : 8 )\n"), 1);

  // Written unchanged, no backslash added.
  dom.Write("E:\\Db", 0);
  EXPECT_EQ(ReadFolder(dom), "E:\\Db\\");
  char raw[32] = {};
  // Reads the key past KX_DiskOnModule, whose Read would add the backslash and hide what was
  // really stored.
  kxp::ProfileGetString("General", "DOM", "", raw, sizeof raw, station.c_str());
  EXPECT_STREQ(raw, "E:\\Db");
  dom.Write(nullptr, 0);
  EXPECT_EQ(ReadFolder(dom), "E:\\Db\\") << "a null path deletes nothing";

  // The storage manager's layout.
  kx::SetModuleFolder(BinFolder() + "lrpserver\\all\\");
  ASSERT_TRUE(kx::LoadLrpServer());
  // The folder pointed at the support library just for the load. It goes back now because the next
  // check expects it as the fallback.
  kx::SetModuleFolder(folders_.module);
  auto state = reinterpret_cast<KxStandInStateFn>(kxp::FindSymbol(kx::LrpServerLibrary(), "KxStandIn_State"));
  ASSERT_NE(state, nullptr);
  // Type 4 makes Read and Write use the storage ini. DBPath is not set there yet, so the module
  // folder comes back although DOM still holds a path.
  state()->databaseType = 4;
  EXPECT_EQ(ReadFolder(dom), folders_.module);
  kxp::ProfileWriteString("Storage", "DBPath", "F:\\Depot", storage.c_str());
  EXPECT_EQ(ReadFolder(dom), "F:\\Depot\\");
  dom.Write("G:\\Depot\\", 0);
  kxp::ProfileGetString("Storage", "DBPath", "", raw, sizeof raw, storage.c_str());
  EXPECT_STREQ(raw, "G:\\Depot\\");
  // The write under this layout must leave the other layout's key as it was.
  kxp::ProfileGetString("General", "DOM", "", raw, sizeof raw, station.c_str());
  EXPECT_STREQ(raw, "E:\\Db");
  // The lock count is back at zero after all these calls, including the ones refused for a long
  // path, a small buffer or a null path.
  EXPECT_EQ(dom.pathMutex.lockCount, 0);
}

}  // namespace
