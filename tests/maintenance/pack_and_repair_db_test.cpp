// The pack and repair service in-process: requests and their queue, the
// thread with its timer and camera checks, retries, announcements, the
// recycled clips and the report and information files. The processes are
// stand-ins that record what they were given and answer what a test asks.
#include "maintenance/pack_and_repair_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/settings_folders.h"
#include "db/event_record.h"
#include "db/log_db.h"
#include "platform/fs.h"
#include "platform/messages.h"
#include "platform/profile.h"
#include "storage/recording_path.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

// What a stand-in process saw of one run.
struct SeenRun {
  // The request and folders are copies, so they can be checked after the run's context is gone.
  KX_PandRRequest request;
  std::vector<std::string> folders;
  // 0 for the process that works off the queue, 1 for the one that serves immediate requests.
  int index;
};

// Shared by the four stand-ins of a service.
class Script {
 public:
  // Runs come from the service thread and, for immediate requests, from the test's own thread,
  // hence the lock. The notification wakes WaitRuns.
  void Record(const KX_PandRWorkContext* c, int index) {
    std::lock_guard<std::mutex> g(lock_);
    runs_.push_back({c->request, c->folders, index});
    changed_.notify_all();
  }
  int Result(int type) {
    std::lock_guard<std::mutex> g(lock_);
    return type == KX_PandRRequest::kTypePack ? packResult : repairResult;
  }
  // Waits until at least n runs were seen.
  bool WaitRuns(size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> g(lock_);
    // The condition looks at the stored runs, so one recorded before the wait began counts too.
    // False means the time ran out; tests use that with a short time to show that no further run
    // comes.
    return changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return runs_.size() >= n; });
  }
  // Returns a copy, so a test can go through the runs while the service thread adds more.
  std::vector<SeenRun> Runs() {
    std::lock_guard<std::mutex> g(lock_);
    return runs_;
  }
  void Set(int pack, int repair) {
    std::lock_guard<std::mutex> g(lock_);
    packResult = pack;
    repairResult = repair;
  }

  // These two are outside the lock: a test sets the first before it starts the thread and reads
  // the second after Stop has waited for the thread.
  bool blockUntilAbort = false;
  bool sawAbort = false;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<SeenRun> runs_;
  // 0 stands for work done and announced, 1 for success with nothing to announce. Tests change
  // both through Set.
  int packResult = 0, repairResult = 0;
};

// Takes the place of a pack or repair process: no database is touched, each run is recorded in the
// shared script and the script decides the result.
template <typename Base>
class StandIn : public Base {
 public:
  StandIn(Script* script, int index, int type) : script_(script), index_(index), type_(type) {}
  int Init() override { return 1; }
  void Free() override {}
  int Run(KX_PandRWorkContext* c) override {
    // The run is recorded only after this wait, so WaitRuns does not see a blocked run until it is
    // aborted or 20 seconds have passed.
    if (script_->blockUntilAbort && c->abortEvent) {
      script_->sawAbort = kxp::WaitOne(c->abortEvent, 20000) == kxp::WaitStatus::kSignaled;
    }
    script_->Record(c, index_);
    return script_->Result(type_);
  }

 private:
  Script* script_;
  int index_, type_;
};

// Gives the service a folder, recording paths and one finished event for each type, kind and
// channel, 2 * 2 * 64 = 256 in all. Tests wait on these events to see which database was
// announced.
class TestEnvironment : public KX_ServiceEnvironment {
 public:
  TestEnvironment() {
    for (auto& type : events)
      for (auto& kind : type)
        for (kxp::Handle& h : kind) h = kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kSystem, false, false, nullptr, nullptr);
  }
  ~TestEnvironment() override {
    for (auto& type : events)
      for (auto& kind : type)
        for (kxp::Handle& h : kind) kxp::CloseObject(h);
  }
  std::string DatabaseFolder() override { return folder; }
  KX_RecordingPath* RecordingPaths() override { return paths; }
  // Types and channels count from 1 and kinds from 0, so a pack of video channel 35 is
  // events[0][0][34]. There is no range check: type must be 1 or 2, kind 0 or 1, channel 1 to 64.
  kxp::Handle FinishedEvent(int type, int kind, int channel) override { return events[type - 1][kind][channel - 1]; }

  std::string folder;
  // Borrowed from the fixture, which owns the object.
  KX_RecordingPath* paths = nullptr;
  kxp::Handle events[2][2][64];
};

class ServiceTest : public testing::Test {
 protected:
  ServiceTest() : saved_(kx::SettingsFolders()) {
    kx::SettingsFolderSet f;
    f.windows = dir_.MakeFolder("windows");
    f.module = dir_.MakeFolder("program");
    f.settingsBase = dir_.MakeFolder("base");
    f.appSettings = f.settingsBase;
    // In place before the service is made, so the settings it reads come from the test's folders.
    kx::SetSettingsFolders(f);
    ini_ = f.windows + "KesMulti.ini";
    env_.folder = dir_.MakeFolder("db");
    env_.paths = &paths_;
    service_ = std::make_unique<KX_PackAndRepairDB>(
        &env_, std::make_unique<StandIn<KX_PackDBProcess>>(&script_, 0, 1),
        std::make_unique<StandIn<KX_PackDBProcess>>(&script_, 1, 1),
        std::make_unique<StandIn<KX_RepairDBProcess>>(&script_, 0, 2),
        std::make_unique<StandIn<KX_RepairDBProcess>>(&script_, 1, 2));
  }
  ~ServiceTest() override {
    // The service goes first, while the script, the environment and the test's folders are all
    // still there for its thread.
    service_.reset();
    kx::SetSettingsFolders(saved_);
  }

