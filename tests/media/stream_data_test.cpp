// One block of the stream index, filled by hand: stream assignment, frame
// entries, key-frame searches and the text-sample parser.
#include <gtest/gtest.h>

#include <cstring>

#include "media/stream_data_man.h"
#include "support/trace_capture.h"

namespace {

// Builds a 56-byte stream header with zeroes in all but the five fields the tests vary. Both
// strings are copied as exactly four bytes, so each must hold at least four; a shorter literal
// would be read past its end.
KX_AviStreamHeader Header(const char* type, const char* handler, uint32_t rate, uint32_t scale,
                          uint32_t length) {
  uint8_t b[56] = {};
  std::memcpy(b, type, 4);
  std::memcpy(b + 4, handler, 4);
  // Writes the low byte first whatever the host's byte order: 300, which is 0x12C, is stored as 2C
  // 01 00 00.
  auto put = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(20, scale);
  put(24, rate);
  put(32, length);
  return KX_AviStreamHeader::FromBytes(b, sizeof b);
}

// A 16-byte index entry.
std::vector<uint8_t> Entry(const char* id, int32_t offset, int32_t length) {
  // Bytes 4 to 7 of the entry stay zero, so nothing there can mark a key frame. The tests rely on
  // the chunk id alone to do that.
  std::vector<uint8_t> e(16, 0);
  std::memcpy(e.data(), id, 4);
  for (int i = 0; i < 4; ++i) {
    // The cast to unsigned comes before the shift, so a negative offset or length is also split
    // into its plain byte pattern.
    e[8 + i] = static_cast<uint8_t>(uint32_t(offset) >> (8 * i));
    e[12 + i] = static_cast<uint8_t>(uint32_t(length) >> (8 * i));
  }
  return e;
}

// The cases pin the limits of the three classes: up to 25 frames a second gives 25, above that up
// to 30 gives 30, and anything faster gives 60. So 2997/100, which is 29.97, gives 30, while 31
// already gives 60. A scale of 0 cannot be divided by and gives 30.
TEST(StreamDataTest, FrameRateClassFromRateAndScale) {
  struct Case {
    uint32_t rate, scale;
    int fps;
  } cases[] = {{2997, 100, 30}, {15, 1, 25}, {50, 1, 60}, {25, 1, 25}, {26, 1, 30},
               {30, 1, 30},     {31, 1, 60}, {300, 10, 30}, {7, 0, 30}};
  for (const Case& c : cases) {
    // Packs both numbers into one label: rate 2997 with scale 100 shows as 2997100.
    SCOPED_TRACE(c.rate * 1000 + c.scale);
    KX_StreamData d;
    EXPECT_EQ(kStreamVideo, d.SetStreamIndex(4, Header("vids", "KESV", c.rate, c.scale, 90)));
    EXPECT_EQ(c.fps, d.fps);
    EXPECT_EQ(4, d.streams[kStreamVideo]);
    EXPECT_EQ(90, d.videoFrames);
    EXPECT_EQ(90, d.frames);
    // The window's end starts as the frame count, 90, and not as the last frame's index, 89.
    EXPECT_EQ(90, d.windowLast);
  }
}

TEST(StreamDataTest, StreamKindsAndRefusals) {
  kxtest::TraceCapture traces;
  KX_StreamData d;
  EXPECT_EQ(kStreamText, d.SetStreamIndex(1, Header("txts", ".HXT", 300, 10, 9)));
  EXPECT_EQ(kStreamGps, d.SetStreamIndex(2, Header("txts", "GPS.", 300, 10, 9)));
  // The literal spells out four zero bytes because Header copies four; an empty string would offer
  // only its terminator.
  EXPECT_EQ(kStreamIgnored, d.SetStreamIndex(3, Header("auds", "\0\0\0\0", 8000, 1, 9)));
  EXPECT_EQ(kStreamIgnored, d.SetStreamIndex(4, Header("mids", "xxxx", 1, 1, 9)));
  // The type is traced as a little-endian number: "mids" is the bytes 6D 69 64 73, read as
  // 0x7364696D, which is 1935960429.
  EXPECT_EQ(1, traces.Count("$$$ [ 235-KX_StreamData ] SetStreamIndex - UnKnow ! ( Type : 1935960429 )\n"));
  EXPECT_EQ(1, traces.Count("SetStreamIndex - UnKnow"));  // not for the audio stream

  // A video stream without frames is not taken.
  EXPECT_EQ(kStreamVideo, d.SetStreamIndex(0, Header("vids", "KESV", 30, 1, 0)));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamData ] SetStreamIndex - Length ! ( Video )\n"));
  // The call above answered kStreamVideo although it kept nothing, so the return value names the
  // kind of stream and not whether it was taken. HasStream tells that.
  EXPECT_FALSE(d.HasStream(kStreamVideo));
  // The refused stream left the video slot free, so this one can still take it.
  EXPECT_EQ(kStreamVideo, d.SetStreamIndex(5, Header("vids", "KESV", 30, 1, 20)));
  // A second one leaves the first in place.
  EXPECT_EQ(kStreamVideo, d.SetStreamIndex(6, Header("vids", "KESV", 60, 1, 50)));
  EXPECT_EQ(5, d.streams[kStreamVideo]);
  EXPECT_EQ(20, d.videoFrames);
  EXPECT_EQ(1, d.streams[kStreamText]);
  EXPECT_EQ(2, d.streams[kStreamGps]);
}

