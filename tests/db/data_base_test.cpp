#include "db/data_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "db/event_item.h"
#include "db/event_record.h"
#include "platform/clock.h"
#include "platform/fault.h"
#include "platform/process.h"
#include "support/db_writer.h"
#include "support/recorder_standin.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using kxtest::Clip;
using kxtest::DbBuilder;

// Header mutexes are machine-wide: a channel of our own keeps parallel test
// programs out of each other's locks.
int OwnChannel(int offset = 0) { return 30000 + static_cast<int>(kxp::CurrentProcessId() % 15000) * 4 + offset; }

// What the view should say about a fixture, worked out from its records:
// the first offset of every day with a record the month search sees
// (status not 0) or the whole load keeps (a loaded status).
std::map<std::string, uint32_t> ExpectedDays(const DbBuilder& db, bool wholeView) {
  std::map<std::string, uint32_t> days;
  for (size_t i = 0; i < db.RecordCount(); ++i) {
    const uint8_t* r = db.RecordBytes(i);
    if (wholeView ? !kx::IsLoadedStatus(r[0]) : r[0] == 0) continue;
    std::string day = kx::RecordDate(r);
    if (day.size() < 8) continue;
    uint32_t offset = db.LayoutOffset() + uint32_t(352 * i);
    if (!days.count(day)) days[day] = offset;
  }
  return days;
}

std::map<std::string, uint32_t> ViewDays(const KX_DataBase& s) {
  std::map<std::string, uint32_t> days;
  for (size_t i = 0; i < s.MonthCount(); ++i) {
    const KX_DateInfo& e = s.Month(i);
    EXPECT_EQ(1, e.complete) << e.month;
    for (int d = 1; d <= 31; ++d) {
      if (!e.dayOffset[d - 1]) continue;
      char day[16];
      std::snprintf(day, sizeof day, "%.6s%02d", e.month, d);
      days[day] = e.dayOffset[d - 1];
    }
  }
  return days;
}

std::vector<std::string> Names(KX_DataBase& s, int kind) {
  std::vector<std::string> names;
  for (size_t i = 0; i < s.ItemCount(kind); ++i) names.push_back(s.GetItem(kind, int(i), 0)->fileName);
  return names;
}

// What a session shows of its file.
struct ViewState {
  int viewMode = 0;
  std::string fromDate, toDate, newestName;
  int64_t newestOffset = -1;
  std::map<std::string, uint32_t> days;
  std::vector<std::string> names;
  bool operator==(const ViewState& o) const {
    return viewMode == o.viewMode && fromDate == o.fromDate && toDate == o.toDate && newestName == o.newestName &&
           newestOffset == o.newestOffset && days == o.days && names == o.names;
  }
};

std::ostream& operator<<(std::ostream& os, const ViewState& v) {
  os << "mode " << v.viewMode << ", " << v.fromDate << "~" << v.toDate << ", newest " << v.newestName << " at "
     << v.newestOffset << ", " << v.days.size() << " days, " << v.names.size() << " clips";
  if (!v.names.empty()) os << " " << v.names.front() << ".." << v.names.back();
  return os;
}

ViewState StateOf(KX_DataBase& s) {
  ViewState v;
  v.viewMode = s.viewMode;
  v.fromDate = s.fromDate;
  v.toDate = s.toDate;
  v.newestName = s.newestName;
  v.newestOffset = s.newestOffset;
  v.days = ViewDays(s);
  v.names = Names(s, 0);
  return v;
}

// Clips of a date as the query API answers them: counted statuses, names
// that begin with the date.
int CountOf(KX_DataBase& s, const std::string& date) {
  int n = 0;
  for (size_t i = 0; i < s.ItemCount(0); ++i) {
    const EventItem2* e = s.GetItem(0, int(i), 0);
    n += kx::IsCountedStatus(e->status) && e->fileName.compare(0, date.size(), date) == 0;
  }
  return n;
}

