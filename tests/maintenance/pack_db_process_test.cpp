// The pack process: what it keeps, drops and restores, the records appended
// while it runs, and that the database survives a failure or a kill at every
// step.
#include "maintenance/pack_db_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "db/db_swap.h"
#include "db/event_record.h"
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

// Builds small databases on disk, runs the pack over them and reads the result back, comparing
// names, statuses, counts and leftover files. RunPack is the common path: it sets up a fresh
// process and context, so one run hands nothing to the next except the database itself. The fault
// tests repeat that run while I/O calls are made to fail, and the kill test runs it in a child
// process that halts at a chosen step. Clip names come from one start time, so an index stands for
// a clip and string order is time order.
const char kFirst[] = "20070315100000000";

// Deletes given records through the live file after the swap, as the
// service's recycled list does, and notes what it was called with.
class RecordingCallback : public KX_PandRCallback {
 public:
  void SetCurrent(int32_t channel, int32_t kind) override {
    currentChannel = channel;
    currentKind = kind;
  }
  void ClearCurrent() override { currentChannel = currentKind = 0; }
  // Counts the call before the early return, so a test that deletes nothing can still see that it
  // happened. With names given, it walks the live file and clears the status byte of the matching
  // records.
  void ApplyRecycled(CLogDBM* database, kxp::Handle) override {
    ++applied;
    if (deleteNames.empty() || !database->OpenForUse(CLogDBM::kWaitForever, 0)) return;
    uint8_t record[kx::kEventRecordSize];
    uint64_t at;
    // The read returns the record's offset in the file. Zero can mean the end because the header
    // lies there, so no record starts at 0.
    while ((at = database->ReadNextValidRaw(record)) != 0) {
      if (deleteNames.count(kx::RecordFileName(record))) {
        // Byte 0 of a record is its status, and 0 marks it deleted. The record keeps its place in
        // the file.
        record[0] = 0;
        database->WriteRecordAt(at, record, 0);
        // Sets the position to the record after the one just rewritten, so the walk goes on from
        // there wherever the write left the file position.
        database->Seek(at + kx::kEventRecordSize);
      }
    }
    database->CloseLogDB();
  }
  // Starting at -1 lets a test tell the 0 that ClearCurrent leaves from a callback that was not
  // called.
  int32_t currentChannel = -1, currentKind = -1;
  int applied = 0;
  std::set<std::string> deleteNames;
};

// A packMinimum of 0 makes the pack rewrite the file even when no record is deleted, which several
// tests rely on. Without partitions no media check drops records. The result is the one Run gives,
// or -1 if Init fails before it.
int RunPack(const std::string& dbPath, int packMinimum = 0, const std::vector<std::string>& partitions = {},
            KX_PandRCallback* callback = nullptr) {
  KX_PackDBProcess process;
  if (!process.Init()) return -1;
  KX_PandRWorkContext context;
  context.request = kxtest::RequestFor(dbPath, KX_PandRRequest::kTypePack);
  context.request.packMinimum = packMinimum;
  context.folders = partitions;
  context.callback = callback;
  return process.Run(&context);
}

class PackTest : public ::testing::Test {
 protected:
  // The builder here serves just for its file name. Type and channel must match those in Builder,
  // or a test would write one file and pack another.
  std::string DbPath(DbType type = DbType::kCamera) const {
    DbBuilder b(type, 1);
    return dir.Path(b.FileName());
  }
  // The media file a default clip of this builder names.
  std::string MediaPath(const std::string& name) const { return dir.Path("REC\\CAM01\\0315\\Event" + name + ".Avi"); }
  DbBuilder Builder(DbType type = DbType::kCamera) const {
    DbBuilder b(type, 1);
    // Media paths stored in the records point into the temporary folder, so a test decides whether
    // a clip's media exists by creating the file there or not.
    b.SetMediaRoot(dir.Path("REC\\"));
    return b;
  }
  kxtest::TempDir dir;
};