TEST(StreamDataTest, OpenChecksTheFrameCountAndSizesTables) {
  kxtest::TraceCapture traces;
  KX_StreamData d;
  // The count is set directly, without a stream header, to reach the limits of Open: 108000 is the
  // largest count accepted, and a negative one is refused like one that is too large.
  d.videoFrames = 108001;
  EXPECT_FALSE(d.Open(true));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamData ] Open - TotalFrm ! ( Length : 108001 )\n"));
  d.videoFrames = -1;
  EXPECT_FALSE(d.Open(true));

  d.videoFrames = 108000;
  ASSERT_TRUE(d.Open(true));
  // Tables get 256 entries more than the clip has frames: 108000 + 256 = 108256, and 356 for the
  // 100 frames below.
  EXPECT_EQ(108256u, d.frameIndex.size());
  EXPECT_EQ(108256u, d.textTimes.size());
  EXPECT_EQ(108256u, d.gpsTexts.size());
  d.Reset();
  d.videoFrames = 100;
  ASSERT_TRUE(d.Open(false));
  EXPECT_EQ(356u, d.frameIndex.size());
  // Without the flag the text tables are not made at all, only the frame index.
  EXPECT_TRUE(d.textTimes.empty());
  ASSERT_TRUE(d.Open(true));
  // For a short clip the text tables do not follow the frame count: 100 frames would give 356, but
  // 20000 entries are made. The long clip above got 108256.
  EXPECT_EQ(20000u, d.textTimes.size());
}

// 90 frames, key frames 0, 30, 60 ("db"; the others "dc").
class KeySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.SetStreamIndex(0, Header("vids", "KESV", 300, 10, 90));
    d_.SetStreamIndex(1, Header("txts", "TXH.", 300, 10, 90));
    ASSERT_TRUE(d_.Open(false));
    // SetInfo is given no frame number. The counters, which must live across the whole loop, tell
    // it which entry of each stream comes next.
    int counters[3] = {0, 0, 0};
    for (int f = 0; f < 90; ++f) {
      // f % 30 is zero only for 0, 30 and 60, which get the "db" id. Each frame takes 100 bytes of
      // offset, with the text sample 72 bytes behind its video.
      ASSERT_EQ(1, d_.SetInfo(0, Entry(f % 30 ? "00dc" : "00db", 4 + f * 100, 64).data(), counters));
      ASSERT_EQ(1, d_.SetInfo(1, Entry("01dc", 76 + f * 100, 18).data(), counters));
    }
  }
  KX_StreamData d_;
};

