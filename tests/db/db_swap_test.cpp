// Recovery of a replacement left unfinished: whatever a dead pack or repair
// left beside the database is settled by the next open for writing or by the
// next append, and reading changes nothing.
#include "db/db_swap.h"

#include <gtest/gtest.h>

#include "db/log_db.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/db_check.h"
#include "support/db_writer.h"
#include "support/recorder_standin.h"
#include "support/temp_dir.h"

using kxtest::DbBuilder;

namespace {

std::string Name(int i) { return kxtest::ShiftTime("20070315100000000", 60000LL * i); }

DbBuilder Clips(int from, int count) {
  DbBuilder b(kxtest::DbType::kCamera, 1);
  for (int i = from; i < from + count; ++i) b.AddClip(Name(i), Name(i));
  return b;
}

std::map<std::string, int> NamesOf(int from, int count) {
  std::map<std::string, int> m;
  for (int i = from; i < from + count; ++i) m[Name(i)] = 1;
  return m;
}

class SwapRecoveryTest : public ::testing::Test {
 protected:
  std::string Db() const { return dir.Path("Cam1.db"); }
  std::string Working(const char* ext) const { return kx::WorkingFileName(Db(), ext); }
  kxtest::TempDir dir;
};

TEST_F(SwapRecoveryTest, WorkingNamesReplaceTheExtension) {
  EXPECT_EQ("d:\\db\\cam12.pk", kx::WorkingFileName("D:\\DB\\Cam12.db", ".pk"));
  EXPECT_EQ("d:\\x.db\\backupa3.bk", kx::WorkingFileName("D:\\X.DB\\BackupA3.DB", ".bk"));
}

TEST_F(SwapRecoveryTest, LeftoversAreSettledByTheNextOpenForWriting) {
  // What a kill at each point of the replacement leaves, and what the
  // database then holds: the old one (0..4) or the new one (0..5).
  struct Case {
    const char* what;
    bool db, bk, pk, pd, rd;
    std::map<std::string, int> expected;
  } cases[] = {
      {"working copies only", true, false, true, true, true, NamesOf(0, 5)},
      {"database renamed aside", false, true, true, false, false, NamesOf(0, 5)},
      {"new file in place", true, true, false, false, false, NamesOf(0, 6)},
      {"repair's copy in place", true, true, false, false, true, NamesOf(0, 6)},
  };
  for (const Case& k : cases) {
    DbBuilder oldDb = Clips(0, 5), newDb = Clips(0, 6);
    kxp::PlainDelete(Db(), nullptr);
    if (k.db) {
      ASSERT_TRUE((k.bk ? newDb : oldDb).WriteTo(Db()));
    }
    if (k.bk) {
      ASSERT_TRUE(oldDb.WriteTo(Working(".bk")));
    }
    if (k.pk) {
      ASSERT_TRUE(DbBuilder(newDb).TruncateTo(32 + 352 * 2 + 10).WriteTo(Working(".pk")));
    }
    if (k.pd) {
      ASSERT_TRUE(oldDb.WriteTo(Working(".pd")));
    }
    if (k.rd) {
      ASSERT_TRUE(newDb.WriteTo(Working(".rd")));
    }
    kxtest::DbContents c = kxtest::ReadDb(Db());
    EXPECT_EQ(0, c.attachCode) << k.what;
    EXPECT_EQ(k.expected, kxtest::ActiveNames(c)) << k.what;
    EXPECT_TRUE(kxtest::LeftoverWorkingFiles(Db()).empty()) << k.what;
  }
}

TEST_F(SwapRecoveryTest, AnAppendToAMissingDatabaseRestoresItFirst) {
  ASSERT_TRUE(Clips(0, 5).WriteTo(Working(".bk")));
  kxtest::RecorderPlan plan;
  plan.dbPath = Db();
  plan.firstStart = Name(10);
  plan.count = 2;
  ASSERT_EQ(2, kxtest::RunRecorder(plan));
  std::map<std::string, int> expected = NamesOf(0, 5);
  expected[Name(10)] = 1;
  expected[Name(11)] = 1;
  EXPECT_EQ(expected, kxtest::ActiveNames(kxtest::ReadDb(Db())));
  EXPECT_FALSE(kxtest::FileExists(Working(".bk")));
}

TEST_F(SwapRecoveryTest, AnOpenForReadingChangesNothing) {
  ASSERT_TRUE(Clips(0, 6).WriteTo(Db()));
  CLogDBM d;
  ASSERT_EQ(CLogDBM::kAttachOk, d.Attach(Db().c_str(), -1, 0, 0, nullptr));
  ASSERT_TRUE(Clips(0, 5).WriteTo(Working(".bk")));
  ASSERT_TRUE(Clips(0, 5).WriteTo(Working(".pd")));
  ASSERT_EQ(1, d.OpenLogDB(CLogDBM::kFlagsReadOnly, CLogDBM::kWaitForever));
  d.CloseLogDB();
  EXPECT_EQ(2u, kxtest::LeftoverWorkingFiles(Db()).size());
  ASSERT_EQ(1, d.OpenForUse(CLogDBM::kWaitForever, 0));
  d.CloseLogDB();
  EXPECT_TRUE(kxtest::LeftoverWorkingFiles(Db()).empty());
}

// args: database, ready marker. Takes the header mutex, then waits to be
// killed with it held.
KX_CHILD_MODE(swap_hold_lock) {
  if (args.size() != 2) return 250;
  CLogDBM d;
  if (d.Attach(args[0].c_str(), -1, 0, 0, nullptr) != 0) return 2;
  if (!d.OpenForUse(CLogDBM::kWaitForever, 0)) return 3;
  d.file.Close();
  // The dead pack's moment: the database renamed aside.
  if (!kxp::MoveFileTo(args[0], kx::WorkingFileName(args[0], ".bk"), false, nullptr)) return 4;
  kxtest::WriteFile(args[1], "held");
  for (;;) kxp::SleepMs(1000);
}

TEST_F(SwapRecoveryTest, AnAbandonedHeaderMutexIsTakenAndTheDatabaseRestored) {
  ASSERT_TRUE(Clips(0, 5).WriteTo(Db()));
  std::string marker = dir.Path("held");
  kxp::ProcessHandle child = kxtest::StartChild("swap_hold_lock", {Db(), marker});
  ASSERT_NE(nullptr, child);
  ASSERT_TRUE(kxtest::WaitForMarker(marker));
  ASSERT_FALSE(kxtest::FileExists(Db()));
  // The recorder, in another process, waits on the held mutex...
  kxtest::RecorderPlan plan;
  plan.dbPath = Db();
  plan.firstStart = Name(20);
  plan.count = 1;
  kxp::ProcessHandle recorder = kxtest::StartRecorder(plan);
  ASSERT_NE(nullptr, recorder);
  kxp::SleepMs(200);
  EXPECT_FALSE(kxtest::FileExists(Db())) << "no fresh database beside the renamed one";
  // ...and, once the holder is killed, restores the database and appends.
  kxp::KillProcess(child);
  kxp::WaitProcess(child, 30000, nullptr);
  kxp::CloseProcess(child);
  EXPECT_EQ(1, kxtest::FinishChild(recorder));
  std::map<std::string, int> expected = NamesOf(0, 5);
  expected[Name(20)] = 1;
  EXPECT_EQ(expected, kxtest::ActiveNames(kxtest::ReadDb(Db())));
  EXPECT_TRUE(kxtest::LeftoverWorkingFiles(Db()).empty());
}

}  // namespace
