/*
 * Checks the per-second marks a session gives for one day, and the clips it lists for a time
 * range, against small databases made on the spot. A test adds clips to a DbBuilder, Open writes
 * them to a file in the fixture's directory and opens a KX_DataBase over it, and the test then
 * queries that session. Clips must therefore be added before Open. The size passed to Get_TimeLine
 * picks words or bytes as the form of the answer, and buffers filled with 0xEE beforehand tell
 * places left unwritten from zeros.
 */
#include "db/timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db/data_base.h"
#include "platform/process.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using kxtest::Clip;
using kxtest::DbBuilder;

// Channels lie four apart from one process id to the next, so offsets 0 to 3 stay clear of the
// neighbour's: id 2003 gives 20000 + 3 * 4 = 20012.
int OwnChannel(int offset = 0) { return 20000 + static_cast<int>(kxp::CurrentProcessId() % 2000) * 4 + offset; }

constexpr size_t kWords = KX_TimeLineInfo::kWordFormBytes;
constexpr size_t kBytes = KX_TimeLineInfo::kByteFormBytes;
constexpr int kDay = 20070315;

class TimeLineTest : public ::testing::Test {
 protected:
  // The flag doubles as the channel offset: an audio file is named after OwnChannel(1), and its
  // DbBuilder has to be given that same channel.
  std::string DbPath(bool audio = false) const {
    return dir_.Path((audio ? "Aud" : "Cam") + std::to_string(OwnChannel(audio)) + ".db");
  }
  // Opens a session over the clips added to db.
  void Open(DbBuilder& db, KX_DataBase* s, bool audio = false) {
    ASSERT_TRUE(db.WriteTo(DbPath(audio)));
    ASSERT_EQ(1, s->OpenDatabase(DbPath(audio).c_str(), 1, nullptr));
  }
  static std::vector<uint32_t> Words(KX_DataBase& s, int type, int date = kDay, int rebuild = 0) {
    // A second the call fails to write keeps 0xEEEEEEEE, which ExpectOnly reports; a buffer of
    // zeros would hide it.
    std::vector<uint32_t> w(KX_TimeLineInfo::kSeconds, 0xEEEEEEEEu);
    EXPECT_EQ(1, s.Get_TimeLine(type, date, kWords, w.data(), rebuild));
    return w;
  }
  // The seconds [first, last] marked with value and nothing else.
  static void ExpectOnly(const std::vector<uint32_t>& w, int first, int last, uint32_t value) {
    for (int i = 0; i < int(w.size()); ++i) {
      const uint32_t want = i >= first && i <= last ? value : 0;
      // Stops at the first wrong second, so a shifted mark gives one failure instead of thousands.
      if (w[i] != want) {
        ADD_FAILURE() << "second " << i << ": " << w[i] << " instead of " << want;
        return;
      }
    }
  }

  // A fixture member outlives the sessions local to a test body, so they are gone before the
  // directory object is.
  kxtest::TempDir dir_;
};