  void Setting(const char* key, const char* value) { kxp::ProfileWriteString("KxDBMan", key, value, ini_.c_str()); }
  std::string ReportText(kx::ReportKind kind) {
    // Report files are kept by month, so this reads the file of the current one.
    return kxtest::ReadFile(kx::ReportFilePath(env_.folder, kind, KX_SystemTime(true).month));
  }
  size_t QueueSize() {
    // The queue is shared with the service thread, so it is read under the service's own lock.
    service_->lock->Lock(-1);
    size_t n = service_->queue.size();
    service_->lock->Unlock();
    return n;
  }

  kxtest::TempDir dir_;
  kx::SettingsFolderSet saved_;
  std::string ini_;
  KX_PrivateProfileMan settings_;
  // Holds a pointer to settings_, which therefore has to be declared before it.
  KX_RecordingPath paths_{&settings_};
  TestEnvironment env_;
  Script script_;
  kxtest::TraceCapture trace_;
  std::unique_ptr<KX_PackAndRepairDB> service_;
};

TEST(ServiceRequests, DatabaseNamesGiveKindBackupAndChannel) {
  // Result 2 is a full parse, 1 a database name without a usable channel, 0 a name that is not
  // accepted. A channel too large for an int gives 0, not 1, and a dot in the folder does not
  // count as an extension.
  const struct {
    const char* path;
    int result, kind, backup, channel;
    const char* folder;
  } cases[] = {
      {"D:\\DB\\Aud3.db", 2, 1, 0, 3, "D:\\DB\\"},
      {"D:\\DB\\cam12.DB", 2, 0, 0, 12, "D:\\DB\\"},
      {"E:\\x\\BackupA2.db", 2, 1, 1, 2, "E:\\x\\"},
      {"E:\\x\\Backup5.db", 2, 0, 1, 5, "E:\\x\\"},
      {"Cam7.db", 2, 0, 0, 7, ""},
      {"D:\\DB\\cam0.db", 1, 0, 0, 0, nullptr},
      {"D:\\DB\\Cam-4.db", 1, 0, 0, 0, nullptr},
      {"D:\\DB\\Camx.db", 1, 0, 0, 0, nullptr},
      {"D:\\DB\\notes.db", 0, 0, 0, 0, nullptr},
      {"D:\\DB.1\\Cam1", 0, 0, 0, 0, nullptr},
      {"D:\\DB\\Cam99999999999.db", 0, 0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    KX_PandRRequest r;
    ASSERT_EQ(KX_PackAndRepairDB::ParseDatabasePath(c.path, KX_PandRRequest::kTypeRepair, &r), c.result);
    // Only a full parse promises a filled request, so the fields are checked just for those rows.
    if (c.result != 2) continue;
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.backup, c.backup);
    EXPECT_EQ(r.channel, c.channel);
    EXPECT_STREQ(r.folder, c.folder);
    EXPECT_EQ(r.type, KX_PandRRequest::kTypeRepair);
    EXPECT_EQ(r.retries, 0);
    EXPECT_STREQ(r.dbPath, "");
  }
  // A folder that does not fit the request is refused, not cut.
  const std::string deep = "D:\\" + std::string(300, 'f') + "\\Cam1.db";
  KX_PandRRequest r;
  EXPECT_EQ(KX_PackAndRepairDB::ParseDatabasePath(deep.c_str(), 1, &r), 0);
  EXPECT_EQ(KX_PackAndRepairDB::ParseDatabasePath(nullptr, 1, &r), 0);
}

TEST_F(ServiceTest, OneQueuedRequestPerDatabaseWhateverTheCase) {
  // The last argument 0 queues the request; 1 would run it before the call returns.
  EXPECT_EQ(service_->PackByFileName("D:\\DB\\Cam1.db", 5, 1, 0), 1);
  // Differs from the queued path only in case. The call still succeeds, but the minimum of 5 stays
  // and the 9 is dropped.
  EXPECT_EQ(service_->PackByFileName("d:\\db\\CAM1.DB", 9, 0, 0), 1);
  EXPECT_EQ(QueueSize(), 1u);
  EXPECT_EQ(service_->queue.front().packMinimum, 5) << "a pack keeps the queued copy";
  EXPECT_EQ(service_->RepairByFileName("D:\\DB\\Aud1.db", 1, 0), 1);
  EXPECT_EQ(service_->RepairByFileName("D:\\db\\aud1.db", 0, 0), 1);
  ASSERT_EQ(QueueSize(), 2u);
  EXPECT_EQ(service_->queue.back().userRequest, 0) << "a repair replaces the queued copy";
  // A database name without a usable channel is accepted but adds nothing, while a foreign name is
  // refused.
  EXPECT_EQ(service_->PackByFileName("D:\\DB\\cam0.db", 0, 1, 0), 1);
  EXPECT_EQ(service_->PackByFileName("D:\\DB\\notes.db", 0, 1, 0), 0);
  EXPECT_EQ(QueueSize(), 2u);
  EXPECT_TRUE(script_.Runs().empty()) << "no thread runs before an auto-check";
}