// One minute apart per index: Name(0) is 20070315100000000 and Name(1) is 20070315100100000. The
// fixed width is what makes comparing the strings the same as comparing the times.
std::string Name(int i) { return kxtest::ShiftTime(kFirst, 60000LL * i); }

TEST_F(PackTest, KeepsActiveRecordsDropsTheRestAndLeavesNoWorkingFiles) {
  DbBuilder b = Builder();
  // Statuses 0, 5 and 6 are dropped, at indexes 1, 3, 5 and 6. Indexes 0, 2, 4, 7 and 8 stay, in
  // their old order and with their status unchanged.
  const int statuses[] = {1, 0, 3, 5, 4, 6, 0, 1, 2};
  for (int i = 0; i < 9; ++i) b.AddClip(Name(i), Name(i), kxtest::Clip().Status(statuses[i]));
  ASSERT_TRUE(b.WriteTo(DbPath()));

  RecordingCallback callback;
  ASSERT_EQ(KX_PackDBProcess::kPacked, RunPack(DbPath(), 0, {}, &callback));

  kxtest::DbContents c = kxtest::ReadDb(DbPath());
  ASSERT_EQ(0, c.attachCode);
  std::vector<std::string> names;
  std::vector<int> kept;
  for (const auto& r : c.records) {
    names.push_back(r.fileName);
    kept.push_back(r.status);
  }
  EXPECT_EQ((std::vector<std::string>{Name(0), Name(2), Name(4), Name(7), Name(8)}), names);
  // A status-2 clip whose media is still missing stays unreadable.
  EXPECT_EQ((std::vector<int>{1, 3, 4, 1, 2}), kept);
  EXPECT_EQ(5, c.recordCount);
  EXPECT_EQ(5, c.activeCount);
  // The last date has to follow the last record kept, here index 8.
  EXPECT_EQ(Name(8), c.lastDate);
  EXPECT_EQ(1, callback.applied);
  EXPECT_EQ(0, callback.currentChannel);
  EXPECT_TRUE(kxtest::LeftoverWorkingFiles(DbPath()).empty());
}

// Nine of the twelve clips are deleted. A minimum of 10 is not reached and the file stays byte for
// byte the same; a minimum of 9 is met exactly, so the limit is inclusive and three clips remain.
TEST_F(PackTest, PackMinimumAboveTheDeletedCountLeavesTheFileAlone) {
  DbBuilder b = Builder();
  for (int i = 0; i < 12; ++i) b.AddClip(Name(i), Name(i), kxtest::Clip().Status(i < 9 ? 0 : 1));
  ASSERT_TRUE(b.WriteTo(DbPath()));
  std::string before = kxtest::ReadFile(DbPath());
  EXPECT_EQ(KX_PackDBProcess::kNothingToPack, RunPack(DbPath(), 10));
  EXPECT_EQ(before, kxtest::ReadFile(DbPath()));
  EXPECT_EQ(KX_PackDBProcess::kPacked, RunPack(DbPath(), 9));
  EXPECT_EQ(3u, kxtest::ReadDb(DbPath()).records.size());
}

TEST_F(PackTest, AllDeletedPacksToTheHeaderAlone) {
  DbBuilder b = Builder();
  for (int i = 0; i < 4; ++i) b.AddClip(Name(i), Name(i), kxtest::Clip().Status(0));
  ASSERT_TRUE(b.WriteTo(DbPath()));
  ASSERT_EQ(KX_PackDBProcess::kPacked, RunPack(DbPath()));
  kxtest::DbContents c = kxtest::ReadDb(DbPath());
  EXPECT_EQ(0, c.attachCode);
  EXPECT_EQ(0, c.recordCount);
  EXPECT_EQ(0, c.activeCount);
  // A camera database has a 32-byte header, so this size means that no record bytes are left
  // behind it.
  EXPECT_EQ(32u, kxtest::ReadFile(DbPath()).size());
}