TEST_F(KeySearchTest, ThroughKeyFramesAndByScanning) {
  struct Case {
    int frame, prev, next, nearest;
    bool key;
  };
  // Through keyFrames the next key frame of a key frame is itself; the scan
  // starts after it.
  const Case listed[] = {{45, 30, 60, 30, false}, {46, 30, 60, 60, false}, {30, 30, 30, 30, true},
                         {0, 0, 0, 0, true},      {89, 60, -1, 60, false}, {75, 60, -1, 60, false}};
  // Frame 45 lies 15 frames from both 30 and 60, and the tie goes to the earlier one; 46 is 16
  // from 30 but 14 from 60. Behind the last key frame there is no next one, so the answer is -1
  // and the nearest is the previous.
  const Case scanned[] = {{45, 30, 60, 30, false}, {46, 30, 60, 60, false}, {30, 30, 60, 30, true},
                          {0, 0, 30, 0, true},     {89, 60, -1, 60, false}, {75, 60, -1, 60, false}};
  // The scanned cases must run first: GetAllKey below fills keyFrames, and from then on the
  // searches use that list.
  for (const Case& c : scanned) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(c.prev, d_.GetPrevKey(c.frame));
    EXPECT_EQ(c.next, d_.GetNextKey(c.frame));
    EXPECT_EQ(c.nearest, d_.GetNearestKey(c.frame));
    EXPECT_EQ(c.key, d_.IsKey(c.frame));
  }
  EXPECT_EQ(60, d_.GetLastKey());
  ASSERT_EQ(3, d_.GetAllKey());
  EXPECT_EQ((std::vector<int32_t>{0, 30, 60}), d_.keyFrames);
  for (const Case& c : listed) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(c.prev, d_.GetPrevKey(c.frame));
    EXPECT_EQ(c.next, d_.GetNextKey(c.frame));
    EXPECT_EQ(c.nearest, d_.GetNearestKey(c.frame));
    EXPECT_EQ(c.key, d_.IsKey(c.frame));
  }
  EXPECT_EQ(60, d_.GetLastKey());
}

TEST_F(KeySearchTest, FramesOutsideTheClipAndMissingTables) {
  kxtest::TraceCapture traces;
  // The clip has frames 0 to 89, so 90 is the first index outside it.
  EXPECT_EQ(-1, d_.GetPrevKey(90));
  EXPECT_EQ(-1, d_.GetNextKey(-1));
  EXPECT_EQ(-1, d_.GetNearestKey(1000));
  EXPECT_FALSE(d_.IsKey(90));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamData ] GetPrevKey - Index ! ( 90 )\n"));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamData ] GetNextKey - Index ! ( -1 )\n"));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamData ] GetNearestKey - Index ! ( 1000 )\n"));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamData ] IsKey - Index ! ( 90 )\n"));

  KX_StreamData empty;
  // The stream is assigned but Open is not called, so there are no tables. Frame 3 is within the
  // 10 frames, which makes the missing table the only reason for the refusals below.
  empty.SetStreamIndex(0, Header("vids", "KESV", 300, 10, 10));
  EXPECT_EQ(0, empty.GetAllKey());
  EXPECT_EQ(-1, empty.GetPrevKey(3));
  EXPECT_EQ(-1, empty.GetLastKey());
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamData ] GetAllKey - NULL !\n"));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamData ] GetPrevKey - NULL !\n"));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamData ] GetLastKey - NULL !\n"));

  // No key frame at all: the last one is reported as the frame count.
  KX_StreamData none;
  none.SetStreamIndex(0, Header("vids", "KESV", 300, 10, 5));
  ASSERT_TRUE(none.Open(false));
  int counters[3] = {0, 0, 0};
  for (int f = 0; f < 5; ++f) none.SetInfo(0, Entry("00dc", f * 10, 2).data(), counters);
  // 5 is one past the last frame, 4, so a caller must compare the result with the frame count
  // before using it as an index. A missing table gives -1 instead.
  EXPECT_EQ(5, none.GetLastKey());
}

TEST_F(KeySearchTest, EntriesAndOverflow) {
  int32_t length = 0, offset = 0;
  // The offsets follow from SetUp: 4 + 7 * 100 = 704 for the video and 76 + 7 * 100 = 776 for the
  // text.
  ASSERT_TRUE(d_.GetInfo(kStreamVideo, 7, &length, &offset));
  EXPECT_EQ(64, length);
  EXPECT_EQ(704, offset);
  ASSERT_TRUE(d_.GetInfo(kStreamText, 7, &length, &offset));
  EXPECT_EQ(18, length);
  EXPECT_EQ(776, offset);
  EXPECT_FALSE(d_.GetInfo(kStreamGps, 7, &length, &offset));  // no such stream

  kxtest::TraceCapture traces;
  EXPECT_FALSE(d_.GetInfo(kStreamVideo, 90, &length, &offset));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamData ] GetInfo - Index ! ( 90 )\n"));

  // Counters of 90 stand just past the last frame. SetInfo traces the overflow yet still answers
  // 1; 0 is kept for a stream number that is not assigned.
  int counters[3] = {90, 90, 0};
  EXPECT_EQ(1, d_.SetInfo(0, Entry("00db", 1, 1).data(), counters));
  EXPECT_EQ(1, d_.SetInfo(1, Entry("01dc", 1, 1).data(), counters));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamData ] SetInfo - Video ! ( Total : 90 )\n"));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamData ] SetInfo - Text ! ( Total : 90 )\n"));
  EXPECT_EQ(0, d_.SetInfo(2, Entry("02dc", 1, 1).data(), counters));
  EXPECT_EQ(0, d_.SetInfo(-1, Entry("-1dc", 1, 1).data(), counters));
  // The key flag comes from the chunk type, in either case.
  int c2[3] = {5, 0, 0};
  // The counter points at frame 5, which SetUp entered as "dc", so the upper-case id has to turn
  // it into a key frame.
  d_.SetInfo(0, Entry("00DB", 1, 1).data(), c2);
  EXPECT_TRUE(d_.IsKey(5));
}