// What a plain scan from the first record of the day before finds for a
// date: the date's clips and those of the day before from 23:55 on, up to
// the first record of a later date; sorted by name.
std::vector<std::string> ScanForDate(const DbBuilder& db, const std::string& date, const std::string& dayBefore) {
  std::vector<std::string> names;
  const std::string limit = dayBefore + "235500000";
  size_t i = 0;
  while (i < db.RecordCount() && kx::RecordDate(db.RecordBytes(i)) < dayBefore) ++i;
  for (; i < db.RecordCount(); ++i) {
    const uint8_t* r = db.RecordBytes(i);
    if (!kx::IsLoadedStatus(r[0])) continue;
    const std::string name = kx::RecordFileName(r), day = kx::RecordDate(r);
    if (day > date) break;
    if (day == date || (day == dayBefore && name >= limit)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

EventItem2 AppendedClip(const std::string& start, int status) {
  EventItem2 item;
  item.status = status;
  item.flags = kx::kFlagTimes;
  item.fileName = start;
  item.startTime = start;
  item.endTime = kxtest::ShiftTime(start, 30000);
  item.folder = "D:\\REC\\CAM01\\0315\\";
  return item;
}

bool IsCalendarDate(const std::string& d) {
  if (d.size() != 8 || d.find_first_not_of("0123456789") != std::string::npos) return false;
  int y = std::stoi(d.substr(0, 4)), m = std::stoi(d.substr(4, 2)), day = std::stoi(d.substr(6, 2));
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || day < 1 || day > kDays[m - 1]) return false;
  return m != 2 || day < 29 || (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0));
}

class DataBaseTest : public ::testing::Test {
 protected:
  std::string DbPath(int offset = 0) const { return dir_.Path("Cam" + std::to_string(OwnChannel(offset)) + ".db"); }
  DbBuilder Builder(int offset = 0) const { return DbBuilder(kxtest::DbType::kCamera, OwnChannel(offset)); }
  void TearDown() override { kxp::ResetFaults(); }
  // 30 clips from 20070314 (a whole view) or 1600 (a month view, to
  // 20070315 02:40) at DbPath(large), opened with 20070315 selected.
  void OpenFromThe14th(KX_DataBase* s, int large) {
    ASSERT_TRUE(WriteFromThe14th(large, large ? 1600 : 30));
    ASSERT_EQ(1, s->OpenDatabase(DbPath(large).c_str(), 0, nullptr));
    ASSERT_EQ(1, s->Set_String_Of_Select_Date("20070315", 0));
  }
  // `clips` clips a minute apart from 20070314 at DbPath(offset).
  bool WriteFromThe14th(int offset, size_t clips) const {
    DbBuilder db = Builder(offset);
    db.AddClips(clips, "20070314000000000", 60000, 50000);
    return db.WriteTo(DbPath(offset));
  }

  kxtest::TempDir dir_;
};

// ---- whole view and month entries ------------------------------------------------

TEST_F(DataBaseTest, HoldsUpTo1500ActiveRecordsWholeAndLargerOnesByMonth) {
  struct Case {
    size_t clips;
    size_t deleted;  // first records deleted: they do not count as active
    int viewMode;
  } cases[] = {{1500, 0, 1}, {1501, 0, 2}, {1502, 2, 1}, {1502, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clips << " clips, " << c.deleted << " deleted");
    DbBuilder db = Builder();
    db.AddClips(c.clips, "20070101000000000", 30 * 60000, 29 * 60000);  // 48 a day
    for (size_t i = 0; i < c.deleted; ++i) db.SetStatus(i, 0);
    ASSERT_TRUE(db.WriteTo(DbPath()));

    KX_DataBase s;
    ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
    EXPECT_EQ(c.viewMode, s.viewMode);
    EXPECT_EQ(0, s.origin);
    EXPECT_EQ(ExpectedDays(db, c.viewMode == 1), ViewDays(s));
    if (c.viewMode == 1) {
      EXPECT_EQ(c.clips - c.deleted, s.ItemCount(0));
      // The last date is selected.
      EXPECT_EQ(kx::RecordDate(db.RecordBytes(c.clips - 1)), s.fromDate);
      EXPECT_EQ(s.fromDate, s.toDate);
    } else {
      EXPECT_EQ(0u, s.ItemCount(0));
      EXPECT_TRUE(s.fromDate.empty());
      ASSERT_EQ(1, s.Set_String_Of_Select_Date("20070115", 0));
      EXPECT_EQ(2, s.viewMode);
      std::vector<std::string> names = Names(s, 0);
      ASSERT_EQ(48u, names.size());  // no lead-in: the day before ends at 23:30
      EXPECT_EQ("20070115000000000", names.front());
      EXPECT_EQ("20070115233000000", names.back());
    }
    EXPECT_EQ(kx::RecordFileName(db.RecordBytes(c.clips - 1)), s.newestName);
    s.CloseDatabase();
  }
}

TEST_F(DataBaseTest, LatestDateIsLoadedWhenAsked) {
  DbBuilder db = Builder();
  db.AddClips(2000, "20070301080000000", 10 * 60000, 9 * 60000);
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 1, nullptr));
  const std::string last = kx::RecordDate(db.RecordBytes(1999));
  EXPECT_EQ(2, s.viewMode);
  EXPECT_EQ(last, s.fromDate);
  ASSERT_GT(s.ItemCount(0), 0u);
  EXPECT_EQ(kx::RecordFileName(db.RecordBytes(1999)), s.GetItem(0, int(s.ItemCount(0)) - 1, 0)->fileName);
}

// Month and day offsets found by the searches agree with a plain scan of
// the records, whatever the spread: gaps of days and months, deleted
// records at the start of a day, days with every record deleted.
TEST_F(DataBaseTest, MonthEntriesAgreeWithAScanOfTheRecords) {
  std::mt19937 random(20070315);
  for (int layout = 0; layout < 6; ++layout) {
    SCOPED_TRACE(layout);
    DbBuilder db = Builder();
    std::string t = "20061120000000000";
    for (int i = 0; i < 4000; ++i) {
      int64_t gap = 60000 + int64_t(random() % (layout + 1)) * int64_t(random() % 4 == 0 ? 86400000 : 600000);
      if (layout == 5 && i % 700 == 0) gap += 40LL * 86400000;  // whole months without recordings
      t = kxtest::ShiftTime(t, gap);
      db.AddClip(t, kxtest::ShiftTime(t, 50000));
    }
    for (size_t i = 0; i < db.RecordCount(); ++i)
      if (random() % 5 == 0) db.SetStatus(i, 0);
    // Every record of one day deleted, and the first records of another.
    const std::string gone = kx::RecordDate(db.RecordBytes(1000));
    for (size_t i = 0; i < db.RecordCount(); ++i)
      if (kx::RecordDate(db.RecordBytes(i)) == gone) db.SetStatus(i, 0);
    for (size_t i = 2000; i < 2010; ++i) db.SetStatus(i, 0);
    ASSERT_TRUE(db.WriteTo(DbPath()));

    KX_DataBase s;
    ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
    ASSERT_EQ(2, s.viewMode);
    EXPECT_EQ(ExpectedDays(db, false), ViewDays(s));
    for (size_t i = 1; i < s.MonthCount(); ++i) EXPECT_LT(std::strcmp(s.Month(i - 1).month, s.Month(i).month), 0);
  }
}

TEST_F(DataBaseTest, FindLoadStartStartsADayEarly) {
  DbBuilder db = Builder();
  db.AddClip("20070110100000000", "20070110100100000");  // 0
  db.AddClip("20070131100000000", "20070131100100000");  // 1
  db.AddClip("20070131110000000", "20070131110100000");  // 2
  db.AddClip("20070203100000000", "20070203100100000");  // 3
  db.AddClip("20070205100000000", "20070205100100000");  // 4
  db.AddClip("20070205110000000", "20070205110100000");  // 5
  ASSERT_TRUE(db.WriteTo(DbPath()));
  const uint32_t at[] = {32, 32 + 352, 32 + 704, 32 + 1056, 32 + 1408};
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  struct Case {
    const char* date;
    int64_t start;
  } cases[] = {
      {"20070110", 32},      // first day of the first month: the first record
      {"20070131", at[0]},   // an earlier day of the same month
      {"20070203", at[1]},   // first day of a month: the previous month's last day
      {"20070205", at[3]},
      {"20070204", -1},      // no recordings that day
      {"20070301", -1},      // no such month
      {"200702", at[1]},     // a month alone starts at the previous month's last day
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    KX_DateInfo entry;
    entry.probeDay = 99;
    EXPECT_EQ(c.start, s.FindLoadStart(c.date, &entry));
    if (c.start < 0) {
      EXPECT_EQ(0, entry.probeDay);
      EXPECT_EQ(0, entry.month[0]);
    } else {
      EXPECT_EQ(0, std::strncmp(entry.month, c.date, 6));
    }
  }
}