TEST_F(TimeLineTest, MarksTheSecondsEachClipCoversInTheWordForm) {
  struct Case {
    const char* what;
    std::string start, end;
    Clip clip;
    // Seconds since midnight, both ends included and cut to the day: a clip from 23:58:30 the
    // evening before to 00:01:10 gives 0 to 70. Fractions count by length: 10:00:00.500 to
    // 10:00:02.400 lasts 1.9 s, one whole second, so the marks end at 36001 and not 36002.
    int first, last;
    // Bit 0 says a clip covers the second, bit 1 that it is protected: status 4 gives 3, but
    // status 7 gives plain 1.
    uint32_t value;
  } cases[] = {
      {"from the day before", "20070314235830000", "20070315000110000", Clip(), 0, 70, 1},
      {"protected", "20070315100000000", "20070315100002000", Clip().Status(4), 36000, 36002, 3},
      {"into the next day", "20070315230000000", "20070316010000000", Clip(), 82800, 86399, 1},
      {"without times", "20070315080000000", "", Clip().NoTimes(), 28800, 28800, 1},
      {"whole seconds of a fraction", "20070315100000500", "20070315100002400", Clip(), 36000, 36001, 1},
      {"unreadable, protected and unreadable", "20070315120000000", "20070315120001000", Clip().Status(7), 43200,
       43201, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbBuilder db(kxtest::DbType::kCamera, OwnChannel());
    db.AddClip("20070314100000000", "20070314100500000");  // another day: never marked
    db.AddClip(c.start, c.end.empty() ? c.start : c.end, c.clip);
    db.AddClip("20070316100000000", "20070316100500000");
    // Declared inside the loop, so the session of one case is destroyed before the next case
    // writes the same path again.
    KX_DataBase s;
    Open(db, &s);
    ExpectOnly(Words(s, 0), c.first, c.last, c.value);
  }
}

TEST_F(TimeLineTest, ByteFormHoldsBitZeroAndOtherSizesFollowTheRules) {
  DbBuilder db(kxtest::DbType::kCamera, OwnChannel());
  db.AddClip("20070315100000000", "20070315100002000", Clip().Status(4));
  db.AddClip("20070315110000000", "20070315110010000");
  KX_DataBase s;
  Open(db, &s);
  struct Case {
    // From kBytes up to below kWords the byte form is chosen: 100000 is accepted, yet just kBytes
    // bytes are written. One byte less than kBytes is refused.
    size_t size;
    int result;
    bool bytes;  // 86 400 bytes written
    const char* trace;
  } cases[] = {{kBytes, 1, true, nullptr},
               {100000, 1, true, nullptr},
               {kBytes - 1, 0, false, "$$$ [ 235-KX_TimeLineInfo ] GetTimeLine - UnKNow !\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The 16 bytes beyond the size given catch a write past the end.
    std::vector<uint8_t> buffer(c.size + 16, 0xEE);
    kxtest::TraceCapture trace;
    EXPECT_EQ(c.result, s.Get_TimeLine(0, kDay, c.size, buffer.data(), 0));
    if (c.trace) {
      EXPECT_TRUE(trace.Contains(c.trace));
    }
    for (size_t i = 0; i < kBytes && c.bytes; ++i) {
      // The first clip has status 4 and would be 3 as a word; the byte form drops bit 1 and shows
      // 1 for both clips.
      const bool marked = (i >= 36000 && i <= 36002) || (i >= 39600 && i <= 39610);
      ASSERT_EQ(marked ? 1 : 0, buffer[i]) << i;
    }
    // After a refusal the check starts at 0, as the buffer must be wholly untouched.
    for (size_t i = c.bytes ? kBytes : 0; i < buffer.size(); ++i) ASSERT_EQ(0xEE, buffer[i]) << i;
  }
  kxtest::TraceCapture trace;
  EXPECT_EQ(0, s.Get_TimeLine(0, kDay, kWords, nullptr, 0));
  KX_TimeLineInfo info;
  EXPECT_EQ(0, info.GetTimeLine(kWords, nullptr));
  EXPECT_TRUE(trace.Contains("$$$ [ 235-KX_TimeLineInfo ] GetTimeLine - Error !\n"));
}

TEST_F(TimeLineTest, TypeTwoCombinesBothArraysAndRefusesSmallBuffers) {
  DbBuilder db(kxtest::DbType::kCamera, OwnChannel());
  db.AddClip("20070315010000000", "20070315010001000", Clip().Dst(-60));
  db.AddClip("20070315010000000", "20070315010003000", Clip().Status(4));
  KX_DataBase s;
  Open(db, &s);
  std::vector<uint32_t> w = Words(s, 2);
  // Type 2 packs two arrays into each word. The Dst(-60) clip marks the upper half for 3600 to
  // 3601, the protected one the lower half for 3600 to 3603, so second 3600 reads 0x10003 and
  // second 3602 reads 3. Two seconds on either side must stay 0.
  for (int i = 3598; i <= 3605; ++i) {
    const uint32_t lower = i >= 3600 && i <= 3603 ? 3 : 0;
    const uint32_t upper = i >= 3600 && i <= 3601 ? 1 : 0;
    EXPECT_EQ((upper << 16) | lower, w[i]) << i;
  }
  // Type 2 needs 32 bits a second, so the byte size is refused for it although type 0 accepts it.
  std::vector<uint8_t> small(kBytes, 0xEE);
  EXPECT_EQ(0, s.Get_TimeLine(2, kDay, kBytes, small.data(), 0));
  for (uint8_t b : small) ASSERT_EQ(0xEE, b);

  kxtest::TraceCapture trace;
  EXPECT_EQ(0, s.Get_TimeLine(3, kDay, kWords, w.data(), 0));
  EXPECT_TRUE(trace.Contains("$$$ [ 235-KX_DataBase ] Get_TimeLine - UnKnow ! ( Date : 20070315, Type : 3 )\n"));
}

TEST_F(TimeLineTest, ReusedUntilAnotherDateOrARebuildAndClearedByADateLoad) {
  DbBuilder db(kxtest::DbType::kCamera, OwnChannel());
  db.AddClips(1501, "20070301000000000", 60 * 60000, 60000);  // more than a whole view: loaded by date
  KX_DataBase s;
  Open(db, &s);
  ASSERT_EQ(2, s.viewMode);
  std::vector<uint32_t> w = Words(s, 0);
  // One clip starts each hour and lasts a minute, so the one at midnight marks 0 to 60 with its
  // end second included.
  EXPECT_EQ(1u, w[0]);
  EXPECT_EQ(1u, w[60]);
  EXPECT_EQ(0u, w[61]);
  ASSERT_NE(nullptr, s.timeLine[0]);
  EXPECT_EQ(kDay, s.timeLine[0]->date);

  // A change in memory shows only after a rebuild.
  s.GetItem(0, 0, 0)->status = 4;
  const int first = s.FindItem(0, "20070315", 0, -1);
  ASSERT_GE(first, 0);
  s.GetItem(0, first, 0)->status = 4;
  // The timeline still carries this date, so without the rebuild flag the old marks come back;
  // with it, status 4 turns the 1 into 3.
  EXPECT_EQ(1u, Words(s, 0)[0]);
  EXPECT_EQ(3u, Words(s, 0, kDay, 1)[0]);

  // Another date selects and rebuilds it.
  w = Words(s, 0, 20070316);
  // Asking for another day also moves the session's selected date.
  EXPECT_EQ("20070316", s.fromDate);
  EXPECT_EQ(20070316, s.timeLine[0]->date);
  EXPECT_EQ(1u, w[3600]);

  // A date that cannot be selected fails and leaves the timeline.
  kxtest::TraceCapture trace;
  EXPECT_EQ(0, s.Get_TimeLine(0, 20080101, kWords, w.data(), 0));
  EXPECT_TRUE(trace.Contains("$$$ [ 235-KX_DataBase ] Get_TimeLine - Fail ! ( Date : 20080101 )\n"));

  // Loading a date forgets what was built, so the same date is built anew.
  ASSERT_EQ(1, s.Set_String_Of_Select_Date("20070316", 1));
  // The timeline object survives a date load with its date set to 0, which matches no day and so
  // forces the next build. Closing the database sets the pointer back to null.
  EXPECT_EQ(0, s.timeLine[0]->date);
  EXPECT_EQ(1u, Words(s, 0, 20070316)[3600]);
  s.CloseDatabase();
  EXPECT_EQ(nullptr, s.timeLine[0]);
}

TEST_F(TimeLineTest, AudioDatabaseMarksType0DirectlyAndHasNoOtherTimeline) {
  DbBuilder db(kxtest::DbType::kAudio, OwnChannel(1));
  db.AddClip("20070315100000000", "20070315100002000", Clip().Status(4));
  KX_DataBase s;
  Open(db, &s, true);
  ASSERT_EQ(1, s.isAudio);
  ExpectOnly(Words(s, 0), 36000, 36002, 3);
  std::vector<uint8_t> bytes(kBytes, 0xEE);
  EXPECT_EQ(1, s.Get_TimeLine(0, kDay, kBytes, bytes.data(), 0));
  EXPECT_EQ(1, bytes[36000]);
  EXPECT_EQ(0, bytes[35999]);
  std::vector<uint32_t> w(KX_TimeLineInfo::kSeconds);
  EXPECT_EQ(0, s.Get_TimeLine(1, kDay, kWords, w.data(), 0));
  // With no second array to combine, type 2 gives the same words as type 0, the upper half being
  // 0.
  ExpectOnly(Words(s, 2), 36000, 36002, 3);
  // The marks went straight into the caller's buffer, so the session holds no timeline after all
  // these calls.
  EXPECT_EQ(nullptr, s.timeLine[0]);
  EXPECT_EQ(nullptr, s.timeLine[1]);
  EXPECT_EQ(0, s.GetTimeLineBuffer(0, kDay));
}

// ---- clip listings -------------------------------------------------------------

std::vector<std::string> NamesOf(const std::vector<EventItem2*>& list) {
  std::vector<std::string> names;
  for (EventItem2* e : list) names.push_back(e->fileName);
  return names;
}

TEST_F(TimeLineTest, ListsTheClipsTouchingARangeWithTheOneRunningIntoIt) {
  DbBuilder db(kxtest::DbType::kCamera, OwnChannel());
  db.AddClip("20070315095000000", "20070315095500000");  // A: ends before the range
  db.AddClip("20070315095800000", "20070315100200000");  // B: runs into it
  db.AddClip("20070315100300000", "20070315100400000");  // C: inside
  db.AddClip("20070315100800000", "20070315101200000");  // D: runs out of it
  db.AddClip("20070315102000000", "20070315102100000");  // E: after it
  KX_DataBase s;
  Open(db, &s);
  struct Case {
    // Times of day as HHMMSSmmm. The range 10:03:30 to 10:03:40 lies inside C and still finds it;
    // 09:56 to 09:57 falls between the end of A and the start of B, and 10:15 to 10:16 between D
    // and E, so both give nothing.
    const char* from;
    const char* to;
    std::vector<std::string> names;
  } cases[] = {
      {"100000000", "101000000", {"20070315095800000", "20070315100300000", "20070315100800000"}},
      {"100330000", "100340000", {"20070315100300000"}},
      {"095600000", "095700000", {}},
      {"101500000", "101600000", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    std::vector<EventItem2*> list;
    s.ListClipsInDayRange(0, c.from, c.to, &list, 0);
    EXPECT_EQ(c.names, NamesOf(list));
  }
  // Without an upper bound the list starts with the clip running at that moment and goes on
  // through the later ones, E included.
  std::vector<EventItem2*> at;
  s.ListClipsAt(0, "100000000", &at);
  EXPECT_EQ((std::vector<std::string>{"20070315095800000", "20070315100300000", "20070315100800000",
                                      "20070315102000000"}),
            NamesOf(at));

  EventItem2 item;
  EXPECT_EQ(1, s.FindClipFrom(&item, 0, "100900000", 0));
  EXPECT_EQ("20070315100800000", item.fileName);
  // 10:15 lies in the gap after D. The item still holds D from the call before, so the empty name
  // shows that a miss clears it.
  EXPECT_EQ(0, s.FindClipFrom(&item, 0, "101500000", 0));
  EXPECT_TRUE(item.fileName.empty());
  EXPECT_EQ(0, s.FindClipFrom(&item, 0, "094000000", 0));
}

TEST_F(TimeLineTest, ClipsWithoutTimesAndInProgressGetTheirTimesFromTheirNames) {
  DbBuilder db(kxtest::DbType::kCamera, OwnChannel());
  db.AddClip("20070315100000000", "", Clip().NoTimes());
  db.AddClip("20070315101000000", "", Clip().NoTimes().Status(6));  // in progress: at most MaxClip (5) minutes
  KX_DataBase s;
  Open(db, &s);
  std::vector<EventItem2*> list;
  // The second clip starts at 10:10 and may last five minutes, so it is taken to end at 10:15 and
  // touches a range that begins at 10:14.
  s.ListClipsInDayRange(0, "101400000", "101800000", &list, 0);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("20070315101000000", list[0]->fileName);
  EXPECT_EQ("20070315101500000", list[0]->endTime);

  // Without times the clip after it is what shows a later moment.
  EventItem2 item;
  // 10:05 lies between the two starts. Clips with times give no result for such a gap.
  EXPECT_EQ(1, s.FindClipFrom(&item, 0, "100500000", 0));
  EXPECT_EQ("20070315101000000", item.fileName);
}

}  // namespace