TEST_F(PackTest, UnreadableRecordsComeBackWhenTheirMediaIsThere) {
  struct Case {
    bool present;
    bool system;
    // The status after the pack depends on the media file: present with the system attribute gives
    // 4, present without it gives 3, and a missing file leaves the record at 2.
    int expected;
  } cases[] = {{true, true, 4}, {true, false, 3}, {false, false, 2}};
  DbBuilder b = Builder();
  for (int i = 0; i < 3; ++i) {
    b.AddClip(Name(i), Name(i), kxtest::Clip().Status(2));
    if (cases[i].present) {
      dir.MakeFolder("REC\\CAM01\\0315");
      ASSERT_TRUE(kxtest::WriteFile(MediaPath(Name(i)), "RIFF"));
      if (cases[i].system) ASSERT_TRUE(kxp::SetAttributes(MediaPath(Name(i)), kxp::kAttrSystem, nullptr));
    }
  }
  // The media files and their attributes are in place by now. They have to be there before the
  // pack runs, as it picks the new status from them.
  ASSERT_TRUE(b.WriteTo(DbPath()));
  ASSERT_EQ(KX_PackDBProcess::kPacked, RunPack(DbPath()));
  kxtest::DbContents c = kxtest::ReadDb(DbPath());
  ASSERT_EQ(3u, c.records.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cases[i].expected, c.records[i].status) << i;
}

TEST_F(PackTest, PartitionCheckDropsOnlyRecordsWhoseMediaIsGoneFromANamedReachableDrive) {
  // Record 0 has its media, record 1 has not; record 2 lies on a drive that
  // is not there at all (a removed disk).
  dir.MakeFolder("REC\\CAM01\\0315");
  ASSERT_TRUE(kxtest::WriteFile(MediaPath(Name(0)), "RIFF"));
  // The drive letter and colon of the temporary folder, the same form as the partition names in
  // the cases below.
  const std::string here = dir.path().substr(0, 2);
  struct Case {
    std::vector<std::string> partitions;
    // Record 1 goes only when its own drive is named. Naming just q: keeps it, since its drive is
    // then not checked, and keeps record 2 as well, since a drive that cannot be reached says
    // nothing about whether the media is gone.
    std::vector<std::string> kept;
  } cases[] = {
      {{}, {Name(0), Name(1), Name(2)}},
      {{"q:"}, {Name(0), Name(1), Name(2)}},
      {{here}, {Name(0), Name(2)}},
      {{"q:", here, "w:"}, {Name(0), Name(2)}},
  };
  for (const Case& k : cases) {
    // The database is written anew for each case, because the pack before it may have dropped
    // record 1.
    DbBuilder b = Builder();
    b.AddClip(Name(0), Name(0));
    b.AddClip(Name(1), Name(1));
    b.AddClip(Name(2), Name(2), kxtest::Clip().Folder("Q:\\REC\\CAM01\\0315\\"));
    ASSERT_TRUE(b.WriteTo(DbPath()));
    ASSERT_EQ(KX_PackDBProcess::kPacked, RunPack(DbPath(), 0, k.partitions));
    std::vector<std::string> names;
    for (const auto& r : kxtest::ReadDb(DbPath()).records) names.push_back(r.fileName);
    EXPECT_EQ(k.kept, names) << k.partitions.size();
    // Records are dropped; no media file is touched.
    EXPECT_TRUE(kxtest::FileExists(MediaPath(Name(0))));
  }
}