// ---- date loads ------------------------------------------------------------------------

TEST_F(DataBaseTest, DateLoadTakesClipsFromFiveMinutesBeforeMidnight) {
  DbBuilder db = Builder();
  db.AddClips(1600, "20070310000000000", 5 * 60000, 4 * 60000);  // bulk, to 20070315 13:15
  db.AddClip("20070315235400000", "20070315235600000");
  db.AddClip("20070315235500000", "20070315235600000");
  db.AddClip("20070315235700000", "20070315235900000");
  db.AddClip("20070316000000000", "20070316000500000");
  db.AddClip("20070316120000000", "20070316120500000");
  db.AddClip("20070317000100000", "20070317000500000");
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  ASSERT_EQ(1, s.Set_String_Of_Select_Date("20070316", 0));
  EXPECT_EQ((std::vector<std::string>{"20070315235500000", "20070315235700000", "20070316000000000",
                                      "20070316120000000"}),
            Names(s, 0));
  EXPECT_EQ("20070316", s.fromDate);
  EXPECT_EQ("20070316", s.toDate);
}

// A clock set back an hour at midnight repeats the last hour of the day
// before: both of its runs of lead-in clips belong to the next date, as a
// plain scan from the day before finds them.
TEST_F(DataBaseTest, DateLoadKeepsTheLeadInWhenTheClockWentBack) {
  struct Case {
    const char* what;
    int firstRun;  // minutes from 23:55 before the clock goes back
    int64_t backMs;
  } cases[] = {
      {"back an hour at midnight", 5, 3600000},
      {"back ten minutes at midnight", 5, 600000},
      {"back two minutes at 23:57", 2, 120000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbBuilder db = Builder();
    db.AddClips(1600, "20070310000000000", 5 * 60000, 4 * 60000);  // to 20070315 13:15
    db.AddClips(size_t(635 + c.firstRun), "20070315132000000", 60000, 50000);  // to 23:54 + firstRun
    // Back: the names run through the last minutes again, then into the date.
    std::string t = kxtest::ShiftTime("20070315235500000", 60000 * c.firstRun - c.backMs + 30000);
    while (t < "20070316") {
      db.AddClip(t, kxtest::ShiftTime(t, 50000));
      t = kxtest::ShiftTime(t, 60000);
    }
    db.AddClips(30, t, 60000, 50000);
    db.AddClip("20070317000100000", "20070317000500000");
    ASSERT_TRUE(db.WriteTo(DbPath()));
    KX_DataBase s;
    ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
    ASSERT_EQ(1, s.Set_String_Of_Select_Date("20070316", 0));
    EXPECT_EQ(ScanForDate(db, "20070316", "20070315"), Names(s, 0));
  }
  // Names in order: the same answer as the scan.
  DbBuilder db = Builder();
  db.AddClips(1700, "20070313000000000", 3 * 60000, 2 * 60000);
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  for (const char* date : {"20070314", "20070315", "20070316"}) {
    ASSERT_EQ(1, s.Set_String_Of_Select_Date(date, 0));
    const std::string before = kxtest::ShiftTime(std::string(date) + "000000000", -86400000).substr(0, 8);
    EXPECT_EQ(ScanForDate(db, date, before), Names(s, 0)) << date;
  }
}

TEST_F(DataBaseTest, SelectingADateWithoutRecordingsLoadsNothing) {
  DbBuilder db = Builder();
  db.AddClips(1600, "20070310000000000", 10 * 60000, 9 * 60000);  // 20070310 .. 20070321
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  ASSERT_EQ(1, s.Set_String_Of_Select_Date("20070312", 0));
  const size_t held = s.ItemCount(0);
  ASSERT_GT(held, 0u);
  for (const char* date : {"20070401", "20070309", "20070322", "20071345", "2007031"}) {
    SCOPED_TRACE(date);
    EXPECT_EQ(0, s.Set_String_Of_Select_Date(date, 0));
    EXPECT_EQ(held, s.ItemCount(0));  // the view is as it was
    EXPECT_EQ("20070312", s.fromDate);
  }
}

TEST_F(DataBaseTest, RangeLoadAndItsSelections) {
  DbBuilder db = Builder();
  db.AddClips(1600, "20070310000000000", 10 * 60000, 9 * 60000);  // 144 a day, to 20070321
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));

  ASSERT_EQ(1, s.Set_String_Of_Select_Date("20070305", "20070311", 0));
  EXPECT_EQ(3, s.viewMode);
  EXPECT_EQ(288u, s.ItemCount(0));  // no lead-in before a range
  EXPECT_EQ("20070305", s.fromDate);
  EXPECT_EQ("20070311", s.toDate);

  // Within the loaded range without reload: only the selection moves.
  ASSERT_EQ(1, s.Set_String_Of_Select_Date("20070306", "20070311", 0));
  EXPECT_EQ(3, s.viewMode);
  EXPECT_EQ(288u, s.ItemCount(0));
  ASSERT_EQ(1, s.Set_String_Of_Select_Date("20070311", 0));
  EXPECT_EQ(2, s.viewMode);
  EXPECT_EQ(288u, s.ItemCount(0));
  EXPECT_EQ("20070311", s.fromDate);

  // The numeric form is the same range.
  ASSERT_EQ(1, s.Set_String_Of_Select_Date(20070314, 20070315, 0));
  EXPECT_EQ(3, s.viewMode);
  EXPECT_EQ(288u, s.ItemCount(0));
  EXPECT_EQ("20070314", s.fromDate);

  // Wholly outside the recordings.
  EXPECT_EQ(0, s.Set_String_Of_Select_Date("20060101", "20060301", 1));
  EXPECT_EQ(0, s.Set_String_Of_Select_Date("20070322", "20070330", 1));
  // Equal dates take the single-date form, with its lead-in.
  ASSERT_EQ(1, s.Set_String_Of_Select_Date("20070313", "20070313", 1));
  EXPECT_EQ(2, s.viewMode);
  EXPECT_EQ(144u, s.ItemCount(0));  // the day before ends at 23:50: no lead-in
}