TEST(ServiceAnnouncements, ChannelBitsCodesAndMerges) {
  uint32_t low, high;
  ASSERT_TRUE(KX_PackAndRepairDB::ChannelMasks(35, &low, &high));
  EXPECT_EQ(low, 0u);
  // Channels 1 to 32 are bits 0 to 31 of the low mask and 33 to 64 those of the high one, so
  // channel 35 is bit 35 - 33 = 2.
  EXPECT_EQ(high, 1u << 2);
  ASSERT_TRUE(KX_PackAndRepairDB::ChannelMasks(1, &low, &high));
  EXPECT_EQ(low, 1u);
  ASSERT_TRUE(KX_PackAndRepairDB::ChannelMasks(64, &low, &high));
  EXPECT_EQ(high, 1u << 31);
  EXPECT_FALSE(KX_PackAndRepairDB::ChannelMasks(65, &low, &high));
  EXPECT_FALSE(KX_PackAndRepairDB::ChannelMasks(0, &low, &high));

  // Masks with the same code are joined: 1, 8 and the new 4 make 13 for code 0. Code 2 keeps its
  // own mask of 2.
  auto merged = KX_PackAndRepairDB::MergePosts({{1, 0}, {2, 2}, {8, 0}}, 4, 0);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].code, 0);
  EXPECT_EQ(merged[0].mask, 13u);
  EXPECT_EQ(merged[1].code, 2);
  EXPECT_EQ(merged[1].mask, 2u);
  EXPECT_TRUE(KX_PackAndRepairDB::MergePosts({}, 0, 3).empty()) << "an empty mask is not posted";

  // 0x5 has bits 0 and 2, channels 1 and 3. Bit 2 of the high mask is channel 32 + 3 = 35.
  EXPECT_EQ(kx::ChannelListText(0x5, 0x4), "1,3,35");
  EXPECT_EQ(kx::ChannelListText(0, 1u << 31), "64");
  EXPECT_EQ(kx::ChannelListText(0, 0), "");
}

// Copies still waiting for a listener of the posting thread are merged with
// the new mask: one message per code. The only test that posts this name.
TEST(ServiceAnnouncements, PendingCopiesOfTheCallersThreadGoOutMerged) {
  const uint32_t id = kxp::RegisterMessage("KxT-Service-Merge");
  ASSERT_NE(id, 0u);
  // Opened before the broadcasts, so that there is a listener for them to wait for.
  kxp::MessageListener* listener = kxp::OpenMessageListener();
  ASSERT_NE(listener, nullptr);
  ASSERT_TRUE(kxp::BroadcastMessage(id, 1, 0));
  ASSERT_TRUE(kxp::BroadcastMessage(id, 2, 2));
  // Leaves both copies time to be pending before PostMerged looks for them.
  kxp::SleepMs(100);
  // Posting needs no environment, so none is given.
  KX_PackAndRepairDB service(nullptr);
  service.PostMerged(id, 4, 0);
  // Each of the first two messages may take five seconds. After them 300 ms are enough to show
  // that no third one was left over.
  std::vector<std::pair<uintptr_t, intptr_t>> got;
  uintptr_t w = 0;
  intptr_t l = 0;
  while (kxp::WaitForMessage(listener, id, got.size() < 2 ? 5000 : 300, &w, &l)) got.push_back({w, l});
  // The order of arrival is not fixed, so the messages are sorted by code. Code 0 must carry 1 | 4
  // = 5, while code 2 goes out unchanged.
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<uintptr_t, intptr_t>(5, 0)));
  EXPECT_EQ(got[1], (std::pair<uintptr_t, intptr_t>(2, 2)));
  kxp::CloseMessageListener(listener);
}

TEST(ServiceTimer, IntervalAndFirstDueTime) {
  // The shorter of the two timers wins, and a zero or negative one counts as not set. The third
  // value is used only when neither timer is set.
  EXPECT_EQ(KX_PackAndRepairDB::CheckInterval(600000, 300000, 5), 300000);
  EXPECT_EQ(KX_PackAndRepairDB::CheckInterval(0, 300000, 5), 300000);
  EXPECT_EQ(KX_PackAndRepairDB::CheckInterval(600000, 0, 5), 600000);
  EXPECT_EQ(KX_PackAndRepairDB::CheckInterval(0, 0, 5), 5);
  EXPECT_EQ(KX_PackAndRepairDB::CheckInterval(0, 0, 0), 0);
  EXPECT_EQ(KX_PackAndRepairDB::CheckInterval(-3, 0, 7), 7);

  const KX_SystemTime now("20261224120000000");
  // The first run is due after what is left of the interval. A check at 11:55 is five minutes old
  // at 12:00 and leaves 300000 ms. One from 11:40 is overdue and gets the minimum of 1000 ms. With
  // no interval there is no due time.
  const int64_t tenMinutes = 600000;
  EXPECT_EQ(KX_PackAndRepairDB::FirstDueTime(tenMinutes, "", now), tenMinutes);
  EXPECT_EQ(KX_PackAndRepairDB::FirstDueTime(tenMinutes, "20261224115500000", now), 300000);
  EXPECT_EQ(KX_PackAndRepairDB::FirstDueTime(tenMinutes, "20261224114000000", now), 1000);
  EXPECT_EQ(KX_PackAndRepairDB::FirstDueTime(tenMinutes, "20261224121000000", now), tenMinutes) << "a future check";
  EXPECT_EQ(KX_PackAndRepairDB::FirstDueTime(0, "", now), 0);
}

