// The repair process: which media files it takes, the order and chunks it
// writes, what it carries over from the old database, and that the database
// survives a failure or a kill at every step.
#include "maintenance/repair_db_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "db/db_swap.h"
#include "db/event_record.h"
#include "platform/clock.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/db_check.h"
#include "support/db_writer.h"
#include "support/recorder_standin.h"
#include "support/temp_dir.h"

using kxtest::DbBuilder;
using kxtest::DbType;

namespace {

// Clip start times end in the channel number where the milliseconds are.
std::string ClipTime(int i) { return kxtest::ShiftTime("20070315100000001", 60000LL * i); }

// Local time less ms as 17 digits. The clock's own milliseconds are left out, and the last three
// digits are put back after the shift because they hold the channel number: going back 500 ms
// would otherwise turn 001 into 501.
std::string NowMinus(int64_t ms) {
  kxp::SysTime t{};
  kxp::GetLocalTimeNow(&t);
  char text[32];
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u001", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::string shifted = kxtest::ShiftTime(text, -ms);
  return shifted.substr(0, 14) + "001";
}

// Takes the caller's process, so a test can ask it for its counts afterwards or pass one that was
// never initialised. The context lives on this stack frame, so it is good for the length of Run.
int RunRepair(const std::string& dbPath, const std::vector<std::string>& folders, KX_RepairDBProcess* process) {
  KX_PandRWorkContext context;
  context.request = kxtest::RequestFor(dbPath, KX_PandRRequest::kTypeRepair);
  context.folders = folders;
  return process->Run(&context);
}

// Runs a fresh process and gives -1, without running it, if Init fails. In the fault test the
// faults are armed before this call, so Init works under them too.
int RunRepair(const std::string& dbPath, const std::vector<std::string>& folders) {
  KX_RepairDBProcess process;
  if (!process.Init()) return -1;
  return RunRepair(dbPath, folders, &process);
}

// One temporary folder per test, with the recording folder REC inside it. The members are public
// because MakeFaultFixture, a free function, calls ClipFolder through a pointer.
class RepairTest : public ::testing::Test {
 public:
  // The path has to end in a backslash, since channel folders are glued straight onto it.
  void SetUp() override { recording = dir.MakeFolder("REC"); }
  std::string DbPath(DbType type = DbType::kCamera) const { return dir.Path(DbBuilder(type, 1).FileName()); }
  // An empty root means the recording folder of this test. The day folder 0315 fits the date in
  // ClipTime(0), and clips of other dates are put there as well.
  std::string ClipFolder(const std::string& root = "", const char* channelFolder = "Cam01") const {
    return (root.empty() ? recording : root) + channelFolder + "\\0315\\";
  }
  // A media file of a few bytes; the name's prefix and time as given.
  std::string Clip(const std::string& prefix, const std::string& time, const char* ext = ".avi",
                   const char* channelFolder = "Cam01") {
    // MakeFolder wants a path relative to the temporary folder, while ClipFolder gives a full one,
    // so the leading part is cut off.
    dir.MakeFolder(ClipFolder("", channelFolder).substr(dir.path().size()));
    std::string path = ClipFolder("", channelFolder) + prefix + time + ext;
    EXPECT_TRUE(kxtest::WriteFile(path, "RIFF0000AVI "));
    return path;
  }
  DbBuilder Builder(DbType type = DbType::kCamera) const {
    DbBuilder b(type, 1);
    b.SetMediaRoot(recording);
    return b;
  }
  kxtest::TempDir dir;
  std::string recording;
};

// Keeps the order of the records in the database, so comparing the result with a list checks the
// sequence as well as the names.
std::vector<std::string> Names(const kxtest::DbContents& c) {
  std::vector<std::string> names;
  for (const auto& r : c.records) names.push_back(r.fileName);
  return names;
}

TEST_F(RepairTest, RebuildsFromTheMediaFilesInTimeOrder) {
  // Created out of order, so the sequence in the database has to come from the times in the names
  // and not from the order of creation.
  for (int i : {2, 0, 1}) Clip("Event", ClipTime(i));
  DbBuilder b = Builder();
  // Clip 5 has status 0 and no file. It is newer than the rebuilt records, but being deleted it
  // must not be carried over.
  b.AddClip(ClipTime(5), ClipTime(5), kxtest::Clip().Folder(ClipFolder()).Status(0));
  b.AddClip(ClipTime(1), ClipTime(1), kxtest::Clip().Folder(ClipFolder()));
  ASSERT_TRUE(b.WriteTo(DbPath()));
  ASSERT_EQ(KX_RepairDBProcess::kRepaired, RunRepair(DbPath(), {recording}));
  kxtest::DbContents c = kxtest::ReadDb(DbPath());
  EXPECT_EQ(0, c.attachCode);
  // A record's fileName is the bare time, without the prefix and extension the file has on disk.
  EXPECT_EQ((std::vector<std::string>{ClipTime(0), ClipTime(1), ClipTime(2)}), Names(c));
  EXPECT_EQ(3, c.activeCount);
  EXPECT_EQ(ClipTime(2), c.lastDate);
  EXPECT_TRUE(kxtest::LeftoverWorkingFiles(DbPath()).empty());
  // Nothing on disk was deleted.
  EXPECT_TRUE(kxtest::FileExists(ClipFolder() + "Event" + ClipTime(0) + ".avi"));
}

// A clip ten minutes old may still be in use, so the scan passes over it, finds nothing else and
// must leave the database byte for byte as it was. The read-only attribute lifts that age limit.
TEST_F(RepairTest, YoungFilesAreLeftUnlessReadOnly) {
  std::string young = Clip("Event", NowMinus(10 * 60000));
  ASSERT_TRUE(Builder().WriteTo(DbPath()));
  std::string before = kxtest::ReadFile(DbPath());
  EXPECT_EQ(KX_RepairDBProcess::kNothingDone, RunRepair(DbPath(), {recording}));
  EXPECT_EQ(before, kxtest::ReadFile(DbPath()));

  ASSERT_TRUE(kxp::SetAttributes(young, kxp::GetAttributes(young, nullptr) | kxp::kAttrReadOnly, nullptr));
  EXPECT_EQ(KX_RepairDBProcess::kRepaired, RunRepair(DbPath(), {recording}));
  EXPECT_EQ(1u, kxtest::ReadDb(DbPath()).records.size());
  // Windows refuses to delete a read-only file, which would get in the way of clearing the
  // temporary folder.
  kxp::SetAttributes(young, kxp::kAttrNormal, nullptr);
}

TEST_F(RepairTest, ScanTakesOnlyNamesOfTheRuleAndSortsOrdinaryClipsFirst) {
  struct Case {
    std::string prefix, time, ext, channelFolder;
    bool taken;
  } cases[] = {
      {"KXDST", ClipTime(0), ".avi", "Cam01", true},
      {"Event", ClipTime(0), ".avi", "Cam01", true},
      {"LEvent", ClipTime(1), ".avi", "Cam01", false},   // six-letter prefix
      {"Event", ClipTime(2), ".wav", "Cam01", false},    // not a camera's
      {"Event", "20070315100300002", ".avi", "Cam01", false},  // another channel's number
      {"Other", ClipTime(3), ".avi", "Cam01", false},    // neither "event" nor "kxdst"
      {"Event", "99990315100000001", ".avi", "Cam01", false},  // later than now
  };
  for (const Case& k : cases) Clip(k.prefix, k.time, k.ext.c_str(), k.channelFolder.c_str());
  // A file at the top of the channel folder is not a clip.
  ASSERT_TRUE(kxtest::WriteFile(recording + "Cam01\\Event" + ClipTime(4) + ".avi", "RIFF"));

  KX_RepairDBProcess process;
  ASSERT_EQ(1, process.Init());
  KX_PandRRequest request = kxtest::RequestFor(DbPath(), KX_PandRRequest::kTypeRepair);
  ASSERT_EQ(1, process.Scan(&request, (recording + "Cam01").c_str(), 1, nullptr));
  std::vector<KX_RepairDBProcess::FoundFile> found = *process.foundFiles;
  // The order in which the scan meets files is not part of the test, so a copy is sorted by the
  // key before looking at it.
  std::sort(found.begin(), found.end(),
            [](const KX_RepairDBProcess::FoundFile& a, const KX_RepairDBProcess::FoundFile& b) {
              return a.sortKey < b.sortKey;
            });
  ASSERT_EQ(2u, found.size());
  std::string time = ClipTime(0);
  // The key is the time with one digit put in after the hour: 0 for an Event clip, 1 for a KXDST
  // clip. 20070315100000001 becomes 200703151000000001 or 200703151010000001. Within one hour an
  // ordinary clip therefore sorts before a KXDST clip, even an Event of 10:59 before a KXDST of
  // 10:00.
  EXPECT_EQ(time.substr(0, 10) + "0" + time.substr(10), found[0].sortKey);
  EXPECT_NE(std::string::npos, found[0].path.find("Event"));
  EXPECT_EQ(time.substr(0, 10) + "1" + time.substr(10), found[1].sortKey);
}

TEST_F(RepairTest, ThousandAndOneFilesAreWrittenInChunksAndAllCounted) {
  // The clips are a minute apart, so the last one starts 16 hours 40 minutes after the first, on
  // the next day, though it lies in the same day folder.
  for (int i = 0; i < 1001; ++i) Clip("Event", ClipTime(i));
  ASSERT_TRUE(Builder().WriteTo(DbPath()));
  ASSERT_EQ(KX_RepairDBProcess::kRepaired, RunRepair(DbPath(), {recording}));
  kxtest::DbContents c = kxtest::ReadDb(DbPath());
  EXPECT_EQ(0, c.attachCode);
  // The stored counts and the number of records read back are checked separately, as a chunk could
  // be written without being counted, or the other way round.
  EXPECT_EQ(1001, c.recordCount);
  EXPECT_EQ(1001, c.activeCount);
  ASSERT_EQ(1001u, c.records.size());
  EXPECT_EQ(ClipTime(1000), c.records.back().fileName);
}

// The KXDST clip has the latest time and sorts last. When it fails to load, the two records
// gathered before it must still be written, so writing them cannot hang on the success of the last
// load.
TEST_F(RepairTest, AClipThatCannotBeLoadedLastStillLeavesTheOthersWritten) {
  Clip("Event", ClipTime(0));
  Clip("Event", ClipTime(1));
  // A daylight-saving clip is read for its times; this one has none.
  Clip("KXDST", ClipTime(2));
  ASSERT_TRUE(Builder().WriteTo(DbPath()));
  ASSERT_EQ(KX_RepairDBProcess::kRepaired, RunRepair(DbPath(), {recording}));
  EXPECT_EQ((std::vector<std::string>{ClipTime(0), ClipTime(1)}), Names(kxtest::ReadDb(DbPath())));
}

TEST_F(RepairTest, BackupDatabaseGetsItsDataOffsetAndAZeroedNameBlock) {
  dir.MakeFolder("REC\\Backup01\\0315");
  ASSERT_TRUE(kxtest::WriteFile(recording + "Backup01\\0315\\Event" + ClipTime(0) + ".avi", "RIFF"));
  DbBuilder b = Builder(DbType::kBackup);
  b.SetChannelName("Front door");
  ASSERT_TRUE(b.WriteTo(DbPath(DbType::kBackup)));
  ASSERT_EQ(KX_RepairDBProcess::kRepaired, RunRepair(DbPath(DbType::kBackup), {recording}));
  std::string bytes = kxtest::ReadFile(DbPath(DbType::kBackup));
  // A backup database starts with 32 bytes and a name block of 260, so its records begin at 292.
  // One clip adds one record of 352 bytes, 644 in total.
  ASSERT_EQ(292u + 352u, bytes.size());
  // The old name "Front door" is not carried over; the block is filled with zeros.
  EXPECT_EQ(std::string(260, '\0'), bytes.substr(32, 260));
  EXPECT_EQ(0, kxtest::ReadDb(DbPath(DbType::kBackup)).attachCode);
}

TEST_F(RepairTest, RecordsOfAnUnreachableRecordingFolderAreKeptInTimeOrder) {
  // Q: is a disk that is not there; its clips still are, somewhere.
  const std::string away = "Q:\\REC\\";
  // With clip 6 on disk, the missing clip 5 below is older than the newest rebuilt record, so the
  // rule that keeps newer records does not save it.
  for (int i : {0, 2, 6}) Clip("Event", ClipTime(i));
  DbBuilder b = Builder();
  for (int i : {1, 3}) b.AddClip(ClipTime(i), ClipTime(i), kxtest::Clip().Folder(ClipFolder(away)));
  // Deleted in the old database, so it is dropped even though its folder cannot be reached.
  b.AddClip(ClipTime(4), ClipTime(4), kxtest::Clip().Folder(ClipFolder(away)).Status(0));
  // Reachable, and its file is gone: dropped.
  b.AddClip(ClipTime(5), ClipTime(5), kxtest::Clip().Folder(ClipFolder()));
  ASSERT_TRUE(b.WriteTo(DbPath()));

  KX_RepairDBProcess process;
  ASSERT_EQ(1, process.Init());
  // The caller's own process is used here because the carried-over count and the unreachable
  // folders are read from it after the run.
  ASSERT_EQ(KX_RepairDBProcess::kRepaired, RunRepair(DbPath(), {recording, away}, &process));
  EXPECT_EQ(2u, process.CarriedOverCount());
  EXPECT_EQ((std::vector<std::string>{away}), process.UnreachableFolders());
  kxtest::DbContents c = kxtest::ReadDb(DbPath());
  // Clips 1 and 3 come from the old database and must be merged between the rebuilt 0, 2 and 6,
  // not appended behind them.
  EXPECT_EQ((std::vector<std::string>{ClipTime(0), ClipTime(1), ClipTime(2), ClipTime(3), ClipTime(6)}), Names(c));
  EXPECT_EQ(5, c.activeCount);
}

TEST_F(RepairTest, RecordsNewerThanTheRebuiltOnesAreCarriedOver) {
  Clip("Event", ClipTime(0));
  Clip("Event", ClipTime(1));
  DbBuilder b = Builder();
  // The last one is still being recorded: too young for the scan.
  const std::string young = NowMinus(60000);
  b.AddClip(ClipTime(0), ClipTime(0), kxtest::Clip().Folder(ClipFolder()));
  // No file is written for this record. It survives because it is newer than clip 1, the last
  // rebuilt one, and belongs to the recording folder.
  b.AddClip(young, young, kxtest::Clip().Folder(ClipFolder()));
  // Of a folder outside every recording folder: not carried.
  b.AddClip(NowMinus(30000), NowMinus(30000), kxtest::Clip().Folder("X:\\ELSEWHERE\\"));
  ASSERT_TRUE(b.WriteTo(DbPath()));
  ASSERT_EQ(KX_RepairDBProcess::kRepaired, RunRepair(DbPath(), {recording}));
  EXPECT_EQ((std::vector<std::string>{ClipTime(0), ClipTime(1), young}), Names(kxtest::ReadDb(DbPath())));

  // A database whose records are all newer keeps them all.
  DbBuilder n = Builder();
  n.AddClip(young, young, kxtest::Clip().Folder(ClipFolder()));
  ASSERT_TRUE(n.WriteTo(DbPath()));
  ASSERT_EQ(KX_RepairDBProcess::kRepaired, RunRepair(DbPath(), {recording}));
  EXPECT_EQ((std::vector<std::string>{ClipTime(0), ClipTime(1), young}), Names(kxtest::ReadDb(DbPath())));
}

TEST_F(RepairTest, ResultsWithoutFoldersFilesOrWhenDisabledBuffers) {
  ASSERT_TRUE(Builder().WriteTo(DbPath()));
  // Without folders there is nowhere to look, which is a failure. A folder that holds no clips is
  // a normal outcome with nothing to do.
  EXPECT_EQ(KX_RepairDBProcess::kFailed, RunRepair(DbPath(), {}));
  EXPECT_EQ(KX_RepairDBProcess::kNothingDone, RunRepair(DbPath(), {recording}));
  // Init is left out on purpose; the two-argument RunRepair would have called it.
  KX_RepairDBProcess bare;
  EXPECT_EQ(KX_RepairDBProcess::kFailed, RunRepair(DbPath(), {recording}, &bare));
}

// ---- faults and kills -----------------------------------------------------------

// The old database lists exactly the clips on disk (and deleted records):
// the active set is the same before and after a repair.
void MakeFaultFixture(RepairTest* t, DbBuilder* b, std::map<std::string, int>* active) {
  // Clip 3 is the deleted one. The old database thus has six records and five active names, and a
  // repair leaves five records with the same five names.
  for (int i = 0; i < 6; ++i) {
    b->AddClip(ClipTime(i), ClipTime(i), kxtest::Clip().Folder(t->ClipFolder()).Status(i == 3 ? 0 : 1));
    if (i != 3) (*active)[ClipTime(i)] = 1;
  }
}

// Checks what must hold whichever way a run ended: the database opens, its active names are the
// expected ones, the stored active count agrees with the records, and no working file is left
// beside it.
void ExpectWholeWith(const std::string& dbPath, const std::map<std::string, int>& expected, const std::string& where) {
  kxtest::DbContents c = kxtest::ReadDb(dbPath);
  EXPECT_EQ(0, c.attachCode) << where;
  EXPECT_EQ(expected, kxtest::ActiveNames(c)) << where;
  int active = 0;
  for (const auto& r : c.records) active += r.status != 0;
  EXPECT_EQ(active, c.activeCount) << where;
  EXPECT_TRUE(kxtest::LeftoverWorkingFiles(dbPath).empty()) << where;
}

TEST_F(RepairTest, AFailureAtAnyIoStepLosesNothing) {
  for (int i = 0; i < 6; ++i)
    if (i != 3) Clip("Event", ClipTime(i));
  DbBuilder fixture = Builder();
  std::map<std::string, int> expected;
  MakeFaultFixture(this, &fixture, &expected);
  const kxp::FaultOp ops[] = {kxp::FaultOp::kOpen, kxp::FaultOp::kRead,   kxp::FaultOp::kWrite, kxp::FaultOp::kSeek,
                              kxp::FaultOp::kMove, kxp::FaultOp::kCopy, kxp::FaultOp::kDelete};
  // For each operation the failing call moves on by one until a run makes fewer than n such calls.
  // If a repair made five of them, rounds 1 to 5 would fail one and round 6 would run undisturbed
  // and end the loop.
  for (kxp::FaultOp op : ops) {
    for (bool persistent : {false, true}) {
      bool reached = true;
      int lastResult = -1;
      for (uint32_t n = 1; reached; ++n) {
        // Stops the test if the number of calls never runs out.
        ASSERT_LT(n, 400u);
        // The database is written anew before the fault is armed, so each round starts from the
        // same state and the fixture's own writes are neither counted nor failed.
        ASSERT_TRUE(fixture.WriteTo(DbPath()));
        kxp::ResetFaults();
        kxp::FailNth(op, n, persistent);
        lastResult = RunRepair(DbPath(), {recording});
        // The count must be read before ResetFaults, and the faults must be off before the checks
        // below open the database.
        reached = kxp::FaultCallCount(op) >= n;
        kxp::ResetFaults();
        std::string where = "op " + std::to_string(static_cast<int>(op)) + (persistent ? " from " : " at ") +
                            std::to_string(n);
        ASSERT_TRUE(lastResult == KX_RepairDBProcess::kRepaired || lastResult == KX_RepairDBProcess::kFailed ||
                    lastResult == KX_RepairDBProcess::kNothingDone)
            << where;
        ExpectWholeWith(DbPath(), expected, where);
        // The names alone cannot tell a repaired database from the old one. The record count can:
        // five, against six with the deleted clip.
        if (lastResult == KX_RepairDBProcess::kRepaired)
          EXPECT_EQ(expected.size(), kxtest::ReadDb(DbPath()).records.size()) << where;
      }
      // The last round met no fault, so it has to be a full repair.
      EXPECT_EQ(KX_RepairDBProcess::kRepaired, lastResult) << static_cast<int>(op);
    }
  }
}

// The observer is a plain function, so what it needs is kept in globals. They are set in the child
// process.
uint64_t g_stopAt = 0;
uint64_t g_mutations = 0;
std::string g_marker;

// Counts the calls that write, move, copy or delete, and halts before the chosen one is carried
// out.
void StopAtCall(kxp::FaultOp op, uint64_t) {
  if (op == kxp::FaultOp::kRead || op == kxp::FaultOp::kSeek || op == kxp::FaultOp::kOpen) return;
  if (++g_mutations != g_stopAt) return;
  // Should this write come through the observer itself, the count is already past g_stopAt and it
  // goes straight on.
  kxtest::WriteFile(g_marker, "stopped");
  // Never returns: the process stands still at this step until the parent kills it.
  for (;;) kxp::SleepMs(1000);
}

// args: database, recording folder, mutating call to stop before, marker.
KX_CHILD_MODE(repair_until_killed) {
  if (args.size() != 4) return 250;
  g_stopAt = std::strtoull(args[2].c_str(), nullptr, 10);
  g_marker = args[3];
  kxp::SetFaultObserver(&StopAtCall);
  return RunRepair(args[0], {args[1]});
}

TEST_F(RepairTest, AProcessKilledAtAnyStepIsRecoveredByTheNextOne) {
  for (int i = 0; i < 6; ++i)
    if (i != 3) Clip("Event", ClipTime(i));
  DbBuilder fixture = Builder();
  std::map<std::string, int> base;
  MakeFaultFixture(this, &fixture, &base);
  bool completed = false;
  // Round k kills the child before its k-th mutating call. Once k is larger than the number of
  // such calls the child ends by itself, and that round is the last.
  for (int k = 1; k < 200 && !completed; ++k) {
    ASSERT_TRUE(fixture.WriteTo(DbPath()));
    // A new name for each round, or the marker of the round before would look like this child's.
    std::string marker = dir.Path("stop" + std::to_string(k));
    kxp::ProcessHandle child = kxtest::StartChild("repair_until_killed", {DbPath(), recording, std::to_string(k), marker});
    ASSERT_NE(nullptr, child);
    int exitCode = -1;
    bool ended = false;
    while (!ended && !kxtest::FileExists(marker)) ended = kxp::WaitProcess(child, 5, &exitCode);
    if (!ended) {
      kxp::KillProcess(child);
      // The killed process must be gone, and its open files with it, before the recorder opens the
      // same database.
      kxp::WaitProcess(child, 30000, &exitCode);
    } else {
      completed = true;
      EXPECT_EQ(KX_RepairDBProcess::kRepaired, exitCode);
    }
    kxp::CloseProcess(child);
    // The recorder is the next process to open the database, so it has to do the recovery, and
    // then it adds two clips of its own.
    kxtest::RecorderPlan plan;
    plan.dbPath = DbPath();
    plan.firstStart = NowMinus(60000 - 1000 * k);
    plan.count = 2;
    plan.stepMs = 100;
    plan.folder = ClipFolder();
    ASSERT_EQ(2, kxtest::FinishChild(kxtest::StartRecorder(plan))) << k;
    // The active names are the same in the old and the repaired database, so one expectation fits
    // a kill before or after the swap.
    std::map<std::string, int> expected = base;
    for (int i = 0; i < 2; ++i) expected[kxtest::RecorderClipName(plan, i)] = 1;
    ExpectWholeWith(DbPath(), expected, "killed before mutating call " + std::to_string(k));
  }
  // Fails if the round limit ended the loop before the child ever got through a whole repair.
  EXPECT_TRUE(completed);
}

}  // namespace