TEST_F(PackTest, TornLastRecordIsLeftOutAndTheDatabaseStillPacks) {
  DbBuilder b = Builder();
  for (int i = 0; i < 5; ++i) b.AddClip(Name(i), Name(i), kxtest::Clip().Status(i == 1 ? 0 : 1));
  // 100 bytes are less than one 352-byte record, so the file ends in a fragment, as after an
  // append that was cut short.
  b.AppendTail(std::vector<uint8_t>(100, 0x41));
  ASSERT_TRUE(b.WriteTo(DbPath()));
  // Once corrected, every later attach answers "repaired".
  { CLogDBM d; ASSERT_EQ(CLogDBM::kAttachRepaired, d.Attach(DbPath().c_str(), -1, 0, 0, nullptr)); }
  ASSERT_EQ(KX_PackDBProcess::kPacked, RunPack(DbPath()));
  kxtest::DbContents c = kxtest::ReadDb(DbPath());
  // The packed file attaches with 0 again rather than as repaired, so the fragment was not carried
  // over. Of the five whole records the one with status 0 is gone as well, which leaves four.
  EXPECT_EQ(0, c.attachCode);
  EXPECT_EQ(4u, c.records.size());
  EXPECT_EQ(4, c.activeCount);
}

TEST_F(PackTest, BackupDatabaseKeepsItsDataOffsetAndChannelName) {
  DbBuilder b = Builder(DbType::kBackup);
  b.SetChannelName("Front door");
  for (int i = 0; i < 4; ++i) b.AddClip(Name(i), Name(i), kxtest::Clip().Status(i % 2));
  ASSERT_TRUE(b.WriteTo(DbPath(DbType::kBackup)));
  ASSERT_EQ(KX_PackDBProcess::kPacked, RunPack(DbPath(DbType::kBackup)));
  kxtest::DbContents c = kxtest::ReadDb(DbPath(DbType::kBackup));
  EXPECT_EQ(0, c.attachCode);
  // In a backup database the records start at 292 instead of 32. A pack that assumed the camera
  // layout would lose the channel name, which lies between the two.
  EXPECT_EQ(292u, c.dataOffset);
  EXPECT_EQ(2u, c.records.size());
  std::string bytes = kxtest::ReadFile(DbPath(DbType::kBackup));
  // Two of the four records are kept, so the file is 292 + 2 * 352 = 996 bytes long.
  ASSERT_EQ(292u + 2 * 352, bytes.size());
  // The name starts at byte 32 and is read up to its terminating zero.
  EXPECT_EQ("Front door", std::string(bytes.c_str() + 32));
}

TEST_F(PackTest, RecycledRecordsAreDeletedAfterTheSwap) {
  DbBuilder b = Builder();
  for (int i = 0; i < 5; ++i) b.AddClip(Name(i), Name(i));
  ASSERT_TRUE(b.WriteTo(DbPath()));
  RecordingCallback callback;
  callback.deleteNames = {Name(0), Name(1)};
  ASSERT_EQ(KX_PackDBProcess::kPacked, RunPack(DbPath(), 0, {}, &callback));
  kxtest::DbContents c = kxtest::ReadDb(DbPath());
  // The two names are cleared by the callback after the pack has kept all five records. The active
  // names and the active count must both show it, so the write through the live file also has to
  // bring the count down.
  EXPECT_EQ((std::map<std::string, int>{{Name(2), 1}, {Name(3), 1}, {Name(4), 1}}), kxtest::ActiveNames(c));
  EXPECT_EQ(3, c.activeCount);
}

TEST_F(PackTest, StopsWhenDisabledWithoutBuffersOrAborted) {
  DbBuilder b = Builder();
  for (int i = 0; i < 3; ++i) b.AddClip(Name(i), Name(i), kxtest::Clip().Status(i % 2));
  ASSERT_TRUE(b.WriteTo(DbPath()));
  std::string before = kxtest::ReadFile(DbPath());

  KX_PackDBProcess bare;
  KX_PandRWorkContext context;
  context.request = kxtest::RequestFor(DbPath(), KX_PandRRequest::kTypePack);
  // Init was not called on this object, so it has no buffers and Run gives up before it touches
  // the database.
  EXPECT_EQ(KX_PackDBProcess::kStopped, bare.Run(&context));

  KX_PackDBProcess process;
  ASSERT_EQ(1, process.Init());
  // The event is set before the run starts, so the pack finds the abort at once. The test owns the
  // handle and closes it itself after Run has returned.
  context.abortEvent = kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kSystem, true, true, nullptr, nullptr);
  ASSERT_NE(nullptr, context.abortEvent);
  EXPECT_EQ(KX_PackDBProcess::kStopped, process.Run(&context));
  kxp::CloseObject(context.abortEvent);
  EXPECT_EQ(before, kxtest::ReadFile(DbPath()));
  EXPECT_TRUE(kxtest::LeftoverWorkingFiles(DbPath()).empty());
}