TEST(ServiceFiles, ReportLinesGoToTheMonthsFileAndDropNextMonths) {
  kxtest::TempDir dir;
  const std::string db = dir.path();
  // The last month of the year, so that the next month wraps round to January.
  KX_SystemTime newYearsEve("20261231235958123");
  // No folder yet: it is made.
  kx::AppendReportLine(db, kx::ReportKind::kPack, "first", newYearsEve);
  const std::string december = kx::ReportFilePath(db, kx::ReportKind::kPack, 12);
  EXPECT_EQ(december, db + "Database\\PackDB12.rpt");
  // The line's time is formatted with the same pattern, and the milliseconds must show in it.
  const std::string stamp = newYearsEve.FormatPattern("O oa");
  EXPECT_NE(stamp.find(".123"), std::string::npos) << stamp;
  EXPECT_EQ(kxtest::ReadFile(december), "first at " + stamp + "\r\n");

  const std::string january = kx::ReportFilePath(db, kx::ReportKind::kPack, 1);
  const std::string november = kx::ReportFilePath(db, kx::ReportKind::kPack, 11);
  const std::string repairJanuary = kx::ReportFilePath(db, kx::ReportKind::kRepair, 1);
  // Writing to December removes the January report, which can only be a year old. November and the
  // other kind's January report have to stay.
  ASSERT_TRUE(kxtest::WriteFile(january, "last year\r\n"));
  ASSERT_TRUE(kxtest::WriteFile(november, "kept\r\n"));
  ASSERT_TRUE(kxtest::WriteFile(repairJanuary, "other kind\r\n"));
  kx::AppendReportLine(db, kx::ReportKind::kPack, "second", newYearsEve);
  // A null text adds no line.
  kx::AppendReportLine(db, kx::ReportKind::kPack, nullptr, newYearsEve);
  EXPECT_EQ(kxtest::ReadFile(december), "first at " + stamp + "\r\nsecond at " + stamp + "\r\n");
  EXPECT_FALSE(kxtest::FileExists(january));
  EXPECT_TRUE(kxtest::FileExists(november));
  EXPECT_TRUE(kxtest::FileExists(repairJanuary));

  kx::AppendReportLine(db, kx::ReportKind::kRepair, "fixed", KX_SystemTime("20260315080000000"));
  // rfind with position 0 matches only at the start of the text, so this checks the beginning of
  // the line.
  EXPECT_EQ(kxtest::ReadFile(db + "Database\\Repair03.rpt").rfind("fixed at ", 0), 0u);
}

TEST(ServiceFiles, LastCheckTimeIsTheEarlierOfBothFiles) {
  kxtest::TempDir dir;
  const std::string db = dir.path();
  EXPECT_EQ(kx::ReadLastCheckTime(db), "");
  const std::string pack = kx::InformationFilePath(db, kx::ReportKind::kPack);
  const std::string repair = kx::InformationFilePath(db, kx::ReportKind::kRepair);
  EXPECT_EQ(pack, db + "Database\\PackInfors.ini");
  EXPECT_EQ(repair, db + "Database\\RepairInfors.ini");
  kx::WriteLastCheckTime(db, "20261224100000000");
  EXPECT_EQ(kx::ReadLastCheckTime(db), "20261224100000000");
  // Only the repair file gets an earlier time, and the earlier of the two is then answered.
  kxp::ProfileWriteString("General", "LastCheckTime", "20261224090000000", repair.c_str());
  EXPECT_EQ(kx::ReadLastCheckTime(db), "20261224090000000");
  // A null value removes the key. A file without a time is left out of the comparison, so the
  // other one decides alone.
  kxp::ProfileWriteString("General", "LastCheckTime", nullptr, repair.c_str());
  EXPECT_EQ(kx::ReadLastCheckTime(db), "20261224100000000");
  kxp::ProfileWriteString("General", "LastCheckTime", nullptr, pack.c_str());
  kxp::ProfileWriteString("General", "LastCheckTime", "20261224080000000", repair.c_str());
  EXPECT_EQ(kx::ReadLastCheckTime(db), "20261224080000000");
}