TEST_F(DataBaseTest, SelectionFailuresAreTraced) {
  DbBuilder db = Builder();
  db.AddClips(10, "20070310000000000", 60000, 50000);
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  kxtest::TraceCapture trace;
  EXPECT_EQ(0, s.Set_String_Of_Select_Date("20070310", 0));  // nothing open: mode 0
  EXPECT_TRUE(trace.Contains(
      "$$$ [ 235-KX_DataBase ] Set_String_Of_Select_Date - Fail. ( Date : 20070310, Mode : 0 )\n"));
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  EXPECT_EQ(0, s.Set_String_Of_Select_Date("2007031", 0));
  EXPECT_TRUE(trace.Contains("$$$ [ 235-KX_DataBase ] Set_String_Of_Select_Date - Fail. ( Date : 2007031 )\n"));
  EXPECT_EQ(0, s.Set_String_Of_Select_Date(nullptr, "20070310", 0));
  EXPECT_TRUE(trace.Contains("$$$ [ 235-KX_DataBase ] Set_String_Of_Select_Date - Fail. ( Date :  ~ 20070310 )\n"));
  EXPECT_EQ(0, s.Set_String_Of_Select_Date(-5, 20070310, 0));
  EXPECT_TRUE(trace.Contains("$$$ [ 235-KX_DataBase ] Set_String_Of_Select_Date - Fail. ( Date : -5 ~ 20070310 )\n"));
  // A whole view answers any date without reload; the counts filter by name.
  EXPECT_EQ(1, s.Set_String_Of_Select_Date("20070311", 0));
  EXPECT_EQ("20070311", s.fromDate);
  EXPECT_EQ(10u, s.ItemCount(0));
  // With reload it loads the date alone.
  EXPECT_EQ(1, s.Set_String_Of_Select_Date("20070310", 1));
  EXPECT_EQ(2, s.viewMode);
  EXPECT_EQ(10u, s.ItemCount(0));
}

TEST_F(DataBaseTest, LoadFailuresOfTheFileAreTraced) {
  DbBuilder db = Builder();
  db.AddClips(1600, "20070310000000000", 10 * 60000, 9 * 60000);
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  kxtest::TraceCapture trace;
  // Detached: the open fails.
  s.Detach(0);
  EXPECT_EQ(0, s.ReCreate_DB_Array_From_Disk(32, "20070311"));
  EXPECT_TRUE(trace.Contains("$$$ [ 235-KX_DataBase ] ReCreate_DB_Array_From_Disk - UnOpen. ( Date : 20070311 )\n"));
  EXPECT_EQ(0, s.ReCreate_DB_Array_From_Disk(32, "20070312", "20070311"));
  EXPECT_TRUE(trace.Contains(
      "$$$ [ 235-KX_DataBase ] ReCreate_DB_Array_From_Disk - UnOpen. ( Date : 20070311 ~ 20070312 )\n"));
}

// ---- items ---------------------------------------------------------------------------

TEST_F(DataBaseTest, AddItemKeepsEachArraySortedAndSkipsOtherKinds) {
  DbBuilder db = Builder();
  db.AddClip("20070310100000000", "20070310100100000");
  db.AddClip("20070310120000000", "20070310120100000");
  db.AddClip("20070310110000000", "20070310110100000");             // out of order in the file
  db.AddClip("20070311080000000", "20070311080100000", Clip().Kind(2));  // kind 2: its day only
  db.AddClip("20070310130000000", "20070310140000000", Clip().Dst(-60));
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  EXPECT_EQ((std::vector<std::string>{"20070310100000000", "20070310110000000", "20070310120000000"}), Names(s, 0));
  EXPECT_EQ((std::vector<std::string>{"20070310130000000"}), Names(s, 1));
  EXPECT_EQ((std::map<std::string, uint32_t>{{"20070310", 32}, {"20070311", 32 + 3 * 352}}), ViewDays(s));
  EXPECT_EQ("20070310", s.fromDate);  // the date of the last record

  EventItem2 item = *s.GetItem(0, 0, 0);
  item.fileName = "20070310090000000";
  item.fileSize = 7;
  EXPECT_EQ(0, s.AddItem(item, -1));  // earlier than the last: sorted into place
  item.fileName = "20070310120000000";
  item.fileSize = 8;
  EXPECT_EQ(3, s.AddItem(item, -1));  // same name as the last: replaces it
  EXPECT_EQ(8u, s.GetItem(0, 3, 0)->fileSize);
  EXPECT_EQ(4u, s.ItemCount(0));
  item.eventKind = 2;
  EXPECT_EQ(-1, s.AddItem(item, -1));
  EventItem2* added = s.GetItem(0, 0, 0);
  EXPECT_EQ(0, added->frameCount);
  EXPECT_EQ("local", added->host);
  EXPECT_EQ(0, added->backupItem);
}

TEST_F(DataBaseTest, GetItemSkipsDeletedExcludedAndLiveClips) {
  DbBuilder db = Builder();
  const int statuses[] = {1, 6, 4, 6, 1, 6};
  for (int i = 0; i < 6; ++i) {
    std::string t = kxtest::ShiftTime("20070310100000000", i * 60000);
    db.AddClip(t, kxtest::ShiftTime(t, 50000), Clip().Status(statuses[i]));
  }
  db.AddClip("20070310110000000", "20070310110100000", Clip().Status(5));  // never loaded
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  ASSERT_EQ(6u, s.ItemCount(0));
  EventItem2 gone = *s.GetItem(0, 4, 0);
  gone.status = 0;
  gone.fileName = "20070310100430000";
  ASSERT_EQ(5, s.AddItem(gone, -1));  // a deleted clip held in the array
  struct Case {
    int index, direction;
    int expected;  // index of the answer, -1 null
  } cases[] = {{1, 0, 1}, {1, 1, 2}, {3, 1, 4}, {5, 1, -1}, {5, 2, 4}, {3, 2, 2}, {1, 2, 0},
               {7, 0, -1}, {99, 2, 4}, {-1, 1, -1}, {0, 7, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << "/" << c.direction);
    EventItem2* got = s.GetItem(0, c.index, c.direction);
    EXPECT_EQ(c.expected < 0 ? nullptr : s.GetItem(0, c.expected, 0), got);
  }
  EventItem2 copy;
  EXPECT_EQ(1, s.CopyItem(0, 2, &copy));
  EXPECT_EQ(s.GetItem(0, 2, 0)->fileName, copy.fileName);
  EXPECT_EQ(0, s.CopyItem(0, 70, &copy));
  s.GetItemCopy(&copy, 0, 70);
  EXPECT_TRUE(copy.fileName.empty());
  s.GetItemCopy(&copy, 0, 3);
  EXPECT_EQ(s.GetItem(0, 3, 0)->fileName, copy.fileName);
}