TEST_F(PackTest, WriteItemRefusesBadCountsAndCapsAtTheBuffer) {
  KX_PackDBProcess process;
  // Before Init there is no buffer to write from, so even a valid count is refused.
  EXPECT_EQ(0, process.WriteItem(1, nullptr));
  ASSERT_EQ(1, process.Init());
  EXPECT_EQ(0, process.WriteItem(-1, nullptr));
  // Nothing kept: nothing written, success.
  std::memset(process.inputBlock + 4, 0, 500 * 352);
  // 600 is more than the 500 record slots cleared above. The count is capped instead of refused,
  // every slot reads as status 0, and the call succeeds with a record count still at 0.
  EXPECT_EQ(1, process.WriteItem(600, nullptr));
  EXPECT_EQ(0, process.packedFile.header.recordCount);
}

// ---- faults and kills -----------------------------------------------------------

// Records of every status that stays: the active set before and after a
// pack is the same.
DbBuilder FaultFixture(const std::string& mediaRoot) {
  DbBuilder b(DbType::kCamera, 1);
  b.SetMediaRoot(mediaRoot);
  // Three of the twelve are deleted and nine stay. Statuses 5 and 6 are left out on purpose: they
  // are not 0, yet a pack drops them, so the expected set would depend on whether the pack got
  // through.
  const int statuses[] = {1, 0, 3, 1, 0, 4, 1, 2, 1, 0, 1, 1};
  for (int i = 0; i < 12; ++i) b.AddClip(Name(i), Name(i), kxtest::Clip().Status(statuses[i]));
  return b;
}

// Checks that the database is consistent whether or not the pack completed. The active records are
// recounted from their status and compared with the count the database reports, so a header that
// disagrees with its records shows up here.
void ExpectWholeWith(const std::string& dbPath, std::map<std::string, int> expected, const std::string& where) {
  kxtest::DbContents c = kxtest::ReadDb(dbPath);
  EXPECT_EQ(0, c.attachCode) << where;
  EXPECT_EQ(expected, kxtest::ActiveNames(c)) << where;
  int active = 0;
  for (const auto& r : c.records) active += r.status != 0;
  EXPECT_EQ(active, c.activeCount) << where;
  EXPECT_EQ(static_cast<int32_t>(c.records.size()), c.recordCount) << where;
  EXPECT_TRUE(kxtest::LeftoverWorkingFiles(dbPath).empty()) << where;
}