// The only test that broadcasts these two names.
TEST_F(ServiceTest, QueuedWorkWaitsForTheThreadThenSignalsBroadcastsAndReports) {
  const uint32_t packId = kxp::RegisterMessage("KxT-Service-Pack");
  const uint32_t repairId = kxp::RegisterMessage("KxT-Service-Repair");
  ASSERT_NE(packId, 0u);
  service_->SetMessages(packId, repairId);
  kxp::MessageListener* listener = kxp::OpenMessageListener();
  ASSERT_NE(listener, nullptr);

  // Cam35 covers a channel of the high mask, Aud1 the audio kind and the low mask.
  ASSERT_EQ(service_->PackByFileName((env_.folder + "Cam35.db").c_str(), 0, 1, 0), 1);
  ASSERT_EQ(service_->RepairByFileName((env_.folder + "Aud1.db").c_str(), 1, 0), 1);
  EXPECT_FALSE(script_.WaitRuns(1, 300)) << "queued work waits for the thread";
  // AutoCheck starts the thread; the first 0 leaves its timer off, so only the two queued requests
  // run.
  ASSERT_NE(service_->AutoCheck(0, 0), 0);
  ASSERT_TRUE(script_.WaitRuns(2));
  const std::vector<SeenRun> runs = script_.Runs();
  EXPECT_EQ(runs[0].request.type, KX_PandRRequest::kTypePack);
  EXPECT_EQ(runs[0].request.channel, 35);
  EXPECT_EQ(runs[0].index, 0);
  EXPECT_EQ(runs[1].request.type, KX_PandRRequest::kTypeRepair);
  EXPECT_EQ(runs[1].request.kind, 1);

  // Video channel 35 packed and audio channel 1 repaired. The audio event of channel 35 must stay
  // unset, which shows that the kind is told apart.
  EXPECT_EQ(kxp::WaitOne(env_.events[0][0][34], 10000), kxp::WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(env_.events[1][1][0], 10000), kxp::WaitStatus::kSignaled);
  EXPECT_EQ(kxp::WaitOne(env_.events[0][1][34], 0), kxp::WaitStatus::kTimeout);
  uintptr_t w = 0;
  intptr_t l = -1;
  ASSERT_TRUE(kxp::WaitForMessage(listener, packId, 10000, &w, &l));
  // The first value is the channel's bit and the second a code: 0 for video and 1 for audio up to
  // channel 32, 2 for video above it. Channel 35 therefore gives bit 2 with code 2.
  EXPECT_EQ(w, 1u << 2);
  EXPECT_EQ(l, 2);
  ASSERT_TRUE(kxp::WaitForMessage(listener, repairId, 10000, &w, &l));
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(l, 1);
  EXPECT_NE(ReportText(kx::ReportKind::kPack).find("Video( 35 ) pack db at "), std::string::npos);
  EXPECT_NE(ReportText(kx::ReportKind::kRepair).find("Audio( 1 ) repair db at "), std::string::npos);

  // A repair that found nothing to do is a success without announcement.
  script_.Set(1, 1);
  // Run at once on this thread, so the event can be checked without waiting.
  EXPECT_EQ(service_->RepairByFileName((env_.folder + "Cam2.db").c_str(), 1, 1), 1);
  EXPECT_EQ(kxp::WaitOne(env_.events[1][0][1], 0), kxp::WaitStatus::kTimeout);
  kxp::CloseMessageListener(listener);
  // One entry in the trace shows that a single thread did all the queued work.
  EXPECT_EQ(trace_.Count("KX_PackAndRepairDB::Thread_Function - Into ! ( ThreadID : "), 1);
}

TEST_F(ServiceTest, AQueuedFailureIsTriedFiveTimesAndAnImmediateOneOnce) {
  script_.Set(KX_PackDBProcess::kFailed, 7);
  ASSERT_NE(service_->AutoCheck(0, 0), 0);
  ASSERT_EQ(service_->PackByFileName("D:\\DB\\Cam4.db", 0, 1, 0), 1);
  ASSERT_TRUE(script_.WaitRuns(5));
  EXPECT_FALSE(script_.WaitRuns(6, 500)) << "dropped after the fifth attempt";
  std::vector<SeenRun> runs = script_.Runs();
  // retries counts the earlier attempts, so the five runs carry 0 to 4.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(runs[i].request.retries, i);
  EXPECT_EQ(trace_.Count("KX_PackAndRepairDB::Requeue - Give up ! ( File : D:\\DB\\Cam4.db, Type : 1 )"), 1);
  EXPECT_EQ(kxp::WaitOne(env_.events[0][0][3], 0), kxp::WaitStatus::kTimeout);

  // An immediate request returns the failure to its caller as 0. These two runs bring the total
  // from five to seven, both from the process with index 1.
  EXPECT_EQ(service_->RepairByFileName("D:\\DB\\Aud4.db", 1, 1), 0);
  EXPECT_EQ(service_->PackByFileName("D:\\DB\\Cam4.db", 0, 1, 1), 0);
  ASSERT_TRUE(script_.WaitRuns(7));
  EXPECT_FALSE(script_.WaitRuns(8, 500)) << "immediate runs are not retried";
  runs = script_.Runs();
  EXPECT_EQ(runs[5].index, 1);
  EXPECT_EQ(runs[6].index, 1);

  // Stopped work is dropped at once.
  script_.Set(KX_PackDBProcess::kStopped, KX_RepairDBProcess::kDisabled);
  ASSERT_EQ(service_->RepairByFileName("D:\\DB\\Aud5.db", 1, 0), 1);
  ASSERT_TRUE(script_.WaitRuns(8));
  EXPECT_FALSE(script_.WaitRuns(9, 500));
}