TEST_F(DataBaseTest, SearchesOfMonthsDaysAndItems) {
  DbBuilder db = Builder();
  for (const char* t : {"20070105100000000", "20070105110000000", "20070107100000000", "20070302080000000"})
    db.AddClip(t, kxtest::ShiftTime(t, 1000));
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  EXPECT_EQ(0, s.FindMonth("200701", 0, -1));
  EXPECT_EQ(0, s.FindMonth("20070107", 0, -1));
  EXPECT_EQ(-1, s.FindMonth("20070106", 0, -1));
  EXPECT_EQ(1, s.FindMonth("20070302", 0, -1));
  EXPECT_EQ(-1, s.FindMonth("200702", 0, -1));
  EXPECT_EQ(-1, s.FindMonth("2007", 0, -1));
  EXPECT_EQ(1, s.FindMonthFrom("20070399", 0));
  EXPECT_EQ(-1, s.FindMonthFrom("200701", 1));
  std::vector<std::string> days;
  s.ListDaysOfMonth("200701", &days);
  s.ListDays(1, &days);
  s.ListDays(5, &days);
  EXPECT_EQ((std::vector<std::string>{"20070105", "20070107", "20070302"}), days);
  std::string text;
  EXPECT_EQ(1, s.GetFirstDayOfMonth(0, &text));
  EXPECT_EQ("20070105", text);
  EXPECT_EQ(1, s.GetLastDayOfMonth(0, &text));
  EXPECT_EQ("20070107", text);
  EXPECT_EQ(0, s.GetLastDayOfMonth(2, &text));
  EXPECT_TRUE(text.empty());

  EXPECT_EQ(0, s.FindItem(0, "20070105", 0, -1));
  EXPECT_EQ(1, s.FindItem(0, "2007010511", 0, -1));
  EXPECT_EQ(2, s.FindItem(0, "20070107100000000", 0, -1));
  EXPECT_EQ(-1, s.FindItem(0, "20070106", 0, -1));
  EXPECT_EQ(-1, s.FindItem(0, "20070105", 2, -1));
  EXPECT_EQ(-1, s.FindItem(1, "2007", 0, -1));
  EXPECT_EQ(1, s.FindItemFrom("20070105", 1, 0));
  EXPECT_EQ(-1, s.FindItemFrom("20070105", 2, 0));

  // The file searches, over the same records.
  ASSERT_EQ(1, s.OpenForUse(-1, 0));
  EXPECT_EQ(32 + 2 * 352, s.SearchDay("20070107", 32, 32 + 4 * 352));
  EXPECT_EQ(-1, s.SearchDay("20070107", 32, 32 + 2 * 352));  // outside the window
  EXPECT_EQ(-1, s.SearchDay("20070106", 32, 32 + 4 * 352));
  KX_DateInfo entry;
  EXPECT_EQ(1, s.SearchMonth("200703", &entry, 0, 3));
  EXPECT_EQ(2, entry.probeDay);
  EXPECT_EQ(32u + 3 * 352, entry.probeOffset);
  EXPECT_EQ(0, s.SearchMonth("200702", &entry, 0, 3));
  s.CloseLogDB();

  s.ClearView();
  EXPECT_EQ(0u, s.MonthCount());
  EXPECT_EQ(0u, s.ItemCount(0));
  s.CloseDatabase();
  EXPECT_EQ(0, s.viewMode);
  EXPECT_FALSE(s.IsAttached());
  EXPECT_EQ(0, s.TakeLiveClip());  // no provider, no clip in progress
}

TEST_F(DataBaseTest, AddDateKeepsMonthsInOrderAndTheSmallestOffset) {
  KX_DataBase s;
  EXPECT_EQ(20070310, s.AddDate("20070310", 800));
  EXPECT_EQ(20070310, s.AddDate("20070310", 400));
  EXPECT_EQ(20070310, s.AddDate("20070310", 900));
  EXPECT_EQ(20070105, s.AddDate("20070105", 100));
  for (const char* bad : {"", "2007", "20071301", "20070230", "20070100", "20070132", "2007A101", "00000101"})
    EXPECT_EQ(-1, s.AddDate(bad, 1)) << bad;
  ASSERT_EQ(2u, s.MonthCount());
  EXPECT_STREQ("200701", s.Month(0).month);
  EXPECT_EQ(400u, s.Month(1).DayOffset(10));
  EXPECT_EQ(1, s.Month(1).complete);
}

// ---- picking up appended records --------------------------------------------------------

TEST_F(DataBaseTest, RecordsAppendedByAnotherProcessAppear) {
  for (int large = 0; large < 2; ++large) {
    SCOPED_TRACE(large ? "month view" : "whole view");
    const std::string path = DbPath(large);
    KX_DataBase s;
    ASSERT_NO_FATAL_FAILURE(OpenFromThe14th(&s, large));
    const size_t before = s.ItemCount(0);

    kxtest::RecorderPlan plan;
    plan.dbPath = path;
    plan.firstStart = "20070315100000000";
    plan.count = 12;
    plan.pauseMs = 5;
    kxp::ProcessHandle recorder = kxtest::StartRecorder(plan);
    ASSERT_NE(nullptr, recorder);
    // Read while it appends; every pass sees a consistent view.
    int exitCode = -1;
    bool ended = false;
    for (int pass = 0; pass < 4000 && !ended; ++pass) {
      s.Check_Newest_DBFile_Is_Created("20070315");
      ended = kxp::WaitProcess(recorder, 2, &exitCode);
    }
    if (!ended) kxp::KillProcess(recorder);
    kxp::CloseProcess(recorder);
    ASSERT_TRUE(ended);
    ASSERT_EQ(plan.count, exitCode);
    s.Check_Newest_DBFile_Is_Created("20070315");
    std::vector<std::string> names = Names(s, 0);
    ASSERT_EQ(before + size_t(plan.count), names.size());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.end(), std::adjacent_find(names.begin(), names.end()));
    EXPECT_EQ(kxtest::RecorderClipName(plan, plan.count - 1), names.back());
    EXPECT_EQ(kxtest::RecorderClipName(plan, plan.count - 1), s.newestName);
    // Nothing new: no change.
    EXPECT_EQ(0, s.Check_Newest_DBFile_Is_Created("20070315"));

    // A new day enters the date array; in a date view its clips stay out.
    plan.firstStart = "20070316080000000";
    plan.count = 2;
    plan.pauseMs = 0;
    ASSERT_EQ(2, kxtest::RunRecorder(plan));
    EXPECT_EQ(1, s.Check_Newest_DBFile_Is_Created("20070315"));
    EXPECT_EQ(1u, ViewDays(s).count("20070316"));
    EXPECT_EQ(names.size() + (large ? 0 : 2), s.ItemCount(0));
  }
}