TEST_F(PackTest, AFailureAtAnyIoStepLosesNothing) {
  const kxp::FaultOp ops[] = {kxp::FaultOp::kOpen, kxp::FaultOp::kRead,   kxp::FaultOp::kWrite, kxp::FaultOp::kSeek,
                              kxp::FaultOp::kMove, kxp::FaultOp::kCopy, kxp::FaultOp::kDelete};
  DbBuilder fixture = FaultFixture(dir.Path("REC\\"));
  std::map<std::string, int> expected;
  for (size_t i = 0; i < fixture.RecordCount(); ++i)
    if (fixture.RecordBytes(i)[0]) expected[kx::RecordFileName(fixture.RecordBytes(i))] = 1;
  for (kxp::FaultOp op : ops) {
    // Once with a single failing call, which a retry can get past, and once with that call and all
    // later ones of the same kind failing.
    for (bool persistent : {false, true}) {
      // n is raised until the run no longer reaches the n-th call.
      bool reached = true;
      int lastResult = -1;
      // If a clean pack makes 12 calls of one kind, n from 1 to 12 hits each of them in turn, and
      // n = 13 runs undisturbed and ends the loop.
      for (uint32_t n = 1; reached; ++n) {
        // A bound against an endless loop, should the number of calls keep growing with n.
        ASSERT_LT(n, 400u);
        // Written before the fault is armed, so the calls that create the database are not the
        // ones that fail.
        ASSERT_TRUE(fixture.WriteTo(DbPath()));
        kxp::ResetFaults();
        kxp::FailNth(op, n, persistent);
        lastResult = RunPack(DbPath());
        // Has to be read before the reset below, which clears the count. The reset in turn has to
        // come before the checks, or the fault would hit their own reads.
        reached = kxp::FaultCallCount(op) >= n;
        kxp::ResetFaults();
        std::string where = "op " + std::to_string(static_cast<int>(op)) + (persistent ? " from " : " at ") +
                            std::to_string(n);
        // A fault may make the pack fail, but it must not pass for a stop or for a file with
        // nothing to pack.
        ASSERT_TRUE(lastResult == KX_PackDBProcess::kPacked || lastResult == KX_PackDBProcess::kFailed) << where;
        ExpectWholeWith(DbPath(), expected, where);
        // Packed means packed: the deleted records are gone.
        if (lastResult == KX_PackDBProcess::kPacked)
          EXPECT_EQ(expected.size(), kxtest::ReadDb(DbPath()).records.size()) << where;
      }
      // The last run of the loop did not reach its fault, so it has to succeed. This also shows
      // that the failed runs left nothing that blocks a later pack.
      EXPECT_EQ(KX_PackDBProcess::kPacked, lastResult) << static_cast<int>(op);
    }
  }
}

// The child's count of mutating calls, and where it stops to be killed.
uint64_t g_stopAt = 0;
uint64_t g_mutations = 0;
std::string g_marker;

// Runs in the child on its file calls. Opens, reads and seeks are not counted because they leave
// the files as they are, so a kill there would repeat the state of a neighbouring step.
void StopAtCall(kxp::FaultOp op, uint64_t) {
  if (op == kxp::FaultOp::kRead || op == kxp::FaultOp::kSeek || op == kxp::FaultOp::kOpen) return;
  if (++g_mutations != g_stopAt) return;
  kxtest::WriteFile(g_marker, "stopped");
  // Stays here with the pack's handles still open until the parent kills the process, so no
  // cleanup code of the pack gets to run.
  for (;;) kxp::SleepMs(1000);
}

// args: database, mutating call to stop before, marker. Exit: the pack's result.
KX_CHILD_MODE(pack_until_killed) {
  if (args.size() != 3) return 250;
  g_stopAt = std::strtoull(args[1].c_str(), nullptr, 10);
  g_marker = args[2];
  // Set after g_stopAt and g_marker, which the observer reads, and before the pack, so that
  // counting starts with the pack's first mutating call.
  kxp::SetFaultObserver(&StopAtCall);
  return RunPack(args[0]);
}