TEST_F(ServiceTest, TheTimerPacksEveryDatabaseOfTheFolderAndNotesTheCheck) {
  // Two databases, a foreign name and another extension. Only the first two may be packed.
  for (const char* name : {"Cam1.db", "Aud2.db", "notes.db", "Cam3.pk"})
    ASSERT_TRUE(kxtest::WriteFile(env_.folder + name, "x"));
  kxp::FileError err;
  // A folder named like a database has to be skipped as well.
  ASSERT_TRUE(kxp::CreateFolderTree(env_.folder + "Cam9.db", &err));
  Setting("Pack Event Count", "7");
  ASSERT_NE(service_->AutoCheck(1, 0), 0) << "no timers, no default, no last check: at once";
  ASSERT_TRUE(script_.WaitRuns(2));
  EXPECT_FALSE(script_.WaitRuns(3, 300));
  std::vector<std::string> names;
  for (const SeenRun& r : script_.Runs()) {
    // Timed packs are not marked as asked for by a user, and their minimum comes from the "Pack
    // Event Count" setting.
    EXPECT_EQ(r.request.userRequest, 0);
    EXPECT_EQ(r.request.packMinimum, 7);
    names.push_back(kxtest::LastComponent(r.request.DatabasePath()));
  }
  // The order in which the folder is listed is not fixed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Aud2.db", "Cam1.db"}));
  // The check time is written after the timer work.
  for (int i = 0; i < 200 && kx::ReadLastCheckTime(env_.folder).empty(); ++i) kxp::SleepMs(25);
  const std::string last = kx::ReadLastCheckTime(env_.folder);
  ASSERT_EQ(last.size(), 17u);
  // The difference of two times is in milliseconds, so the noted check must be less than a minute
  // old.
  EXPECT_LE(KX_SystemTime(true) - KX_SystemTime(last), 60000);
  char raw[32] = {};
  // Read straight from the repair file, because ReadLastCheckTime would hide a time missing from
  // one of the two files.
  kxp::ProfileGetString("General", "LastCheckTime", "", raw, sizeof raw,
                        kx::InformationFilePath(env_.folder, kx::ReportKind::kRepair).c_str());
  EXPECT_EQ(std::string(raw), last);
  EXPECT_NE(ReportText(kx::ReportKind::kPack).find("Thread start pack all db ( " + env_.folder + " ) at "),
            std::string::npos);

  // Disabled packs: the timer work packs nothing.
  Setting("DisablePack", "1");
  Setting("Pack Timer", "600000");
  // With a check noted just now, nearly the whole interval of ten minutes is left.
  kx::WriteLastCheckTime(env_.folder, KX_SystemTime(true).GetText());
  ASSERT_NE(service_->AutoCheck(1, 0), 0);
  // timerInterval counts units of 100 ns, 10000 to a millisecond, while checkInterval is in
  // milliseconds. The 64-bit type is needed because 590000 * 10000 does not fit an int.
  EXPECT_GT(service_->timerInterval, int64_t(590000) * 10000) << "ten minutes from a check just now";
  EXPECT_EQ(service_->checkInterval, 600000);
}

// Timed work that asks for nothing (no database, packs disabled) still
// comes round again.
TEST_F(ServiceTest, TheTimerComesRoundAgainWhenItsWorkQueuedNothing) {
  // 400 ms, short enough to see a second round within the test.
  Setting("Pack Timer", "400");
  ASSERT_NE(service_->AutoCheck(1, 0), 0);
  std::string first;
  // Looks every 25 ms for up to ten seconds.
  for (int i = 0; i < 400 && first.empty(); ++i, kxp::SleepMs(25)) first = kx::ReadLastCheckTime(env_.folder);
  ASSERT_EQ(first.size(), 17u);
  std::string second = first;
  for (int i = 0; i < 400 && second == first; ++i, kxp::SleepMs(25)) second = kx::ReadLastCheckTime(env_.folder);
  // The times are digit strings of equal length, so comparing them as text compares them as times.
  EXPECT_GT(second, first);
  EXPECT_TRUE(script_.Runs().empty());
  // Switches the timer off while the thread keeps running.
  ASSERT_NE(service_->AutoCheck(0, 0), 0);
  EXPECT_EQ(service_->checkInterval, 0);
  kxp::SleepMs(300);  // a run that was due has written its time
  const std::string last = kx::ReadLastCheckTime(env_.folder);
  // More than two intervals of 400 ms, so a timer still armed would have written a new time.
  kxp::SleepMs(1000);
  EXPECT_EQ(kx::ReadLastCheckTime(env_.folder), last) << "cancelled, not armed again";
}