TEST(ParserTimeTest, SamplesWithAndWithoutDate) {
  KX_StreamData d;
  // Samples without a date take their day from here. With a reference hour of 23, a sample at hour
  // 0 belongs to the next day, which is how 00:00:00.033 becomes February 29.
  d.baseDate = KX_SystemTime("20240228");
  struct Case {
    bool withDate;
    int referenceHour;
    const char* text;
    const char* want;  // "" when the parse fails
  } cases[] = {
      {true, 0, "Cam01-23:59:59 (2024/02/28)", "20240228235959000"},
      {true, 0, "Cam01-23:59:59(2024/02/28)", "20240228235959000"},
      {false, 23, "Cam01-00:00:00.033", "20240229000000033"},
      {false, 0, "Cam01-12:34:56.789", "20240228123456789"},
      {false, 0, "Cam01-10:11:12(xyz", "20240228101112000"},
      {false, 0, "Cam01-10:11:12", ""},  // neither "." nor "("
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KX_SystemTime t;
    const bool ok = d.ParserTime(c.withDate, c.referenceHour, c.text, &t);
    // An empty wanted text starts with its terminator, so the comparison expects failure for
    // exactly those cases.
    EXPECT_EQ(*c.want != 0, ok);
    if (ok) {
      EXPECT_EQ(c.want, t.GetText());
    }
  }
  KX_StreamData d2007;
  d2007.baseDate = KX_SystemTime("20070101");
  KX_SystemTime t;
  // Same day as the base date, since hour 12 is not before the reference hour 0.
  ASSERT_TRUE(d2007.ParserTime(false, 0, "CAM-12:34:56.789", &t));
  EXPECT_EQ("20070101123456789", t.GetText());
}

// A field name stands for the mark that was looked for: a missing "-" and a missing "(" both give
// Hour, the first and second "/" give Month and Day, and the closing ")" gives Date.
TEST(ParserTimeTest, MissingMarksTraceTheirField) {
  struct Case {
    bool withDate;
    const char* text;
    const char* field;
  } cases[] = {
      {true, "Cam01-23:59:59 2024/02/28)", "Hour"},   {true, "Cam01-23:59:59 (2024-02-28)", "Month"},
      {true, "Cam01-23:59:59 (2024/0228)", "Day"},     {true, "Cam01-23:59:59 (2024/02/28", "Date"},
      {true, "Cam01 23:59:59 (2024/02/28)", "Hour"},   {true, "Cam01-235959 (2024/02/28)", "Minute"},
      {true, "Cam01-23:5959 (2024/02/28)", "Second"},  {false, "Cam01 00:00:00.033", "Hour"},
      {false, "Cam01-000000.033", "Minute"},           {false, "Cam01-00:0000.033", "Second"},
  };
  KX_StreamData d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kxtest::TraceCapture traces;
    KX_SystemTime t;
    EXPECT_FALSE(d.ParserTime(c.withDate, 0, c.text, &t));
    // Comparing the whole list of lines proves that parsing stops at the first missing mark:
    // "000000.033" lacks both colons but traces only Minute.
    EXPECT_EQ(std::vector<std::string>{std::string("$$$ [ 235-KX_StreamData ] ParserTime - ") + c.field +
                                       " ! ( String : " + c.text + " )\n"},
              traces.Lines());
  }
}

}  // namespace