TEST_F(DataBaseTest, AnEmptyViewLoadsWhatTheRecorderAppended) {
  ASSERT_TRUE(Builder().WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  EXPECT_EQ(1, s.viewMode);
  EXPECT_EQ(0u, s.MonthCount());
  EXPECT_EQ(0, s.Check_Newest_DBFile_Is_Created("20070315"));
  kxtest::RecorderPlan plan;
  plan.dbPath = DbPath();
  plan.count = 3;
  ASSERT_EQ(3, kxtest::RunRecorder(plan));
  EXPECT_EQ(1, s.Check_Newest_DBFile_Is_Created("20070315"));
  EXPECT_EQ(3u, s.ItemCount(0));
  EXPECT_EQ("20070315", s.fromDate);
}

TEST_F(DataBaseTest, AReplacedFileIsReloadedKeepingTheSelection) {
  for (int large = 0; large < 2; ++large) {
    SCOPED_TRACE(large ? "month view" : "whole view");
    const std::string path = DbPath(large);
    ASSERT_TRUE(WriteFromThe14th(large, large ? 3000 : 200));
    KX_DataBase s;
    ASSERT_EQ(1, s.OpenDatabase(path.c_str(), 0, nullptr));
    ASSERT_EQ(1, s.Set_String_Of_Select_Date("20070314", 0));

    // Another process packs it: the same clips less the first hundred, a
    // shorter file in place.
    DbBuilder packed = Builder(large);
    packed.AddClips(large ? 2900 : 100, "20070314014000000", 60000, 50000);
    ASSERT_TRUE(packed.WriteTo(path));
    EXPECT_EQ(1, s.OpenDatabase(path.c_str(), 0, nullptr));  // the same path reloads
    EXPECT_EQ(ExpectedDays(packed, !large), ViewDays(s));
    EXPECT_EQ("20070314", s.fromDate);
    ASSERT_EQ(1, s.Set_String_Of_Select_Date("20070314", 0));
    int count = 0, expected = 0;
    for (const std::string& n : Names(s, 0)) count += n.compare(0, 8, "20070314") == 0;
    for (size_t i = 0; i < packed.RecordCount(); ++i) expected += kx::RecordDate(packed.RecordBytes(i)) == "20070314";
    EXPECT_EQ(expected, count);
  }
}

// A reload between two checks puts back what a fresh open with the same
// selection shows: a date view stays one, with the clips that began before
// its midnight. An open refused anywhere in it (the recorder holds the file
// while it appends) leaves the old view whole, and the next check reloads.
TEST_F(DataBaseTest, AReloadBetweenChecksLosesNoRecords) {
  struct Case {
    const char* what;
    size_t clips;
    int64_t stepMs;
    const char* from;
    const char* to;
    int viewMode;  // the selection gives
  } cases[] = {
      {"whole view", 200, 20 * 60000, "20070315", "20070315", 1},  // 72 clips a day
      {"date view", 3000, 60000, "20070315", "20070315", 2},       // to 20070315 02:00
      {"range view", 3000, 60000, "20070314", "20070315", 3},
  };
  const std::string start = "20070313000000000";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = DbPath();
    DbBuilder db = Builder();
    db.AddClips(c.clips, start, c.stepMs, c.stepMs - 1000);
    // Packed by another process, which also recorded five more: the first
    // hundred clips gone, a shorter file in place (seen on every system).
    DbBuilder packed = Builder();
    packed.AddClips(c.clips - 95, kxtest::ShiftTime(start, 100 * c.stepMs), c.stepMs, c.stepMs - 1000);
    ASSERT_TRUE(packed.WriteTo(path));
    ViewState want;
    {
      KX_DataBase fresh;
      ASSERT_EQ(1, fresh.OpenDatabase(path.c_str(), 0, nullptr));
      ASSERT_EQ(1, fresh.Set_String_Of_Select_Date(c.from, c.to, 0));
      want = StateOf(fresh);
    }
    ASSERT_EQ(c.viewMode, want.viewMode);

    // The n-th open from the check on is refused, n raised until none is.
    bool refused = true;
    for (uint32_t n = 1; refused && n < 100; ++n) {
      SCOPED_TRACE(testing::Message() << "open " << n << " refused");
      ASSERT_TRUE(db.WriteTo(path));
      KX_DataBase s;
      ASSERT_EQ(1, s.OpenDatabase(path.c_str(), 0, nullptr));
      ASSERT_EQ(1, s.Set_String_Of_Select_Date(c.from, c.to, 0));
      const ViewState old = StateOf(s);
      ASSERT_TRUE(packed.WriteTo(path));
      kxp::ResetFaults();
      kxp::FailNth(kxp::FaultOp::kOpen, n);
      const int changed = s.Check_Newest_DBFile_Is_Created(c.to);
      refused = kxp::FaultCallCount(kxp::FaultOp::kOpen) >= n;
      kxp::ResetFaults();
      const ViewState now = StateOf(s);
      if (refused) {
        EXPECT_TRUE(now == old || now == want) << now;
      } else {
        EXPECT_EQ(1, changed);
        EXPECT_EQ(want, now);
      }
      s.Check_Newest_DBFile_Is_Created(c.to);
      EXPECT_EQ(want, StateOf(s));
    }
    EXPECT_FALSE(refused);
  }
}