TEST_F(ServiceTest, PartitionsReachThePacksUntilTheQueueRunsEmpty) {
  // Network shares and paths without a drive are refused. An accepted path is cut down to its
  // drive in small letters, "e:".
  EXPECT_EQ(service_->AddCheckPartition("\\\\server\\share"), 0);
  EXPECT_EQ(service_->AddCheckPartition("x\\y"), 0);
  EXPECT_EQ(service_->AddCheckPartition("E:\\Rec\\Cam01"), 1);
  // An immediate pack is given the partitions but does not use them up: the queued pack below
  // still gets them.
  EXPECT_EQ(service_->PackByFileName("D:\\DB\\Cam1.db", 0, 1, 1), 1);
  ASSERT_TRUE(script_.WaitRuns(1));
  EXPECT_EQ(script_.Runs()[0].folders, std::vector<std::string>{"e:"});
  ASSERT_EQ(service_->PackByFileName("D:\\DB\\Cam2.db", 0, 1, 0), 1);
  ASSERT_NE(service_->AutoCheck(0, 0), 0);
  ASSERT_TRUE(script_.WaitRuns(2));
  EXPECT_EQ(script_.Runs()[1].folders, std::vector<std::string>{"e:"});
  // The service thread empties the list some time after the run was recorded, so the test looks
  // again for up to five seconds.
  for (int i = 0; i < 200; ++i) {
    service_->lock->Lock(-1);
    const bool cleared = service_->partitionCheckList.empty();
    service_->lock->Unlock();
    if (cleared) break;
    kxp::SleepMs(25);
  }
  EXPECT_EQ(service_->PackByFileName("D:\\DB\\Cam3.db", 0, 1, 1), 1);
  ASSERT_TRUE(script_.WaitRuns(3));
  EXPECT_TRUE(script_.Runs()[2].folders.empty()) << "emptied when the queue ran empty";
}

TEST_F(ServiceTest, RecycledTimesAndThePackInProgress) {
  // The second argument counts channels from 0, so 2 means channel 3. The times kept for video and
  // audio are separate.
  service_->RecycleEvent(0, 2, "20261224100000000");
  service_->RecycleEvent(0, 2, "20261224090000000");
  EXPECT_EQ(service_->recycledTimes[0][2].GetText(), "20261224100000000") << "only a newer time is kept";
  service_->RecycleEvent(1, 2, "20261224110000000");
  EXPECT_EQ(service_->recycledTimes[1][2].GetText(), "20261224110000000");
  EXPECT_TRUE(service_->currentRecycled.empty()) << "no pack in progress";

  // A database whose first two clips are recycled while it is packed.
  kxtest::DbBuilder b(kxtest::DbType::kCamera, 3);
  b.AddClip("20261224080000000", "20261224080500000");
  b.AddClip("20261224081000000", "20261224081500000");
  b.AddClip("20261224082000000", "20261224082500000");
  // This clip has status 0 from the start and must not be counted as active at the end.
  b.AddClip("20261224083000000", "20261224083500000", kxtest::Clip().Status(0));
  const std::string path = env_.folder + "Cam3.db";
  ASSERT_TRUE(b.WriteTo(path));
  // From here on, recycled clips of video channel 3 are also collected for the pack in progress.
  // Unlike the single newest time, each of them is kept, in the order they come.
  service_->SetCurrent(3, 0);
  service_->RecycleEvent(0, 2, "20261224080000000");
  service_->RecycleEvent(1, 2, "20261224081000000");  // audio: another database
  service_->RecycleEvent(0, 1, "20261224081000000");  // camera 2
  service_->RecycleEvent(0, 2, "20261224081000000");
  EXPECT_EQ(service_->currentRecycled, (std::vector<std::string>{"20261224080000000", "20261224081000000"}));

  CLogDBM db;
  ASSERT_EQ(db.Attach(path.c_str(), 0, 0, 0, nullptr), CLogDBM::kAttachOk);
  // Sets the collected clips to status 0 in the database and ends the pack in progress, which
  // empties the list.
  service_->ApplyRecycled(&db, nullptr);
  EXPECT_EQ(service_->currentChannel, 0);
  EXPECT_TRUE(service_->currentRecycled.empty());
  // The database is let go before its file is read back byte by byte.
  db.Detach(0);
  const std::string bytes = kxtest::ReadFile(path);
  ASSERT_EQ(bytes.size(), 32u + 4 * 352);
  // The header takes 32 bytes and each record 352, with the status in the record's first byte. The
  // four are at offsets 32, 384, 736 and 1088.
  const int statuses[4] = {bytes[32], bytes[32 + 352], bytes[32 + 704], bytes[32 + 1056]};
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[1], 0);
  EXPECT_EQ(statuses[2], 1);
  EXPECT_EQ(statuses[3], 0);
  kx::DbHeader header = kx::DecodeDbHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
  // Recycling does not remove records: all four are still there, and only the third is active.
  EXPECT_EQ(header.recordCount, 4);
  EXPECT_EQ(header.activeCount, 1);
}

// A clip name with its start time at position 5.
std::string ClipName(const std::string& start, int channel, const char* extension) {
  // "Event" is five characters, followed by 17 digits of time and three of channel. With the
  // extension that makes 29 characters, well within the buffer.
  char name[64];
  std::snprintf(name, sizeof name, "Event%s%03d%s", start.c_str(), channel, extension);
  return name;
}

