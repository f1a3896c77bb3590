// The module's pack and repair service in-process: what the module hands it
// (messages, recycled clips, the stop) and the repair of every database that
// a change of the recording paths starts.
#include "app/pack_repair_service.h"

#include <gtest/gtest.h>

#include <string>

#include "base/settings_folders.h"
#include "netdb/lrp_server.h"
#include "platform/profile.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

// Runs the service inside the test process with settings folders of its own. These settings are
// global, so they are saved first and put back at the end.
class ModuleServiceTest : public testing::Test {
 protected:
  ModuleServiceTest() : saved_(kx::SettingsFolders()) {
    kx::SettingsFolderSet f;
    f.windows = dir_.MakeFolder("windows");
    f.module = dir_.MakeFolder("program");
    f.settingsBase = dir_.MakeFolder("base");
    f.appSettings = f.settingsBase;
    kx::SetSettingsFolders(f);
    // The folder paths end in a separator, so file names are appended directly; the tests do the
    // same with db_.
    ini_ = f.windows + "KesMulti.ini";
    db_ = dir_.MakeFolder("db");
    kxp::ProfileWriteString("General", "DOM", db_.c_str(), ini_.c_str());
  }
  // The server is freed while the test's folders are still the current settings; after that the
  // old ones return for the next test.
  ~ModuleServiceTest() override {
    kx::FreeLrpServer();
    kx::SetSettingsFolders(saved_);
  }

  kxtest::TempDir dir_;
  kx::SettingsFolderSet saved_;
  std::string ini_, db_;
  kxtest::TraceCapture trace_;
};

TEST_F(ModuleServiceTest, TheModuleStartsFeedsAndStopsItsService) {
  KXDBManApp app(dir_.MakeFolder("lib") + "KxDBMan.dll");
  app.packAndRepair = kx::MakePackAndRepairService(&app);
  // The factory also registers the service as the current one, and this call finds it without
  // going through app. Once app lets go of it at the end of the test, the same call gives null.
  KX_PackAndRepairDB* service = kx::PackAndRepair();
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(app.InitInstance(), 1);
  EXPECT_EQ(service->packMessage, app.packMessage);
  EXPECT_EQ(service->repairMessage, app.repairMessage);
  EXPECT_EQ(service->DatabaseFolder(), db_);

  // The table is indexed by kind and then by channel counted from 0: "Aud05" is [1][4]. The time
  // is the 17 digits after "Event" in the file name.
  app.RecycleEvent(4, 1, "E:\\Rec\\Aud05\\Event20261224101112345.wav");
  EXPECT_EQ(service->recycledTimes[1][4].GetText(), "20261224101112345");

  ASSERT_NE(service->AutoCheck(0, 0), 0);
  EXPECT_NE(service->threadId, 0u);
  // Must stop the thread that AutoCheck started, before the service is destroyed: the id returns
  // to 0 and the exit line is traced once.
  app.ExitInstance();
  EXPECT_EQ(service->threadId, 0u);
  EXPECT_EQ(trace_.Count("KX_PackAndRepairDB::Thread_Function - Exit ! ( ThreadID : 0 )"), 1);
  app.packAndRepair.reset();
  EXPECT_EQ(kx::PackAndRepair(), nullptr);
}

TEST_F(ModuleServiceTest, ChangedRecordingPathsRepairEveryDatabaseWhenAsked) {
  KXDBManApp app(dir_.MakeFolder("lib") + "KxDBMan.dll");
  app.packAndRepair = kx::MakePackAndRepairService(&app);
  ASSERT_EQ(app.InitInstance(), 1);
  KX_PackAndRepairDB* service = kx::PackAndRepair();
  ASSERT_NE(service, nullptr);
  // Empty files are enough, because this test looks at what is queued by name; no thread runs that
  // would open them.
  ASSERT_TRUE(kxtest::WriteFile(db_ + "Cam5.db", ""));
  ASSERT_TRUE(kxtest::WriteFile(db_ + "Aud5.db", ""));

  app.recordingPath.Changed(1);
  EXPECT_TRUE(service->queue.empty()) << "\"RepairWhenRemoveDisk\" is off";
  // Written after InitInstance, so the setting is read when the paths change and takes effect
  // without a restart.
  kxp::ProfileWriteString("KxDBManDll", "RepairWhenRemoveDisk", "1", ini_.c_str());
  app.recordingPath.Changed(1);
  ASSERT_EQ(service->queue.size(), 2u);
  // One request for each of the two databases. The camera and audio files share channel 5, so the
  // loop holds in either order.
  for (const KX_PandRRequest& r : service->queue) {
    EXPECT_EQ(r.type, KX_PandRRequest::kTypeRepair);
    EXPECT_EQ(r.userRequest, 1);
    EXPECT_EQ(r.channel, 5);
  }
  const std::string report =
      kxtest::ReadFile(kx::ReportFilePath(db_, kx::ReportKind::kRepair, KX_SystemTime(true).month));
  EXPECT_NE(report.find("App start repair all db ( " + db_ + " ) at "), std::string::npos) << report;
  app.ExitInstance();
}

}  // namespace