// A reload inside the load of another date brings back the date shown
// before; when the new file does not hold the date asked for, the clips of
// the date shown stay as the reload put them.
TEST_F(DataBaseTest, AReloadThatFindsNothingKeepsTheDateShown) {
  DbBuilder db = Builder();
  db.AddClips(3 * 1440, "20070313000000000", 60000, 50000);  // 13th, 14th, 15th
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  ASSERT_EQ(2, s.viewMode);
  ASSERT_EQ(1, s.Set_String_Of_Select_Date("20070313", 0));
  ASSERT_EQ(1440, CountOf(s, "20070313"));
  // Packed elsewhere: the 14th is gone, the file shorter.
  DbBuilder packed = Builder();
  packed.AddClips(1440, "20070313000000000", 60000, 50000);
  packed.AddClips(1440, "20070315000000000", 60000, 50000);
  ASSERT_TRUE(packed.WriteTo(DbPath()));
  EXPECT_EQ(0, s.Set_String_Of_Select_Date("20070314", 0));
  EXPECT_EQ(0, CountOf(s, "20070314"));
  EXPECT_EQ(1, s.Set_String_Of_Select_Date("20070313", 0));
  EXPECT_EQ(1440, CountOf(s, "20070313"));
  EXPECT_EQ(1, s.Set_String_Of_Select_Date("20070315", 0));
  EXPECT_EQ(1440, CountOf(s, "20070315"));
  EXPECT_EQ(ExpectedDays(packed, false), ViewDays(s));
}

// Records appended with a status the loads leave out (5, above 7) stay out
// of the view: it is what a fresh open shows.
TEST_F(DataBaseTest, AppendedRecordsOfExcludedStatusStayOut) {
  for (int large = 0; large < 2; ++large) {
    SCOPED_TRACE(large ? "month view" : "whole view");
    const std::string path = DbPath(large);
    KX_DataBase s;
    ASSERT_NO_FATAL_FAILURE(OpenFromThe14th(&s, large));
    CLogDBM recorder;
    const struct {
      const char* start;
      int status;
    } appended[] = {{"20070315120000000", 5}, {"20070315120100000", 9},   {"20070315120200000", 1},
                    {"20070315120300000", 255}, {"20070316080000000", 8}};
    for (const auto& a : appended) {
      EventItem2 item = AppendedClip(a.start, a.status);
      ASSERT_EQ(1, recorder.AppendRecord(path.c_str(), &item, 0));
    }
    s.Check_Newest_DBFile_Is_Created("20070315");
    KX_DataBase fresh;
    ASSERT_EQ(1, fresh.OpenDatabase(path.c_str(), 0, nullptr));
    ASSERT_EQ(1, fresh.Set_String_Of_Select_Date("20070315", 0));
    EXPECT_EQ(StateOf(fresh), StateOf(s));
    const std::vector<std::string> names = Names(s, 0);
    EXPECT_EQ("20070315120200000", names.back());
  }
}

// ---- the recorder holding the file ------------------------------------------------------

// The recorder holds the file share-exclusive while it appends. An open
// refused by that sharing is tried again, so a load gives the whole view;
// an open refused for good fails the open of the database as a whole,
// never a view with no dates.
TEST_F(DataBaseTest, ARefusedOpenNeverGivesAnEmptyView) {
  for (int large = 0; large < 2; ++large) {
    SCOPED_TRACE(large ? "month view" : "whole view");
    const std::string path = DbPath(large);
    ASSERT_TRUE(WriteFromThe14th(large, large ? 3000 : 100));
    ViewState want;
    {
      KX_DataBase fresh;
      ASSERT_EQ(1, fresh.OpenDatabase(path.c_str(), 0, nullptr));
      want = StateOf(fresh);
    }
    ASSERT_FALSE(want.days.empty());
    // The n-th open refused, by sharing (tried again) or for another reason.
    for (int32_t error : {kxp::kErrSharingViolation, kxp::kErrAccessDenied}) {
      bool refused = true;
      for (uint32_t n = 1; refused && n < 20; ++n) {
        SCOPED_TRACE(testing::Message() << "open " << n << " refused with " << error);
        kxp::ResetFaults();
        kxp::FailNth(kxp::FaultOp::kOpen, n, false, error);
        KX_DataBase s;
        const int opened = s.OpenDatabase(path.c_str(), 0, nullptr);
        refused = kxp::FaultCallCount(kxp::FaultOp::kOpen) >= n;
        kxp::ResetFaults();
        if (opened || error == kxp::kErrSharingViolation) {
          EXPECT_EQ(1, opened);
          EXPECT_EQ(want, StateOf(s));
        } else {
          EXPECT_EQ(0, s.viewMode);
          EXPECT_FALSE(s.IsAttached());
          EXPECT_EQ(0u, s.MonthCount());
        }
      }
      EXPECT_FALSE(refused);
    }
  }
  // Refused for good by sharing: the open fails once the wait is over.
  const std::string path = DbPath();
  kxp::ResetFaults();
  kxp::FailNth(kxp::FaultOp::kOpen, 2, true, kxp::kErrSharingViolation);
  KX_DataBase s;
  EXPECT_EQ(0, s.OpenDatabase(path.c_str(), 0, nullptr));
  EXPECT_GT(kxp::FaultCallCount(kxp::FaultOp::kOpen), 2u);
  EXPECT_EQ(0, s.viewMode);
  EXPECT_FALSE(s.IsAttached());
}

// A date load whose open is refused keeps the date shown; refused by
// sharing it is tried again and counts the whole date, never 0 first and
// the clips on the next call.
TEST_F(DataBaseTest, ARefusedOpenNeverEmptiesADate) {
  DbBuilder db = Builder();
  db.AddClips(3000, "20070313000000000", 60000, 50000);  // 1440, 1440 and 120 a day
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  ASSERT_EQ(2, s.viewMode);
  const char* dates[] = {"20070313", "20070314"};
  int shown = 0;
  ASSERT_EQ(1, s.Set_String_Of_Select_Date(dates[shown], 0));
  for (int32_t error : {kxp::kErrSharingViolation, kxp::kErrAccessDenied}) {
    bool refused = true;
    for (uint32_t n = 1; refused && n < 20; ++n) {
      SCOPED_TRACE(testing::Message() << "open " << n << " refused with " << error);
      const int other = 1 - shown;
      kxp::ResetFaults();
      kxp::FailNth(kxp::FaultOp::kOpen, n, false, error);
      const int selected = s.Set_String_Of_Select_Date(dates[other], 0);
      refused = kxp::FaultCallCount(kxp::FaultOp::kOpen) >= n;
      kxp::ResetFaults();
      if (selected || error == kxp::kErrSharingViolation) {
        EXPECT_EQ(1, selected);
        EXPECT_EQ(1440, CountOf(s, dates[other]));
        shown = other;
      } else {
        EXPECT_EQ(dates[shown], s.fromDate);
        EXPECT_EQ(1440, CountOf(s, dates[shown]));
      }
      EXPECT_EQ(1, s.Set_String_Of_Select_Date(dates[shown], 0));
      EXPECT_EQ(1440, CountOf(s, dates[shown]));
    }
    EXPECT_FALSE(refused);
  }
}

