// The month entries a session learned of a file are used again by the next
// open only while the file is the same: a file replaced, truncated or
// appended to is searched afresh, even when its last write time is made to
// look as old as before.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "base/kx_file.h"
#include "db/data_base.h"
#include "db/event_record.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"

namespace {

using kxtest::DbBuilder;

int OwnChannel() { return 27000 + static_cast<int>(kxp::CurrentProcessId() % 15000) * 2 % 30000; }

// Gives the file a last write long past (the same moment every time), so
// that it counts as settled.
void Settle(const std::string& path) {
  KX_FileStatus status;
  ASSERT_EQ(1, kx::GetStatus(path.c_str(), status));
  status.creationTime.year = 0;
  status.accessTime.year = 0;
  status.modificationTime = kxp::SysTime{2020, 1, 3, 1, 12, 0, 0, 0};
  ASSERT_EQ(1, kx::SetStatus(path.c_str(), status));
}

// First offset of every day of the records whose status is not 0.
std::map<std::string, uint32_t> ExpectedDays(const DbBuilder& db) {
  std::map<std::string, uint32_t> days;
  for (size_t i = 0; i < db.RecordCount(); ++i) {
    const uint8_t* r = db.RecordBytes(i);
    if (r[0] == 0) continue;
    const std::string day = kx::RecordDate(r);
    if (!days.count(day)) days[day] = db.LayoutOffset() + uint32_t(352 * i);
  }
  return days;
}

struct Opened {
  std::map<std::string, uint32_t> days;
  std::string newestName;
  uint64_t reads = 0;
};

Opened OpenAndList(const std::string& path) {
  Opened o;
  const uint64_t before = kxp::FaultCallCount(kxp::FaultOp::kRead);
  KX_DataBase s;
  EXPECT_EQ(1, s.OpenDatabase(path.c_str(), 0, nullptr));
  o.reads = kxp::FaultCallCount(kxp::FaultOp::kRead) - before;
  for (size_t i = 0; i < s.MonthCount(); ++i) {
    const KX_DateInfo& e = s.Month(i);
    for (int d = 1; d <= 31; ++d) {
      if (!e.dayOffset[d - 1]) continue;
      char day[16];
      std::snprintf(day, sizeof day, "%.6s%02d", e.month, d);
      o.days[day] = e.dayOffset[d - 1];
    }
  }
  o.newestName = s.newestName;
  return o;
}

// 2000 clips, one every ten minutes from 1 March 2007 (a month view).
DbBuilder Clips(int channel, size_t count = 2000) {
  DbBuilder db(kxtest::DbType::kCamera, channel);
  db.AddClips(count, "20070301000000000", 600000, 60000);
  return db;
}

TEST(MonthsMemoTest, SettledFileIsAnsweredAgainWithFewerReads) {
  kxtest::TempDir dir;
  const std::string path = dir.Path("Cam" + std::to_string(OwnChannel()) + ".db");
  const DbBuilder db = Clips(OwnChannel());
  ASSERT_TRUE(db.WriteTo(path));
  Settle(path);
  const Opened first = OpenAndList(path);
  const Opened again = OpenAndList(path);
  EXPECT_EQ(ExpectedDays(db), first.days);
  EXPECT_EQ(first.days, again.days);
  EXPECT_EQ(first.newestName, again.newestName);
  EXPECT_LT(again.reads, first.reads);
}

TEST(MonthsMemoTest, FileJustWrittenIsSearchedEveryTime) {
  kxtest::TempDir dir;
  const std::string path = dir.Path("Cam" + std::to_string(OwnChannel()) + ".db");
  ASSERT_TRUE(Clips(OwnChannel()).WriteTo(path));
  const Opened first = OpenAndList(path);
  const Opened again = OpenAndList(path);
  EXPECT_EQ(first.days, again.days);
  EXPECT_EQ(first.reads, again.reads);
}

struct ChangeCase {
  const char* name;
  // Changes the file at path (its first form written from db) and answers
  // what it holds now.
  std::function<DbBuilder(const std::string& path, kxtest::TempDir& dir, int channel)> change;
};

class MonthsMemoChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(MonthsMemoChangeTest, ChangedFileIsNeverAnsweredFromWhatWasLearned) {
  kxtest::TempDir dir;
  const int channel = OwnChannel() + 1;
  const std::string path = dir.Path("Cam" + std::to_string(channel) + ".db");
  ASSERT_TRUE(Clips(channel).WriteTo(path));
  Settle(path);
  const Opened before = OpenAndList(path);
  OpenAndList(path);  // answered from what was learned

  const DbBuilder now = GetParam().change(path, dir, channel);
  Settle(path);
  const Opened after = OpenAndList(path);
  EXPECT_NE(before.days, ExpectedDays(now)) << "the change must show in the days";
  EXPECT_EQ(ExpectedDays(now), after.days);
  EXPECT_EQ(kx::RecordFileName(now.RecordBytes(now.RecordCount() - 1)), after.newestName);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, MonthsMemoChangeTest,
    ::testing::Values(
        ChangeCase{"appended",
                   [](const std::string& path, kxtest::TempDir&, int channel) {
                     DbBuilder db = Clips(channel);
                     db.AddClip("20070325120000000", "20070325120100000");
                     EXPECT_TRUE(db.WriteTo(path));
                     return db;
                   }},
        ChangeCase{"truncated",
                   [](const std::string& path, kxtest::TempDir&, int channel) {
                     DbBuilder db = Clips(channel, 1700);
                     EXPECT_TRUE(db.WriteTo(path));
                     return db;
                   }},
        // Same length, header and last record, and the same last write
        // time: only which file it is tells it apart.
        ChangeCase{"replaced",
                   [](const std::string& path, kxtest::TempDir& dir, int channel) {
                     DbBuilder db = Clips(channel);
                     const int32_t active = db.ActiveRecords();
                     for (size_t i = 0; i < db.RecordCount(); ++i)
                       if (kx::RecordDate(db.RecordBytes(i)) == "20070305") db.SetStatus(i, 0);
                     db.SetActiveCount(active);
                     const std::string other = dir.Path("other.db");
                     EXPECT_TRUE(db.WriteTo(other));
                     Settle(other);
                     EXPECT_TRUE(kxp::MoveFileTo(other, path, true, nullptr));
                     return db;
                   }}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

}  // namespace