TEST_F(PackTest, AProcessKilledAtAnyStepIsRecoveredByTheNextOne) {
  DbBuilder fixture = FaultFixture(dir.Path("REC\\"));
  std::map<std::string, int> base;
  for (size_t i = 0; i < fixture.RecordCount(); ++i)
    if (fixture.RecordBytes(i)[0]) base[kx::RecordFileName(fixture.RecordBytes(i))] = 1;
  bool completed = false;
  // Each round lets the child get one mutating call further. The loop ends when a child finishes
  // without reaching call k, which means that every step before has been tried.
  for (int k = 1; k < 200 && !completed; ++k) {
    ASSERT_TRUE(fixture.WriteTo(DbPath()));
    // A marker of its own for each round; one left from the round before would look as if the new
    // child had already stopped.
    std::string marker = dir.Path("stop" + std::to_string(k));
    kxp::ProcessHandle child =
        kxtest::StartChild("pack_until_killed", {DbPath(), std::to_string(k), marker});
    ASSERT_NE(nullptr, child);
    int exitCode = -1;
    bool ended = false;
    while (!ended && !kxtest::FileExists(marker)) ended = kxp::WaitProcess(child, 5, &exitCode);
    if (!ended) {
      kxp::KillProcess(child);
      // Waits until the process is really gone, since its open handles could otherwise still block
      // the recorder.
      kxp::WaitProcess(child, 30000, &exitCode);
    } else {
      completed = true;
      EXPECT_EQ(KX_PackDBProcess::kPacked, exitCode);
    }
    kxp::CloseProcess(child);
    // The recorder appends next, from another process: even a database
    // renamed aside by the dead pack gets its records.
    kxtest::RecorderPlan plan;
    plan.dbPath = DbPath();
    // Far behind the fixture's last clip, Name(11): round 1 starts at Name(110), so the new names
    // cannot meet an existing one.
    plan.firstStart = Name(100 + 10 * k);
    plan.count = 2;
    plan.folder = dir.Path("REC\\CAM01\\0315\\");
    ASSERT_EQ(2, kxtest::FinishChild(kxtest::StartRecorder(plan))) << k;
    std::map<std::string, int> expected = base;
    for (int i = 0; i < 2; ++i) expected[kxtest::RecorderClipName(plan, i)] = 1;
    ExpectWholeWith(DbPath(), expected, "killed before mutating call " + std::to_string(k));
  }
  // Without this the test would also pass if the loop ran into its limit with steps still untried.
  EXPECT_TRUE(completed);
}

TEST_F(PackTest, RecordsAppendedDuringThePackFollowThePackedOnes) {
  DbBuilder b = Builder();
  // Every third clip is deleted, so 1000 go and 2000 stay. The size gives the recorder time to
  // append while a pack is under way.
  for (int i = 0; i < 3000; ++i) b.AddClip(Name(i), Name(i), kxtest::Clip().Status(i % 3 ? 1 : 0));
  ASSERT_TRUE(b.WriteTo(DbPath()));
  kxtest::RecorderPlan plan;
  plan.dbPath = DbPath();
  plan.firstStart = Name(5000);
  plan.count = 60;
  plan.pauseMs = 2;
  plan.folder = dir.Path("REC\\CAM01\\0315\\");
  kxp::ProcessHandle recorder = kxtest::StartRecorder(plan);
  ASSERT_NE(nullptr, recorder);
  int packs = 0;
  // The second and third pack have no deleted records left to drop but still rewrite the file,
  // which gives the appends more swaps to run into.
  for (; packs < 3; ++packs) ASSERT_EQ(KX_PackDBProcess::kPacked, RunPack(DbPath()));
  ASSERT_EQ(plan.count, kxtest::FinishChild(recorder));
  // One more pack after the recorder has ended, so that clips appended after the third pack also
  // go through one.
  RunPack(DbPath());

  kxtest::DbContents c = kxtest::ReadDb(DbPath());
  std::map<std::string, int> expected;
  for (int i = 0; i < 3000; ++i)
    if (i % 3) expected[Name(i)] = 1;
  for (int i = 0; i < plan.count; ++i) expected[kxtest::RecorderClipName(plan, i)] = 1;
  // The map holds how often a name occurs, so a clip copied twice fails here just as a lost one
  // does.
  EXPECT_EQ(expected, kxtest::ActiveNames(c));
  // In time order: the appended clips behind the packed ones.
  for (size_t i = 1; i < c.records.size(); ++i) EXPECT_LT(c.records[i - 1].fileName, c.records[i].fileName) << i;
  EXPECT_TRUE(kxtest::LeftoverWorkingFiles(DbPath()).empty());
}

}  // namespace