// ---- damaged files --------------------------------------------------------------------

// Every damaged file gives a defined answer: the view holds only records
// with calendar dates, in order, and the records of the file are never
// written (a header that disagrees with the length is repaired as on any
// open).
TEST_F(DataBaseTest, DamagedFilesGiveADefinedAnswer) {
  struct Case {
    const char* what;
    void (*damage)(DbBuilder*);
    size_t clips;
  } cases[] = {
      {"truncated mid-record", [](DbBuilder* d) { d->TruncateTo(d->ByteLength() - 100); }, 40},
      {"truncated mid-record, large", [](DbBuilder* d) { d->TruncateTo(d->ByteLength() - 351); }, 1700},
      {"header shorter than its fields", [](DbBuilder* d) { d->TruncateTo(20); }, 3},
      {"record count too large", [](DbBuilder* d) { d->SetRecordCount(1 << 30); }, 40},
      {"record count negative", [](DbBuilder* d) { d->SetRecordCount(-7); }, 1700},
      {"active count absurd", [](DbBuilder* d) { d->SetActiveCount(INT32_MAX); }, 40},
      {"active count negative", [](DbBuilder* d) { d->SetActiveCount(-1); }, 1700},
      {"data offset absurd", [](DbBuilder* d) { d->SetDataOffset(0xFFFFFFF0u); }, 1700},
      {"data offset zero", [](DbBuilder* d) { d->SetDataOffset(0); }, 40},
      {"names that are not digits",
       [](DbBuilder* d) {
         for (size_t i = 0; i < d->RecordCount(); i += 3) std::memcpy(d->RecordBytes(i) + 1, "2007AB", 6);
       },
       1700},
      {"impossible dates",
       [](DbBuilder* d) {
         const char* bad[] = {"20071301", "20070230", "20070300", "20070345", "00000000", "99999999"};
         for (size_t i = 0; i < d->RecordCount(); i += 5) std::memcpy(d->RecordBytes(i) + 1, bad[i / 5 % 6], 8);
       },
       1700},
      {"records out of order",
       [](DbBuilder* d) {
         std::vector<uint8_t> tmp(352);
         for (size_t i = 0; i + 600 < d->RecordCount(); i += 7) {
           std::memcpy(tmp.data(), d->RecordBytes(i), 352);
           std::memcpy(d->RecordBytes(i), d->RecordBytes(i + 600), 352);
           std::memcpy(d->RecordBytes(i + 600), tmp.data(), 352);
         }
       },
       1700},
      {"records in reverse",
       [](DbBuilder* d) {
         std::vector<uint8_t> tmp(352);
         for (size_t i = 0, j = d->RecordCount() - 1; i < j; ++i, --j) {
           std::memcpy(tmp.data(), d->RecordBytes(i), 352);
           std::memcpy(d->RecordBytes(i), d->RecordBytes(j), 352);
           std::memcpy(d->RecordBytes(j), tmp.data(), 352);
         }
       },
       1700},
      {"texts without terminators",
       [](DbBuilder* d) {
         for (size_t i = 0; i < d->RecordCount(); i += 2) {
           std::memset(d->RecordBytes(i) + 19, 'F', 260);
           std::memcpy(d->RecordBytes(i) + 1 + 17, "9", 1);
         }
       },
       1700},
      {"every record deleted", [](DbBuilder* d) { for (size_t i = 0; i < d->RecordCount(); ++i) d->SetStatus(i, 0); }, 1700},
      {"statuses beyond the list",
       [](DbBuilder* d) { for (size_t i = 0; i < d->RecordCount(); i += 2) d->SetStatus(i, uint8_t(8 + i % 200)); },
       1700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbBuilder db = Builder();
    db.AddClips(c.clips, "20070228230000000", 7 * 60000, 6 * 60000);
    c.damage(&db);
    ASSERT_TRUE(db.WriteTo(DbPath()));
    std::vector<uint8_t> before;
    ASSERT_TRUE(kxtest::ReadFileBytes(DbPath(), &before));

    KX_DataBase s;
    s.OpenDatabase(DbPath().c_str(), 1, nullptr);
    for (size_t i = 0; i < s.MonthCount(); ++i) {
      std::vector<std::string> days;
      s.ListDays(int(i), &days);
      for (const std::string& day : days) {
        EXPECT_TRUE(IsCalendarDate(day)) << day;
        s.Set_String_Of_Select_Date(day.c_str(), 1);
      }
      if (i) {
        EXPECT_LT(std::strcmp(s.Month(i - 1).month, s.Month(i).month), 0);
      }
    }
    s.Set_String_Of_Select_Date("20070228", "20070310", 1);
    s.Check_Newest_DBFile_Is_Created("20070301");
    for (int kind = 0; kind < 2; ++kind) {
      std::vector<std::string> names = Names(s, kind);
      EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    }
    s.CloseDatabase();

    std::vector<uint8_t> after;
    ASSERT_TRUE(kxtest::ReadFileBytes(DbPath(), &after));
    if (before.size() >= 32) {
      // Only the header (and nothing past the last whole record) may change.
      ASSERT_GE(after.size(), 32u);
      const size_t offset = kx::EffectiveDataOffset(kx::DecodeDbHeader(after.data()).dataOffset);
      const size_t whole = std::min(before.size(), after.size());
      EXPECT_TRUE(std::equal(before.begin() + std::min(offset, whole), before.begin() + whole,
                             after.begin() + std::min(offset, whole)));
    }
  }
}

}  // namespace