TEST_F(ServiceTest, TheCameraCheckAsksForARepairWhenAClipIsOlderThanTheDatabase) {
  const std::string rec = dir_.MakeFolder("rec");
  const std::string recFolder = rec.substr(0, rec.size() - 1);  // the "\" is added on gathering
  const char* groups[] = {recFolder.c_str()};
  paths_.WriteGroup(groups, 1, kx::kMainSection, 0);
  // The oldest record has status 0 and is passed over, so the database's oldest clip is that of 2
  // January, with status 4.
  kxtest::DbBuilder b(kxtest::DbType::kCamera, 3);
  b.AddClip("20210101000000000", "20210101000500000", kxtest::Clip().Status(0));
  b.AddClip("20210102000000000", "20210102000500000", kxtest::Clip().Status(4));
  b.AddClip("20210103000000000", "20210103000500000");
  ASSERT_TRUE(b.WriteTo(env_.folder + "Cam3.db"));
  const std::string day = dir_.MakeFolder("rec\\Cam03\\0101");
  // A clip older than every kept record, an empty one and a wave file.
  ASSERT_TRUE(kxtest::WriteFile(day + ClipName("20201231120000000", 3, ".avi"), "data"));
  // Both of these are older still, but an empty clip and a wave file do not count. The oldest file
  // is therefore the one of 31 December 2020.
  ASSERT_TRUE(kxtest::WriteFile(day + ClipName("20191231120000000", 3, ".avi"), ""));
  ASSERT_TRUE(kxtest::WriteFile(day + ClipName("20181231120000000", 3, ".wav"), "data"));

  const uint32_t repairId = kxp::RegisterMessage("KxT-Service-Check");
  service_->SetMessages(0, repairId);
  kxp::MessageListener* listener = kxp::OpenMessageListener();
  ASSERT_NE(listener, nullptr);
  // Recycled later than the oldest status 1 or 3 record: listeners are told.
  service_->RecycleEvent(0, 2, "20210104000000000");
  // Called on the test's own thread. The service thread is not running, so the request stays in
  // the queue to be looked at.
  service_->AutoRepairCheck(3);
  uintptr_t w = 0;
  intptr_t l = -1;
  ASSERT_TRUE(kxp::WaitForMessage(listener, repairId, 10000, &w, &l));
  EXPECT_EQ(w, 1u << 2);
  EXPECT_EQ(l, 0);
  kxp::CloseMessageListener(listener);
  ASSERT_EQ(QueueSize(), 1u) << "the audio database is missing: nothing for it";
  const KX_PandRRequest queued = service_->queue.front();
  EXPECT_EQ(queued.type, KX_PandRRequest::kTypeRepair);
  EXPECT_EQ(queued.userRequest, 0);
  EXPECT_EQ(queued.DatabasePath(), env_.folder + "Cam3.db");
  EXPECT_NE(ReportText(kx::ReportKind::kRepair)
                .find("Thread start repair a db ( " + env_.folder +
                      "Cam3.db, because avi oldest file was 20201231120000000, and db oldest item was "
                      "20210102000000000 ) at "),
            std::string::npos)
      << ReportText(kx::ReportKind::kRepair);
  EXPECT_EQ(ReportText(kx::ReportKind::kRepair).find("repair db at"), std::string::npos) << "the notice is not logged";

  // Nothing older on disk than the database: no request.
  service_->queue.clear();
  kxp::FileError err;
  // Without the old clip the oldest file that counts is of 5 January, newer than the database's 2
  // January.
  ASSERT_TRUE(kxp::PlainDelete(day + ClipName("20201231120000000", 3, ".avi"), &err));
  ASSERT_TRUE(kxtest::WriteFile(day + ClipName("20210105000000000", 3, ".avi"), "data"));
  service_->AutoRepairCheck(3);
  EXPECT_EQ(QueueSize(), 0u);

  // "Auto Repair": both databases of the camera, unchecked.
  service_->autoRepair = 1;
  service_->AutoRepairCheck(3);
  ASSERT_EQ(QueueSize(), 2u);
  EXPECT_EQ(kxtest::LastComponent(service_->queue[1].DatabasePath()), "Aud3.db");
  // The setting wins over autoRepair, which is still on.
  Setting("DisableRepair", "1");
  service_->queue.clear();
  service_->AutoRepairCheck(3);
  EXPECT_EQ(QueueSize(), 0u);
}

TEST_F(ServiceTest, StopAbortsTheRunningWorkAndWaitsForTheThread) {
  // Set before the thread is started, so its first run already blocks.
  script_.blockUntilAbort = true;
  ASSERT_NE(service_->AutoCheck(0, 0), 0);
  ASSERT_EQ(service_->PackByFileName("D:\\DB\\Cam1.db", 0, 1, 0), 1);
  // Gives the thread time to take the request and enter the run, so that Stop meets work in
  // progress.
  kxp::SleepMs(200);
  // Sets the abort event and returns only when the thread has ended, which is why sawAbort can be
  // read right after it.
  service_->Stop(false);
  EXPECT_TRUE(script_.sawAbort);
  EXPECT_EQ(service_->threadId, 0u);
  EXPECT_EQ(service_->stopEvent, nullptr) << "handles closed";
  EXPECT_EQ(trace_.Count("$$$ [ 235-KxDBManDll ] KX_PackAndRepairDB::Thread_Function - Exit ! ( ThreadID : 0 )\n"), 1);
  // It can be started again.
  script_.blockUntilAbort = false;
  ASSERT_NE(service_->AutoCheck(0, 0), 0);
  ASSERT_EQ(service_->PackByFileName("D:\\DB\\Cam2.db", 0, 1, 0), 1);
  // The aborted run was recorded when its wait ended, so the new one is the second.
  EXPECT_TRUE(script_.WaitRuns(2));
  // Freeing the processes also ends the thread that uses them.
  EXPECT_NE(service_->FreeProcesses(), 0);
  EXPECT_EQ(service_->threadId, 0u);
}

}  // namespace
