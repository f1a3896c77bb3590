/*
 * Drives KX_DataBase against real database and media files in a temporary folder and checks that
 * three things agree: the view in memory, the records on disk and the media files. A test builds
 * records with DbBuilder, writes them, opens the file, performs an operation and then decodes the
 * file again through ReadState, so a change that reached just the view is noticed. Removal tests
 * repeat the same operation with a different file call failing each round and hold the result
 * against ExpectNothingLost. The last tests add a second process that changes or extends the same
 * database while this one has it open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "db/data_base.h"
#include "db/event_item.h"
#include "db/event_record.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/db_writer.h"
#include "support/recorder_standin.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using kxtest::Clip;
using kxtest::DbBuilder;

// Gives each process a block of four channel numbers, so test processes running side by side
// seldom share one. Process id 4321 gives 24000 + 321 * 4 = 25284, and offsets 0 to 3 stay inside
// that block. Ids that differ by a multiple of 2000 map to the same block.
int OwnChannel(int offset = 0) { return 24000 + static_cast<int>(kxp::CurrentProcessId() % 2000) * 4 + offset; }

// Decodes the raw record and composes the path from its own fields, so the tests look for the
// media file where the record itself says it is.
std::string MediaPath(const uint8_t* record) {
  kx::EventRecord r = kx::DecodeEventRecord(record);
  return kx::ComposeMediaFileName(r.folder, r.eventKind, r.fileName, r.fileType);
}

bool Exists(const std::string& path) { return kxp::GetAttributes(path, nullptr) != kxp::kInvalidAttributes; }

// The records of a database file as they stand.
struct FileState {
  kx::DbHeader header;
  std::vector<kx::EventRecord> records;
};

// Decodes the file from its bytes without going through KX_DataBase, which makes it an independent
// check on what an operation stored. A file shorter than the 32 header bytes yields no records.
FileState ReadState(const std::string& path) {
  FileState s;
  std::vector<uint8_t> bytes;
  // An ASSERT macro cannot be used in a function that returns a value, so a failed read is
  // recorded here and the size check below handles a short buffer.
  EXPECT_TRUE(kxtest::ReadFileBytes(path, &bytes));
  if (bytes.size() < 32) return s;
  s.header = kx::DecodeDbHeader(bytes.data());
  // Deleted records are kept in the result, so an index here equals the builder's record index. A
  // tail shorter than 352 bytes is ignored: with data starting at 32, a file of 800 bytes gives
  // the records at 32 and 384 and stops at 736.
  for (size_t at = kx::EffectiveDataOffset(s.header.dataOffset); at + 352 <= bytes.size(); at += 352)
    s.records.push_back(kx::DecodeEventRecord(bytes.data() + at));
  return s;
}

class ClipOperationsTest : public ::testing::Test {
 protected:
  std::string DbPath(int offset = 0) const { return dir_.Path("Cam" + std::to_string(OwnChannel(offset)) + ".db"); }
  DbBuilder Builder(int offset = 0) const {
    DbBuilder db(kxtest::DbType::kCamera, OwnChannel(offset));
    // The media root is the temporary folder, so the paths composed from the records lead into it
    // and the removal tests delete files there.
    db.SetMediaRoot(dir_.path());
    return db;
  }
  // Writes the database and a media file for each of its records.
  void WriteWithMedia(const DbBuilder& db, int offset = 0) {
    ASSERT_TRUE(db.WriteTo(DbPath(offset)));
    for (size_t i = 0; i < db.RecordCount(); ++i) {
      const std::string media = MediaPath(db.RecordBytes(i));
      // Cutting at the last backslash leaves the folder part, which must exist before the file can
      // be written into it.
      ASSERT_TRUE(kxp::CreateFolderTree(media.substr(0, media.rfind('\\')), nullptr));
      ASSERT_TRUE(kxtest::WriteFile(media, "RIFF"));
    }
  }
  // A test that stops early on an ASSERT may leave a fault armed; clearing it here keeps it from
  // failing file calls in the next test.
  void TearDown() override { kxp::ResetFaults(); }

  kxtest::TempDir dir_;
};

// ---- moving through clips ------------------------------------------------------------------

TEST_F(ClipOperationsTest, NextAndPreviousCrossDatesAndMonthsOfADateView) {
  DbBuilder db = Builder();
  // Two clips a day on every other day from late January into March, and
  // enough records to be held one date at a time.
  db.AddClips(1400, "20061201000000000", 30 * 60000, 60000);
  std::vector<std::string> names;
  // Twenty days, from 25 January to 4 March 2007, with the days between left empty, so a step has
  // to skip dates without clips and cross two month ends.
  for (int d = 0; d < 40; d += 2) {
    const std::string day = kxtest::ShiftTime("20070125100000000", int64_t(d) * 86400000).substr(0, 8);
    for (const char* t : {"100000000", "200000000"}) {
      db.AddClip(day + t, kxtest::ShiftTime(day + t, 60000));
      names.push_back(day + t);
    }
  }
  db.AddClips(200, "20070401000000000", 60000, 30000);
  // There are 1400 + 40 + 200 = 1640 records, so this is index 1437, the third from the end of the
  // 40 clips: 2 March at 20:00. The erase below takes the same clip out of the expected names.
  db.SetStatus(db.RecordCount() - 200 - 3, 2);  // an unreadable clip: met, but not shown
  names.erase(names.end() - 3);
  ASSERT_TRUE(db.WriteTo(DbPath()));

  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  ASSERT_EQ(2, s.viewMode);
  std::vector<std::string> forward;
  // With 0 as the last argument the search may begin at a time that is no clip's name and gives
  // the first clip from there on. With 1, as in the loop, it moves past the named clip, without
  // which the walk would stay on one item.
  EventItem2* e = s.Get_Next_Item_By_File(0, "20070125000000000", 0);
  while (e && e->fileName < "20070401") {
    if (e->status != 2) forward.push_back(e->fileName);
    // The name is copied first, so the key for the next step does not depend on an item of a view
    // that may move to another date during the call.
    const std::string at = e->fileName;
    e = s.Get_Next_Item_By_File(0, at.c_str(), 1);
  }
  EXPECT_EQ(names, forward) << names.size() << " " << forward.size() << " " << forward.back();

  std::vector<std::string> backward;
  // The end of March lies between the last of the 40 clips and the April block, so the backward
  // walk begins with the clip of 4 March at 20:00.
  e = s.GetPreviousItem(0, "20070331000000000", 0);
  while (e && e->fileName >= "20070125") {
    if (e->status != 2) backward.push_back(e->fileName);
    const std::string at = e->fileName;
    e = s.GetPreviousItem(0, at.c_str(), 1);
  }
  std::vector<std::string> reversed(names.rbegin(), names.rend());
  EXPECT_EQ(reversed, backward);

  kxtest::TraceCapture trace;
  // A time of ten digits is refused with a null result and one trace line, not completed to the
  // full 17 digits.
  EXPECT_EQ(nullptr, s.Get_Next_Item_By_File(0, "2007012510", 0));
  EXPECT_EQ(1, trace.Count("Get_Next_Item_By_File - Event Time Error ! ( EvtTime : 2007012510, ThreadID : "));
}

TEST_F(ClipOperationsTest, NewestFirstUsableAndDaylightClips) {
  DbBuilder db = Builder();
  db.AddClip("20070315100000000", "20070315100100000", Clip().Status(4));
  db.AddClip("20070315101000000", "20070315101100000", Clip().Status(2));
  db.AddClip("20070315102000000", "20070315102100000");
  db.AddClip("20070316010000000", "20070316010100000", Clip().Dst(-60));
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  EventItem2* newest = s.GetNewestItem();
  ASSERT_NE(nullptr, newest);
  EXPECT_EQ("20070316010000000", newest->fileName);
  EventItem2 item;
  // With 0 the search passes over both the status 4 and the status 2 clip and lands on the third.
  // With 1 it accepts status 4 as well and so returns the first.
  EXPECT_EQ(1, s.FindFirstUsable(&item, 0));
  EXPECT_EQ("20070315102000000", item.fileName);
  EXPECT_EQ(1, s.FindFirstUsable(&item, 1));
  EXPECT_EQ("20070315100000000", item.fileName);
  // A null date asks about the whole database. The dated calls show that the answer is kept per
  // day: just the clip of the 16th was built with a daylight offset.
  EXPECT_EQ(1, s.HasDaylightClips(nullptr));
  EXPECT_EQ(1, s.HasDaylightClips("20070316"));
  EXPECT_EQ(0, s.HasDaylightClips("20070315"));
}

// ---- status changes -------------------------------------------------------------------------

TEST_F(ClipOperationsTest, ProtectingWritesTheRecordAndTheSystemAttribute) {
  DbBuilder db = Builder();
  db.AddClip("20070315100000000", "20070315100100000");
  db.AddClip("20070315101000000", "20070315101100000", Clip().Status(6));
  WriteWithMedia(db);
  const std::string media = MediaPath(db.RecordBytes(0));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  // This is a copy, and its status stays 1 through both changes below. The second call therefore
  // asks for the status the copy already has and must still rewrite the record, which holds 4 by
  // then.
  EventItem2 clip = *s.GetItem(0, 0, 0);

  ASSERT_EQ(1, s.SetStatusOfItem(clip, 4, 1, 0));
  EXPECT_EQ(4, s.GetItem(0, 0, 0)->status);
  EXPECT_EQ(4, ReadState(DbPath()).records[0].status);
  EXPECT_NE(0u, kxp::GetAttributes(media, nullptr) & kxp::kAttrSystem);

  // Unprotected by force: the attribute goes again.
  ASSERT_EQ(1, s.SetStatusOfItem(clip, 1, 1, 0));
  EXPECT_EQ(1, ReadState(DbPath()).records[0].status);
  EXPECT_EQ(0u, kxp::GetAttributes(media, nullptr) & kxp::kAttrSystem);

  // A clip in progress cannot change, and listing it changes nothing.
  std::vector<EventItem2> list{*s.GetItem(0, 1, 0)};
  EXPECT_EQ(0, s.SetStatusOfItems(&list, 4, 1));
  EXPECT_EQ(6, ReadState(DbPath()).records[1].status);
  // For a single item the call returns 1 although nothing was changed, whereas the list call above
  // returns 0. The return value alone proves no change, hence the checks of view and record.
  EXPECT_EQ(1, s.SetStatusOfItem(*s.GetItem(0, 1, 0), 4, 1, 0));
  EXPECT_EQ(6, s.GetItem(0, 1, 0)->status);
  EXPECT_EQ(6, ReadState(DbPath()).records[1].status);
}

TEST_F(ClipOperationsTest, AClipOfTheRepeatedHourIsFoundBehindLaterClips) {
  // The clocks went back at 03:00: the repeated hour's clips are appended
  // after the clip that started at 02:50 summer time.
  DbBuilder db = Builder();
  // The end reads earlier than the start because the clocks change during the clip: 20 minutes
  // after 02:50 summer time is 03:10, which is 02:10 after the change.
  db.AddClip("20231029025000000", "20231029021000000", Clip().Zone(60, -60));
  db.AddClip("20231029022000000", "20231029022640000", Clip().Dst(-60));
  db.AddClip("20231029041500000", "20231029041600000");
  WriteWithMedia(db);
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  ASSERT_EQ(1u, s.ItemCount(1));
  // The names in the file run 02:50, 02:20, 04:15, so they are not ascending. A search that gave
  // up at the first later name would stop at record 0 and miss this clip, which is record 1.
  EXPECT_EQ(1, s.SetStatusOfItem(*s.GetItem(1, 0, 0), 4, 1, 1));
  EXPECT_EQ(4, ReadState(DbPath()).records[1].status);
  EXPECT_EQ(1, ReadState(DbPath()).records[0].status);
}

TEST_F(ClipOperationsTest, AFailedRecordWriteLeavesClipAndMediaFileAsTheyWere) {
  DbBuilder db = Builder();
  db.AddClip("20070315100000000", "20070315100100000");
  WriteWithMedia(db);
  const std::string media = MediaPath(db.RecordBytes(0));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  kxp::FailNth(kxp::FaultOp::kWrite, 1, true);
  // The call reports 1 even though the write is refused, so the outcome is judged by the state
  // left behind.
  EXPECT_EQ(1, s.SetStatusByPrefix("20070315", 4, 1, 0));
  kxp::ResetFaults();
  EXPECT_EQ(1, s.GetItem(0, 0, 0)->status);
  EXPECT_EQ(1, ReadState(DbPath()).records[0].status);
  // The system attribute goes together with status 4. Had it stayed set after the refused write,
  // the file would be marked as protected while its record says otherwise.
  EXPECT_EQ(0u, kxp::GetAttributes(media, nullptr) & kxp::kAttrSystem);
}

TEST_F(ClipOperationsTest, DeletingByNameRewritesOnlyClipsWhoseMediaFileIsGone) {
  DbBuilder db = Builder();
  db.AddClip("20070315100000000", "20070315100100000");
  db.AddClip("20070315101000000", "20070315101100000");
  WriteWithMedia(db);
  ASSERT_TRUE(kxp::PlainDelete(MediaPath(db.RecordBytes(1)), nullptr));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  // Both names leave the view, but the record of the first keeps status 1 because its media file
  // still exists. Rewriting it to 0 would leave a file on disk that no listed record refers to.
  EXPECT_EQ(1, s.SetStatusOfNames({"20070315100000000", "20070315101000000"}, 0, 1));
  EXPECT_EQ(0u, s.ItemCount(0));
  FileState f = ReadState(DbPath());
  EXPECT_EQ(1, f.records[0].status);
  EXPECT_EQ(0, f.records[1].status);
  EXPECT_EQ(1, f.header.activeCount);
  EXPECT_TRUE(Exists(MediaPath(db.RecordBytes(0))));
}

// ---- removal, with every step failing in turn -------------------------------------------------

// What must hold after any failed or finished removal: no record still
// listed as a clip has lost its media file, and the header counts the
// records that are listed (or one fewer).
void ExpectNothingLost(const std::string& dbPath, const DbBuilder& db) {
  FileState f = ReadState(dbPath);
  // Removal marks a record with status 0 and leaves it in place, so the number of records must not
  // change. The loop relies on this when it pairs record i of the file with record i of the
  // builder.
  ASSERT_EQ(db.RecordCount(), f.records.size());
  int active = 0;
  for (size_t i = 0; i < f.records.size(); ++i) {
    if (f.records[i].status == 0) continue;
    ++active;
    EXPECT_TRUE(Exists(MediaPath(db.RecordBytes(i)))) << "record " << i << " lost its media file";
  }
  // A record write refused after its header was written leaves the count
  // one low: a count, not a clip.
  EXPECT_GE(active, f.header.activeCount);
  // With nine listed clips the header may say 9 or 8. It may not say 10, which would count a clip
  // that is no longer listed.
  EXPECT_LE(active, f.header.activeCount + 1);
}

TEST_F(ClipOperationsTest, RemoveOnDiskFailingAtEveryStepLosesNothing) {
  for (kxp::FaultOp op : {kxp::FaultOp::kWrite, kxp::FaultOp::kDelete}) {
    // Round n lets the n-th call of this kind fail, so each write or delete the removal makes gets
    // its turn. The loop ends with the first n the removal does not reach, which is also the round
    // without a failure.
    for (uint32_t n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "op " << int(op) << ", call " << n);
      DbBuilder db = Builder();
      db.AddClips(3, "20070314100000000", 60000, 30000);
      db.AddClips(4, "20070315100000000", 60000, 30000);
      db.AddClips(2, "20070316100000000", 60000, 30000);
      // Each round writes the database and media files again, because the round before may have
      // removed some of them.
      WriteWithMedia(db);
      KX_DataBase s;
      ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
      // Clearing here, after the set-up and the opening, makes call 1 the first one made by the
      // removal itself.
      kxp::ResetFaults();
      kxp::FailNth(op, n);
      const int removed = s.RemoveOnDisk("20070315");
      // The call count has to be read before ResetFaults below clears it.
      const bool hit = kxp::FaultCallCount(op) >= n;
      kxp::ResetFaults();
      ExpectNothingLost(DbPath(), db);
      FileState f = ReadState(DbPath());
      int gone = 0;
      for (size_t i = 0; i < f.records.size(); ++i) {
        if (f.records[i].status) continue;
        ++gone;
        EXPECT_EQ("20070315", f.records[i].fileName.substr(0, 8));
        EXPECT_FALSE(Exists(MediaPath(db.RecordBytes(i))));
      }
      // After a failure part of the way through, the returned number must still match the records
      // marked as removed on disk.
      EXPECT_EQ(removed, gone);
      // No call failed in this round, so the removal must be complete: 3 + 4 + 2 = 9 clips, less
      // the four of the 15th, leaves 5.
      if (!hit) {
        EXPECT_EQ(4, removed);
        EXPECT_EQ(5, f.header.activeCount);
        break;
      }
      // Stops the test if the removal keeps reaching the failing call, which would otherwise loop
      // without end.
      ASSERT_LT(n, 100u);
    }
  }
}

TEST_F(ClipOperationsTest, RemoveItemAtFailingAtEveryStepLosesNothing) {
  for (kxp::FaultOp op : {kxp::FaultOp::kWrite, kxp::FaultOp::kDelete}) {
    for (uint32_t n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "op " << int(op) << ", call " << n);
      DbBuilder db = Builder();
      db.AddClips(3, "20070315100000000", 60000, 30000);
      WriteWithMedia(db);
      KX_DataBase s;
      ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
      kxp::ResetFaults();
      kxp::FailNth(op, n);
      const int removed = s.RemoveItemAt(1, 1, 0);
      const bool hit = kxp::FaultCallCount(op) >= n;
      kxp::ResetFaults();
      ExpectNothingLost(DbPath(), db);
      // The view says what the file says.
      EXPECT_EQ(removed ? 2u : 3u, s.ItemCount(0));
      EXPECT_EQ(removed ? 0 : 1, ReadState(DbPath()).records[1].status);
      if (!hit) {
        EXPECT_EQ(1, removed);
        EXPECT_FALSE(Exists(MediaPath(db.RecordBytes(1))));
        break;
      }
      ASSERT_LT(n, 100u);
    }
  }
}

TEST_F(ClipOperationsTest, RemoveDateEmptiesTheDayInViewAndFileAndTheNewestStepsBack) {
  DbBuilder db = Builder();
  db.AddClips(2, "20070315100000000", 60000, 30000);
  db.AddClips(2, "20070316100000000", 60000, 30000);
  WriteWithMedia(db);
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  ASSERT_EQ("20070316100100000", s.newestName);
  EXPECT_EQ(2, s.RemoveDate("20070316", 1, 0));
  EXPECT_EQ(2u, s.ItemCount(0));
  // The newest clip was on the removed day, so the name has to fall back to the last clip of the
  // 15th.
  EXPECT_EQ("20070315100100000", s.newestName);
  ASSERT_EQ(1u, s.MonthCount());
  // An offset of 0 marks a day without clips. The month itself stays, since the 15th still has
  // some.
  EXPECT_EQ(0u, s.Month(0).DayOffset(16));
  EXPECT_NE(0u, s.Month(0).DayOffset(15));
  EXPECT_EQ(2, ReadState(DbPath()).header.activeCount);
  EXPECT_FALSE(Exists(MediaPath(db.RecordBytes(3))));
  EXPECT_TRUE(Exists(MediaPath(db.RecordBytes(1))));
}

TEST_F(ClipOperationsTest, CraftedRecordsNeverDeleteAFileOutsideTheClipKinds) {
  // Records need a date at the start of their names to enter the view.
  const std::string victim = dir_.Path("20070315.txt");
  // The path an ordinary AVI record of that time reaches if two steps up from the folder below are
  // followed back to the temporary root. It lets the climbing cases show whether a file was really
  // touched.
  const std::string victimAvi = dir_.Path("Event20070315100000000.Avi");
  ASSERT_TRUE(kxtest::WriteFile(victim, "keep"));
  ASSERT_TRUE(kxtest::WriteFile(victimAvi, "keep"));
  const std::string deep = dir_.MakeFolder("CAM01\\0315");
  struct Case {
    const char* what;
    Clip clip;
  } cases[] = {
      {"a name of another file, unknown type", Clip().Name("20070315.txt").FileType(4).Folder(dir_.path())},
      {"a folder climbing out", Clip().Folder(deep + "..\\..\\")},
      {"a folder climbing out, forward slashes", Clip().Folder(deep + "../../")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbBuilder db = Builder();
    db.AddClip("20070315100000000", "20070315100100000", c.clip);
    ASSERT_TRUE(db.WriteTo(DbPath()));
    KX_DataBase s;
    ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
    ASSERT_EQ(1u, s.ItemCount(0));
    kxtest::TraceCapture trace;
    // Removal by index and removal by name prefix are both tried, and each must report 0. The
    // record keeps status 1, since its media file was not deleted.
    EXPECT_EQ(0, s.RemoveItemAt(0, 1, 0));
    EXPECT_EQ(0, s.RemoveOnDisk("2007"));
    EXPECT_TRUE(trace.Contains("DeleteMediaFile - Refused !"));
    EXPECT_TRUE(Exists(victim));
    EXPECT_TRUE(Exists(victimAvi));
    EXPECT_EQ(1, ReadState(DbPath()).records[0].status);
  }
}

TEST_F(ClipOperationsTest, ListedItemsAndKeysRemoveTheirClipsAndMediaFiles) {
  DbBuilder db = Builder();
  db.AddClips(4, "20070315100000000", 60000, 30000);
  db.AddClips(2, "20070316100000000", 60000, 30000);
  WriteWithMedia(db);
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));

  // Walking a date both ways with a cursor.
  std::vector<std::string> forward, backward;
  int cursor = 0;
  while (EventItem2* e = s.GetNextItemOfDate(0, &cursor, "20070315")) forward.push_back(e->fileName);
  // A cursor of -1 starts the backward walk at the last clip of the date, as 0 starts the forward
  // walk at the first.
  cursor = -1;
  while (EventItem2* e = s.GetPreviousItemOfDate(0, &cursor, "20070315")) backward.push_back(e->fileName);
  ASSERT_EQ(4u, forward.size());
  EXPECT_EQ(std::vector<std::string>(forward.rbegin(), forward.rend()), backward);

  // Deleted through the status of listed items: record, view and media file.
  std::vector<EventItem2> list{*s.GetItem(0, 0, 0), *s.GetItem(0, 2, 0)};
  EXPECT_EQ(1, s.SetStatusOfItems(&list, 0, 1));
  EXPECT_EQ(4u, s.ItemCount(0));
  FileState f = ReadState(DbPath());
  EXPECT_EQ(0, f.records[0].status);
  EXPECT_EQ(0, f.records[2].status);
  EXPECT_FALSE(Exists(MediaPath(db.RecordBytes(0))));
  EXPECT_FALSE(Exists(MediaPath(db.RecordBytes(2))));

  // The ones found leave the list; the one not in the view stays.
  EventItem2 absent = *s.GetItem(0, 0, 0);
  absent.fileName = "20070317100000000";
  // Records 0 and 2 have left the view, so the first item is now record 1, the clip of 10:01.
  std::vector<EventItem2> more{*s.GetItem(0, 0, 0), absent};
  EXPECT_EQ(1, s.RemoveItems(&more, 1));
  ASSERT_EQ(1u, more.size());
  EXPECT_EQ("20070317100000000", more[0].fileName);
  // This is record 5. The second argument is 0, so the record is marked as removed but its media
  // file stays; RemoveItems above was given 1 and deletes the file too.
  EXPECT_EQ(1, s.RemoveItemByKey("20070316100100000", 0, 0));
  EXPECT_EQ(0, s.RemoveItemByKey("20070316100500000", 0, 0));
  f = ReadState(DbPath());
  EXPECT_EQ(0, f.records[1].status);
  EXPECT_EQ(0, f.records[5].status);
  EXPECT_FALSE(Exists(MediaPath(db.RecordBytes(1))));
  EXPECT_TRUE(Exists(MediaPath(db.RecordBytes(5))));
  // Of six clips, records 0, 2, 1 and 5 are gone, which leaves records 3 and 4.
  EXPECT_EQ(2u, s.ItemCount(0));
  EXPECT_EQ(2, f.header.activeCount);
}

// ---- write-back ------------------------------------------------------------------------------------

TEST_F(ClipOperationsTest, UpdateItemsMergeIntoTheViewAndTheRecords) {
  DbBuilder db = Builder();
  db.AddClips(600, "20070315000000000", 60000, 30000);
  db.AddClip("20070315230000000", "", Clip().NoTimes());
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  // Item 600 is the clip built without times. Copies are edited, so the view changes through
  // UpdateItems and not by these assignments.
  EventItem2 a = *s.GetItem(0, 10, 0), b = *s.GetItem(0, 600, 0);
  a.status = 3;
  b.startTime = "20070315230000000";
  b.endTime = "20070315230500000";
  // The record was stored without times, so the update supplies the flag together with the start
  // and end.
  b.flags |= kx::kFlagTimes;
  b.fileSize = 777;
  b.flags |= kx::kFlagExtTag;
  EXPECT_EQ(1, s.UpdateItems({a, b}, 1, 0));
  FileState f = ReadState(DbPath());
  EXPECT_EQ(3, f.records[10].status);
  EXPECT_EQ("20070315230500000", f.records[600].endTime);
  EXPECT_EQ(777u, f.records[600].fileSize);
  EXPECT_EQ("20070315230500000", s.GetItem(0, 600, 0)->endTime);

  // UpdateItem needs the element to carry the item's name.
  EXPECT_EQ(0, s.UpdateItem(11, a, 1, 0));
  a.status = 1;
  EXPECT_EQ(1, s.UpdateItem(10, a, 1, 0));
  EXPECT_EQ(1, ReadState(DbPath()).records[10].status);
}

// ---- views from media files ---------------------------------------------------------------------

TEST_F(ClipOperationsTest, FolderScanKeepsTheDayFoldersOfTheRangeAndTheKindAsked) {
  for (const char* day : {"0329", "0330", "0331", "0401", "0402", "0403"}) {
    const std::string folder = dir_.MakeFolder(std::string("CAM01\\") + day);
    const std::string mmdd(day);
    const std::string year = mmdd < "0401" ? "2007" : "2007";
    ASSERT_TRUE(kxtest::WriteFile(folder + "Event" + year + mmdd + "101500000.avi", "RIFF"));
    ASSERT_TRUE(kxtest::WriteFile(folder + "Event" + year + mmdd + "101600000.wav", "RIFF"));
  }
  std::vector<std::string> files;
  KX_DataBase s;
  // Both ends of the range count: the folders 0330, 0331, 0401 and 0402 give one AVI file each,
  // while 0329 and 0403 are left out.
  s.CollectMediaFiles(dir_.path().c_str(), 1, 0, &files, "20070330", "20070402");
  ASSERT_EQ(4u, files.size());
  for (const std::string& f : files) EXPECT_NE(std::string::npos, f.find(".avi")) << f;

  const char* folders[] = {dir_.path().c_str()};
  ASSERT_EQ(1, s.OpenFromFolders(1, 0, 1, folders, "20070330", "20070402"));
  EXPECT_EQ(3, s.origin);
  EXPECT_EQ(1, s.viewMode);
  EXPECT_EQ(4u, s.ItemCount(0));
  EXPECT_EQ("20070330101500000", s.GetItem(0, 0, 0)->fileName);
  EXPECT_EQ("20070330", s.fromDate);
  EXPECT_EQ("20070402", s.toDate);
  EXPECT_EQ("20070402101500000", s.newestName);
  EXPECT_EQ(2u, s.MonthCount());

  // Audio keeps only the WAV files of the same list.
  ASSERT_EQ(1, s.OpenFromFolders(1, 1, 1, folders, nullptr, nullptr));
  EXPECT_EQ(6u, s.ItemCount(0));
  EXPECT_EQ(1, s.isAudio);
  EXPECT_EQ("20070329101600000", s.GetItem(0, 0, 0)->fileName);
}

TEST_F(ClipOperationsTest, RecentViewHoldsTheClipsOfTheWindowBeforeTheNewest) {
  DbBuilder db = Builder();
  db.AddClips(1200, "20070315000000000", 60000, 30000);  // to 19:59
  // The clip of 19:59 is removed, so the window is measured from 19:58. Ten minutes back is 19:48,
  // and with both ends included that makes 11 clips.
  db.SetStatus(1199, 0);
  ASSERT_TRUE(db.WriteTo(DbPath()));
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenRecent(DbPath().c_str(), 10 * 60000, nullptr));
  EXPECT_EQ(1, s.origin);
  ASSERT_EQ(11u, s.ItemCount(0));
  EXPECT_EQ("20070315194800000", s.GetItem(0, 0, 0)->fileName);
  EXPECT_EQ("20070315195800000", s.newestName);
}

TEST_F(ClipOperationsTest, AroundTimeViewHoldsTheRangeAndTheClipRunningIntoIt) {
  DbBuilder db = Builder();
  // Clips start every five minutes and run for four, leaving a gap of one minute. The last starts
  // on 18 March at 11:15 and ends at 11:19, so 11:17 falls inside it, while 10:04:30 falls into a
  // gap.
  db.AddClips(1000, "20070315000000000", 5 * 60000, 4 * 60000);  // 00:00 .. 3 days on
  ASSERT_TRUE(db.WriteTo(DbPath()));
  struct Case {
    const char* from;
    const char* to;
    std::vector<std::string> names;
  } cases[] = {
      {"20070316100200000", "20070316101000000", {"20070316100000000", "20070316100500000", "20070316101000000"}},
      {"20070316100430000", "20070316100440000", {}},
      {"20070318230000000", "20070318230100000", {}},
      {"20070318111700000", "20070318120000000", {"20070318111500000"}},  // after the last record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    KX_DataBase s;
    // Opening succeeds for an empty range as well; the view then simply holds no items.
    ASSERT_EQ(1, s.OpenAroundTime(DbPath().c_str(), c.from, c.to, nullptr));
    EXPECT_EQ(2, s.origin);
    std::vector<std::string> names;
    for (size_t i = 0; i < s.ItemCount(0); ++i) names.push_back(s.GetItem(0, int(i), 0)->fileName);
    EXPECT_EQ(c.names, names);
  }
}

// ---- across processes ---------------------------------------------------------------------------

KX_CHILD_MODE(clipops_protect) {
  // The exit code tells the parent which step failed: 250 for wrong arguments, 2 for the opening,
  // 3 for the status change, and 0 when it all worked.
  if (args.size() != 2) return 250;
  KX_DataBase s;
  if (!s.OpenDatabase(args[0].c_str(), 0, nullptr)) return 2;
  return s.SetStatusByPrefix(args[1].c_str(), 4, 1, 0) ? 0 : 3;
}

TEST_F(ClipOperationsTest, AStatusChangeOfAnotherProcessShowsOnTheNextDateSelection) {
  DbBuilder db = Builder();
  db.AddClips(3, "20070315100000000", 60000, 30000);
  WriteWithMedia(db);
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  ASSERT_EQ(1, s.GetItem(0, 1, 0)->status);
  ASSERT_EQ(0, kxtest::FinishChild(kxtest::StartChild("clipops_protect", {DbPath(), "20070315100100000"})));
  // This object opened the file before the other process changed it. Selecting the date again has
  // to read the records afresh, or the old status 1 would still show.
  ASSERT_EQ(1, s.Set_String_Of_Select_Date("20070315", 1));
  EXPECT_EQ(4, s.GetItem(0, 1, 0)->status);
  EXPECT_EQ(1, s.GetItem(0, 0, 0)->status);
}

TEST_F(ClipOperationsTest, TheRecorderLosesNoRecordToConcurrentRemovalsAndStatusWrites) {
  DbBuilder db = Builder();
  db.AddClips(40, "20070314100000000", 60000, 30000);
  WriteWithMedia(db);
  kxtest::RecorderPlan plan;
  plan.dbPath = DbPath();
  plan.count = 30;
  plan.pauseMs = 2;
  kxp::ProcessHandle recorder = kxtest::StartRecorder(plan);
  ASSERT_TRUE(recorder);
  KX_DataBase s;
  ASSERT_EQ(1, s.OpenDatabase(DbPath().c_str(), 0, nullptr));
  for (int i = 0; i < 20; ++i) {
    // Twelve digits reach down to the minute, so each prefix matches one of the 40 clips. Round 0
    // protects 10:00 and removes 10:01; round 19 protects 10:38 and removes 10:39.
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "2007031410%02d", i * 2);
    s.SetStatusByPrefix(prefix, 4, 1, 0);
    std::snprintf(prefix, sizeof prefix, "2007031410%02d", i * 2 + 1);
    s.RemoveOnDisk(prefix);
  }
  // The recorder's result must equal the number of clips planned, and waiting for it here means
  // the file is no longer growing when it is read.
  ASSERT_EQ(plan.count, kxtest::FinishChild(recorder, 60000));
  FileState f = ReadState(DbPath());
  ASSERT_EQ(size_t(40 + plan.count), f.records.size());
  int active = 0;
  for (size_t i = 0; i < f.records.size(); ++i) {
    if (f.records[i].status) ++active;
    // The recorder's clips follow the first 40 in the order they were written. A removal or status
    // write that hit a wrong position would show up as a changed name or status here.
    if (i >= 40) {
      EXPECT_EQ(kxtest::RecorderClipName(plan, int(i - 40)), f.records[i].fileName);
      EXPECT_EQ(1, f.records[i].status);
    } else {
      EXPECT_EQ(i % 2 ? 0 : 4, f.records[i].status) << i;
    }
  }
  // No write was made to fail, so the count must be exact: 20 protected clips and 30 recorded ones
  // make 50 of 70 records.
  EXPECT_EQ(active, f.header.activeCount);
  EXPECT_EQ(size_t(40 + plan.count), size_t(f.header.recordCount));
}

}  // namespace
