// The own AVI reader and the stream index it fills, on clips from the writer.
#include "media/avi_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/clip_writer.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using kxtest::AviClip;
using kxtest::AviTag;
using kxtest::Bytes;
using kxtest::ClipSpec;
using kxtest::ClipTime;

// One second before midnight on 28 February of a leap year, so longer clips run over into 29
// February.
const ClipTime kStart = ClipTime::Parse("20240228235959000");

std::string T(const ClipTime& t) { return t.Text(); }

// Holds one reader at a time together with the file it reads. Open and OpenBytes replace both, so
// a test can go through many clips without state passing from one to the next.
class AviFileTest : public ::testing::Test {
 protected:
  // The default name carries a start time because the reader takes the base date for text samples
  // from the file name.
  std::string Write(const Bytes& bytes, const std::string& name = "Event20240228235959000.avi") {
    avi_.reset();  // the reader denies writing while it holds the file
    const std::string path = dir_.Path(name);
    EXPECT_TRUE(kxtest::WriteFileBytes(path, bytes));
    return path;
  }
  // Opens a clip; the reader stays in avi_.
  int Open(const AviClip& clip, bool allocate = true, const std::string& name = "Event20240228235959000.avi") {
    // Write comes first: it drops the old reader, which would otherwise still hold the file that
    // is about to be overwritten.
    path_ = Write(kxtest::BuildAvi(clip).bytes, name);
    avi_.reset(new KX_AviFile());
    return avi_->Open(path_.c_str(), allocate, nullptr);
  }
  // For files changed after they were built, which a clip description cannot express.
  int OpenBytes(const Bytes& bytes) {
    path_ = Write(bytes);
    avi_.reset(new KX_AviFile());
    return avi_->Open(path_.c_str(), true, nullptr);
  }
  static ClipSpec Spec(int frames) {
    ClipSpec s;
    s.frames = frames;
    return s;
  }
  // Adds a TIME tag that ends at the time of the last frame, number frames - 1. A later end would
  // make the reader present one more frame than the clip has.
  static AviClip Tagged(const ClipSpec& spec) {
    AviClip clip = kxtest::RecorderClip(spec);
    const std::string end = T(kxtest::FrameTime(spec.start, spec.frames - 1));
    clip.tags.push_back({"TIME", kxtest::TimeTag(T(spec.start), end), {}});
    return clip;
  }
  // Gives an empty string if there is no time. GetFrameTime can step on from an earlier frame when
  // the frame itself has no sample.
  std::string Time(int frame, int block = 0) {
    KX_SystemTime t;
    return avi_->GetFrameTime(frame, &t, block) ? t.GetText() : "";
  }
  // Asks for the time stored for this very frame, without stepping, so a frame with no sample
  // gives an empty string.
  std::string TextTime(int frame, int block = 0) {
    KX_SystemTime t;
    return avi_->GetTimeFromTextStream(frame, &t, block) ? t.GetText() : "";
  }

  // Members are destroyed in reverse order, so the reader declared last lets go of its file before
  // the folder is removed.
  kxtest::TempDir dir_;
  std::string path_;
  std::unique_ptr<KX_AviFile> avi_;
};

TEST_F(AviFileTest, OpensARecorderClip) {
  ClipSpec spec = Spec(90);
  spec.gps = true;
  AviClip clip = Tagged(spec);
  ASSERT_EQ(1, Open(clip));
  // Open reads the headers and tags. The frame index is filled here, and the reads by frame number
  // below depend on it.
  ASSERT_EQ(1, avi_->ReadAllFrames());
  EXPECT_EQ(1, avi_->IsOpen());
  EXPECT_EQ(1, avi_->GetMode());
  EXPECT_EQ(1, avi_->GetStreamCount());
  EXPECT_EQ(avi_.get(), avi_->GetFile());
  EXPECT_EQ(90, avi_->GetCount(0));
  EXPECT_EQ(1, avi_->HasStream(kStreamGps, 0));
  int frames = 0, width = 0, height = 0, compression = 0;
  ASSERT_EQ(1, avi_->GetInfo(&frames, &width, &height, &compression, 0));
  EXPECT_EQ(352, width);
  EXPECT_EQ(240, height);
  EXPECT_EQ(0x5653454B, compression);  // "KESV"
  bool any = false;
  int fps = 0;
  KX_BitmapInfo format;
  // The overloads of GetInfo are told apart by their pointer types; this one gives the frame rate
  // and the format.
  ASSERT_EQ(1, avi_->GetInfo(&any, &frames, &fps, &format, 0));
  EXPECT_TRUE(any);
  EXPECT_EQ(30, fps);
  EXPECT_EQ(352u * 240u * 3u, format.imageSize);
  EXPECT_EQ(T(spec.start), avi_->start.GetText());
  // The end is the time of frame 89, the last one, as the TIME tag has it.
  EXPECT_EQ(T(kxtest::FrameTime(spec.start, 89)), avi_->end.GetText());

  Bytes data(64);
  // Without a buffer the call gives the size of the frame and copies nothing.
  EXPECT_EQ(64, avi_->ReadData(kStreamVideo, 17, 64, nullptr, 0));
  EXPECT_EQ(64, avi_->ReadData(kStreamVideo, 17, 64, data.data(), 0));
  EXPECT_EQ(kxtest::VideoPayload(17, 64), data);
  // A buffer one byte short of the 64 is refused rather than filled in part.
  EXPECT_EQ(-1, avi_->ReadData(kStreamVideo, 17, 63, data.data(), 0));
  char text[300] = {};
  const std::string gps = kxtest::GpsSample(33);
  ASSERT_EQ(static_cast<int>(gps.size()), avi_->ReadData(kStreamGps, 33, sizeof text, text, 0));
  // The length comes from the return value, so the comparison does not rely on a terminating zero.
  EXPECT_EQ(gps, std::string(text, gps.size()));
  // The position text is also kept by frame number in the block.
  EXPECT_EQ(gps, avi_->blocks[0].gpsTexts[33]);
}

TEST_F(AviFileTest, MissingImageSizeComesFromTheDimensions) {
  struct Case {
    int32_t width, height;
    uint32_t want;
  } cases[] = {{352, 240, 352u * 240u * 3u},
               // Dimensions of a damaged header wrap as 32-bit values do.
               {0x54534C4C, 280, 0x54534C4Cu * 280u * 3u}};
  // An image size of 0 in the header makes the reader work it out as width * height * 3: 253440
  // for 352 x 240. The second case wraps to 2974964064 in 32 bits.
  for (const Case& c : cases) {
    AviClip clip = kxtest::RecorderClip(Spec(4));
    clip.streams[0].width = c.width;
    clip.streams[0].height = c.height;
    clip.streams[0].imageSize = 0;
    ASSERT_EQ(1, Open(clip));
    EXPECT_EQ(c.want, avi_->blocks[0].format.imageSize);
  }
}

// Open gives 1 for a usable clip, 0 if the file is refused early on and 2 if damage turns up
// further in. A stream header may have 56 bytes at most: with 57 the video stream gives 0 and the
// text stream 2.
TEST_F(AviFileTest, OpenResultsForBadHeaders) {
  struct Case {
    const char* name;
    void (*damage)(AviClip*);
    int result;
    const char* trace;
  } cases[] = {
      {"main header 57", [](AviClip* c) { c->mainHeaderSize = 57; }, 0, "$$$ [ 235-KX_AviFile ] Open - Format !\n"},
      {"main header 56", [](AviClip*) {}, 1, nullptr},
      {"video header 57", [](AviClip* c) { c->streams[0].headerSize = 57; }, 0, nullptr},
      {"text header 57", [](AviClip* c) { c->streams[1].headerSize = 57; }, 2, nullptr},
      {"video length 0", [](AviClip* c) { c->streams[0].length = 0; }, 2,
       "$$$ [ 235-KX_StreamData ] SetStreamIndex - Length ! ( Video )\n"},
      {"one stream list too many", [](AviClip* c) { c->streamCount = 3; }, 1, nullptr},
      {"stream count past the header area", [](AviClip* c) { c->streamCount = 200; }, 2, nullptr},
      {"huge stream count", [](AviClip* c) { c->streamCount = 0xFFFFFFFFu; }, 2, nullptr},
      {"frame list past the end", [](AviClip* c) { c->moviSize = 0x7FFFFFF0u; }, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so a trace from an earlier case cannot satisfy a later one.
    kxtest::TraceCapture traces;
    AviClip clip = kxtest::RecorderClip(Spec(10));
    // The damage is done to the description of the clip, and the writer then builds a file with
    // the wrong value in it.
    c.damage(&clip);
    EXPECT_EQ(c.result, Open(clip));
    EXPECT_EQ(c.result == 1 ? 1 : 0, avi_->IsOpen());  // a damaged file is closed
    if (c.trace) {
      EXPECT_TRUE(traces.Contains(c.trace));
    }
  }
}

// A recorder clip whose header area runs past 2036: the text stream's list
// carries a long JUNK, so the list of the last (audio) stream starts behind
// 2036. The frame list and everything after it move back by as much; the
// frame-list size the reader takes from 2040 (inside that JUNK) points it at
// the index, and the index offsets count from 2044 as always.
Bytes LongHeaderClip(const AviClip& clip, uint32_t lastListAt) {
  const Bytes b = kxtest::BuildAvi(clip).bytes;
  // The size of the header list is at 16 and its contents start at 20, so this is the first byte
  // behind the header list.
  const uint32_t hdrlEnd = 20 + kxtest::GetU32(b, 16);
  // Looks backwards from the end of the headers for the last stream list: the L of its list mark,
  // with "strl" eight bytes further on.
  uint32_t last = hdrlEnd;
  while (last > 12 && !(b[last] == 'L' && b[last + 8] == 's' && b[last + 9] == 't' && b[last + 10] == 'r' &&
                        b[last + 11] == 'l'))
    --last;
  // The stream list before that one takes in the JUNK, so its size has to grow too.
  uint32_t previous = last - 1;
  while (!(b[previous] == 'L' && b[previous + 8] == 's' && b[previous + 11] == 'l')) --previous;
  // The JUNK chunk fills the gap exactly. Its size field leaves out its own 8-byte header, so the
  // gap must be at least 8.
  const uint32_t pad = lastListAt - last;
  Bytes junk(pad, 0);
  kxtest::PutText(&junk, 0, "JUNK");
  kxtest::PutU32(&junk, 4, pad - 8);

  Bytes f(b.begin(), b.begin() + last);
  f.insert(f.end(), junk.begin(), junk.end());
  f.insert(f.end(), b.begin() + last, b.begin() + hdrlEnd);
  // Both enclosing sizes grow by the inserted bytes, or a walk over the lists would land in the
  // middle of the JUNK.
  kxtest::PutU32(&f, 16, kxtest::GetU32(f, 16) + pad);
  kxtest::PutU32(&f, previous + 4, kxtest::GetU32(f, previous + 4) + pad);
  // How far the frame list moves from its usual place at 2036. The filler between the headers and
  // 2036 is not copied, so this is not the same as pad.
  const uint32_t moved = static_cast<uint32_t>(f.size()) - 2036;
  f.insert(f.end(), b.begin() + 2036, b.end());
  // The frame-list size m is at 2040 and counts from 2044. The index therefore starts at 2044 + m,
  // with its size at 2048 + m and its 16-byte entries from 2052 + m.
  const uint32_t m = kxtest::GetU32(b, 2040);
  const uint32_t n = kxtest::GetU32(b, 2048 + m);
  for (uint32_t e = 0; e < n / 16; ++e) {
    // The offset field lies 8 bytes into an entry. It counts from the fixed 2044, so it must grow
    // by the distance the frames moved.
    const size_t at = 2052 + m + moved + e * 16 + 8;
    kxtest::PutU32(&f, at, kxtest::GetU32(f, at) + moved);
  }
  // Written into the JUNK, where the reader looks for the frame-list size. With moved added, 2044
  // plus this value is where the index now starts.
  kxtest::PutU32(&f, 2040, m + moved);
  kxtest::PutU32(&f, 4, static_cast<uint32_t>(f.size()) - 8);
  return f;
}

TEST_F(AviFileTest, StreamListsBehindTheHeaderAreaStillOpen) {
  ClipSpec spec = Spec(12);
  AviClip clip = Tagged(spec);
  // A third stream makes the text stream the last but one, so the JUNK goes into the text list and
  // the audio list is the one pushed back.
  kxtest::AviStream audio;
  audio.type = "auds";
  audio.handler = "PCM ";
  audio.length = 1;
  clip.streams.push_back(audio);
  // At 2048 the audio list starts just behind the fixed header area; the other two places lie
  // further out.
  for (uint32_t at : {2048u, 2100u, 2600u}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(1, OpenBytes(LongHeaderClip(clip, at)));
    ASSERT_EQ(1, avi_->ReadAllFrames());
    EXPECT_EQ(12, avi_->GetCount(0));
    Bytes data(64);
    ASSERT_EQ(64, avi_->ReadData(kStreamVideo, 5, 64, data.data(), 0));
    EXPECT_EQ(kxtest::VideoPayload(5, 64), data);
    EXPECT_EQ(T(kxtest::FrameTime(spec.start, 7)), TextTime(7));
    EXPECT_EQ(T(spec.start), avi_->start.GetText());
  }
  // A stream header above 56 bytes there is still damage.
  clip.streams.back().headerSize = 57;
  EXPECT_EQ(2, OpenBytes(LongHeaderClip(clip, 2100)));
  EXPECT_EQ(0, avi_->IsOpen());
}

TEST_F(AviFileTest, AVideoLengthAtTheTopOfTheRangeDoesNotOverflow) {
  // The block refuses its tables (above 108000 frames); the counts stay as
  // the header gives them and nothing is counted past them.
  const std::string t = T(kStart);
  // Equal start and end times normally add one presented frame. Added to 0x7FFFFFFF that would
  // overflow, so both forms of the tag are tried.
  for (bool sameTimes : {false, true}) {
    SCOPED_TRACE(sameTimes);
    AviClip clip = kxtest::RecorderClip(Spec(10));
    clip.streams[0].length = 0x7FFFFFFFu;
    clip.tags = {{"KXTL", kxtest::TimeLineTag(0, 0, t, sameTimes ? t : T(kStart.PlusMs(300))), {}}};
    kxtest::TraceCapture traces;
    ASSERT_EQ(1, Open(clip));
    EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamData ] Open - TotalFrm ! ( Length : 2147483647 )\n"));
    // No index was read, so the text stream has no times to offer and the range rests on the times
    // of the tag.
    EXPECT_EQ(1, avi_->GetRangeFromTextStream());
    EXPECT_EQ(0x7FFFFFFF, avi_->GetCount(0));
    Bytes data(64);
    // The frame number equals the count, one past the last valid frame, and must be turned down
    // without reaching into the missing tables.
    EXPECT_EQ(-1, avi_->ReadData(kStreamVideo, 0x7FFFFFFF, 64, data.data(), 0));
    EXPECT_EQ(-1, avi_->ReadData(kStreamText, 0x7FFFFFFF, 64, data.data(), 0));
  }
}

TEST_F(AviFileTest, OpenResultsForMissingAndCutFiles) {
  kxtest::TraceCapture traces;
  // The same reader is used for several failed opens in a row, so a failure must leave it fit for
  // another Open.
  KX_AviFile avi;
  EXPECT_EQ(0, avi.Open("", true, nullptr));
  EXPECT_EQ(0, avi.Open(nullptr, true, nullptr));
  EXPECT_EQ(2, traces.Count("$$$ [ 235-KX_AviFile ] Open - Empty !\n"));
  EXPECT_EQ(0, avi.Open(dir_.Path("none.avi").c_str(), true, nullptr));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_AviFile ] Open - Fail !\n"));

  // The cuts go from inside the first headers to inside the frame list. At 2042 half of the
  // four-byte frame-list size is left; at 2050 the size is whole but the index is gone.
  const Bytes whole = kxtest::BuildAvi(kxtest::RecorderClip(Spec(10))).bytes;
  struct Case {
    size_t size;
    int result;
  } cases[] = {{20, 0}, {40, 0}, {100, 0}, {200, 2}, {2042, 2}, {2050, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(c.result, OpenBytes(kxtest::Truncated(whole, c.size)));
  }
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_AviFile ] Open - Format !\n"));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_AviFile ] Open - Header !\n"));
}

// KXTL is preferred to KXTZ, and KXTZ to TIME, wherever they stand in the file. In the first cases
// the tags end one, two and three seconds after midnight, so the end time tells which tag was
// taken. A tag that is too short or gives no valid span leaves the choice to the next in rank.
TEST_F(AviFileTest, TagPreference) {
  ClipSpec spec = Spec(30);
  const std::string s = T(spec.start);
  struct Case {
    const char* name;
    std::vector<AviTag> tags;
    const char *start, *end;
    // A span with equal ends is made one frame long, so 59.000 becomes 59.033. If the clock was
    // set back, the second zone value mends the end: 02:10 with -60 becomes 03:10, after the start
    // at 02:50. With 0 the end stays before the start and the tag is dropped.
    int zone1, zone2;
  } cases[] = {
      {"all three",
       {{"TIME", kxtest::TimeTag(s, "20240229000001000"), {}},
        {"KXTZ", kxtest::ZoneTag(8400, 100, -60, s, "20240229000002000"), {}},
        {"KXTL", kxtest::TimeLineTag(200, -120, s, "20240229000003000", 160), {}}},
       "20240228235959000", "20240229000003000", 200, -120},
      {"short time line",
       {{"TIME", kxtest::TimeTag(s, "20240229000001000"), {}},
        {"KXTZ", kxtest::ZoneTag(8400, 100, -60, s, "20240229000002000"), {}},
        {"KXTL", kxtest::TimeLineTag(200, -120, s, "20240229000003000", 139), {}}},
       "20240228235959000", "20240229000002000", 100, -60},
      {"time only, equal ends", {{"TIME", kxtest::TimeTag(s, s), {}}}, "20240228235959000", "20240228235959033", 0, 0},
      {"time only, start after end", {{"TIME", kxtest::TimeTag("20240229000001000", s), {}}}, "", "", 0, 0},
      {"zone, clock set back",
       {{"KXTZ", kxtest::ZoneTag(8400, 480, -60, "20241027025000000", "20241027021000000"), {}}},
       "20241027025000000", "20241027031000000", 480, -60},
      {"zone, clock set back, no bias",
       {{"KXTZ", kxtest::ZoneTag(8400, 480, 0, "20241027025000000", "20241027021000000"), {}}}, "", "", 0, 0},
      {"failed zone tag falls back to the time tag",
       {{"KXTZ", kxtest::ZoneTag(8400, 480, 0, "20241027025000000", "20241027021000000"), {}},
        {"TIME", kxtest::TimeTag(s, "20240229000001000"), {}}},
       "20240228235959000", "20240229000001000", 0, 0},
      {"unknown chunks are skipped",
       {{"JUNK", Bytes(7, 1), {}}, {"TIME", kxtest::TimeTag(s, "20240229000001000"), {}}},
       "20240228235959000", "20240229000001000", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AviClip clip = kxtest::RecorderClip(spec);
    clip.tags = c.tags;
    ASSERT_EQ(1, Open(clip));
    // Open has read the tags already; this second reading gives the record and must come to the
    // same times.
    std::unique_ptr<TimeTagRecord> record = avi_->GetTimeFromTimeTag();
    ASSERT_EQ(*c.start != 0, record != nullptr);
    EXPECT_EQ(c.start, avi_->start.IsEmpty() ? "" : avi_->start.GetText());
    EXPECT_EQ(c.end, avi_->end.IsEmpty() ? "" : avi_->end.GetText());
    ASSERT_EQ(*c.start != 0, avi_->GetTimeTag() != nullptr);
    int frames = 0;
    // Started at -1, so a zone value of 0 is seen to have been written.
    int32_t zone1 = -1, zone2 = -1;
    KX_BitmapInfo format;
    ASSERT_EQ(1, avi_->ReadAllFrames());
    ASSERT_EQ(1, avi_->GetInfo(&frames, &zone1, &zone2, &format, 0));
    EXPECT_EQ(c.zone1, zone1);
    EXPECT_EQ(c.zone2, zone2);
  }
}

TEST_F(AviFileTest, DamagedTagsNeverOverrunTheFile) {
  ClipSpec spec = Spec(10);
  const std::string s = T(spec.start);
  kxtest::TraceCapture traces;
  // A time line tag claiming 2^31 bytes: dropped without allocating; the walk ends.
  AviClip clip = kxtest::RecorderClip(spec);
  // The third member replaces the size written in the tag header; the bytes that follow keep their
  // real length. The good zone tag stands before the bad one, so its end time must survive.
  clip.tags = {{"KXTZ", kxtest::ZoneTag(8400, 1, 0, s, "20240229000001000"), {}},
               {"KXTL", kxtest::TimeLineTag(1, 2, s, "20240229000009000"), 0x80000000u},
               {"TIME", kxtest::TimeTag(s, "20240229000005000"), {}}};
  ASSERT_EQ(1, Open(clip));
  EXPECT_EQ("20240229000001000", avi_->end.GetText());

  // Sizes below the minimum are traced and skipped.
  clip.tags = {{"KXTL", Bytes(100, 0), {}}, {"KXTZ", Bytes(50, 0), {}}, {"TIME", Bytes(20, 0), {}},
               {"TIME", kxtest::TimeTag(s, "20240229000005000"), {}}};
  // The captured traces are emptied so that the count below covers this Open alone.
  traces.Clear();
  ASSERT_EQ(1, Open(clip));
  // One trace for each of the three short tags. The walk goes on past them and reaches the good
  // TIME tag.
  EXPECT_EQ(3, traces.Count("$$$ [ 235-KX_AviFile ] GetTimeFromTimeTag - Size !\n"));
  EXPECT_EQ("20240229000005000", avi_->end.GetText());

  // A cut tag header.
  Bytes bytes = kxtest::BuildAvi(kxtest::RecorderClip(spec)).bytes;
  // Three bytes are less than the 8-byte header of a tag. The clip itself is whole, so Open still
  // succeeds.
  bytes.insert(bytes.end(), {'K', 'X', 'T'});
  traces.Clear();
  ASSERT_EQ(1, OpenBytes(bytes));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_AviFile ] GetTimeFromTimeTag - Read !\n"));

  // No tags at all.
  traces.Clear();
  ASSERT_EQ(1, Open(kxtest::RecorderClip(spec)));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_AviFile ] GetTimeFromTimeTag - TimeTag ! ( Existn't )\n"));
  EXPECT_EQ(nullptr, avi_->GetTimeTag());
}

// Each of these calls looks for one kind of tag and passes over the others, without the ranking
// that Open uses. The order of the tags in the file does not matter.
TEST_F(AviFileTest, SingleTagForms) {
  ClipSpec spec = Spec(10);
  const std::string s = T(spec.start);
  AviClip clip = kxtest::RecorderClip(spec);
  Bytes longTime = kxtest::TimeTag(s, "20240229000009000");
  longTime.resize(40);  // not exactly 36: not the tag
  clip.tags = {{"TIME", longTime, {}},
               {"KXTL", kxtest::TimeLineTag(7, 8, s, "20240229000003000", 150), {}},
               {"TIME", kxtest::TimeTag(s, "20240229000001000"), {}},
               {"KXTZ", kxtest::ZoneTag(8400, 5, 6, s, "20240229000002000"), {}}};
  ASSERT_EQ(1, Open(clip));
  uint8_t record[kx::kRecordBuildSize];
  ASSERT_EQ(1, avi_->GetTimeFromTimeTag(record));
  // The end time is a text field of 20 bytes at 116. The first TIME tag has 40 bytes and is passed
  // over, so the end is that of the second one.
  EXPECT_EQ("20240229000001000", kx::FieldText(record + 116, 20));
  ASSERT_EQ(1, avi_->GetTimeFromTimeZoneTag(record));
  // The same buffer is filled anew by the zone tag, so the end moves from one second past midnight
  // to two.
  EXPECT_EQ("20240229000002000", kx::FieldText(record + 116, 20));
  EXPECT_EQ(6, kx::GetLe32(record + 92));
  std::unique_ptr<TimeTagRecord> line = avi_->GetTimeFromTimeLineTag();
  ASSERT_NE(nullptr, line);
  // The record keeps the full length of the tag, 150 bytes, rather than a fixed size.
  EXPECT_EQ(150u, line->size());
  EXPECT_EQ(7, line->ZoneValue1());

  kxtest::TraceCapture traces;
  KX_AviFile closed;
  EXPECT_EQ(0, closed.GetTimeFromTimeTag(record));
  EXPECT_EQ(0, closed.GetTimeFromTimeZoneTag(record));
  EXPECT_EQ(nullptr, closed.GetTimeFromTimeLineTag());
  EXPECT_EQ(nullptr, closed.GetTimeFromTimeTag());
  // The form that fills a buffer and the form that returns a record leave the same trace, hence
  // two.
  EXPECT_EQ(2, traces.Count("$$$ [ 235-KX_AviFile ] GetTimeFromTimeTag - UnOpen !\n"));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_AviFile ] GetTimeFromTimeZoneTag - UnOpen !\n"));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_AviFile ] GetTimeFromTimeLineTag - UnOpen !\n"));
}

TEST_F(AviFileTest, IndexEntriesAndIndexSizes) {
  kxtest::TraceCapture traces;
  KX_AviFile closed;
  EXPECT_EQ(0, closed.ReadAllFrames());
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_AviFile ] ReadAllFrames - UnOpen !\n"));

  // An entry of stream 5 in a two-stream file.
  AviClip clip = kxtest::RecorderClip(Spec(10));
  kxtest::AviStream audio;
  audio.type = "auds";
  while (clip.streams.size() < 5) clip.streams.push_back(audio);
  audio.samples.push_back(kxtest::AviSample{"wb", Bytes(4, 0), {}});
  // This stream has number 5, as five streams stand before it. The header is then made to say two,
  // so the index entry names a stream the reader does not have.
  clip.streams.push_back(audio);
  clip.streamCount = 2;  // the file says it has two streams
  traces.Clear();
  ASSERT_EQ(1, Open(clip));
  ASSERT_EQ(1, avi_->ReadAllFrames());
  // The unknown entry is traced and skipped; the entries of the known streams remain usable.
  EXPECT_EQ(1, traces.Count("$$$ [ 235-KX_AviFile ] ReadAllFrames - UnKnow ! ( Index : 5 )\n"));
  EXPECT_EQ(64, avi_->ReadData(kStreamVideo, 9, 0, nullptr, 0));

  // An index that runs past the end is neither allocated nor read.
  clip = kxtest::RecorderClip(Spec(10));
  clip.indexSize = 0x7FFFFFF0u;
  ASSERT_EQ(1, Open(clip));
  traces.Clear();
  EXPECT_EQ(0, avi_->ReadAllFrames());
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_AviFile ] ReadAllFrames - Read !\n"));

  // A size that is not a multiple of 16: whole entries only.
  kxtest::AviBuilt built = kxtest::BuildAvi(kxtest::RecorderClip(Spec(10)));
  // Ten frames with a video and a text entry each make 20 entries of 16 bytes. Five bytes fewer
  // leave 315, which is 19 whole entries, so the text entry of frame 9 is lost.
  kxtest::PutU32(&built.bytes, built.layout.idx1Pos + 4, 20 * 16 - 5);
  ASSERT_EQ(1, OpenBytes(built.bytes));
  ASSERT_EQ(1, avi_->ReadAllFrames());
  EXPECT_EQ(64, avi_->ReadData(kStreamVideo, 8, 0, nullptr, 0));
  EXPECT_EQ(0, avi_->ReadData(kStreamText, 9, 0, nullptr, 0));  // its entry was cut off

  // More video entries than the header's frames.
  clip = kxtest::RecorderClip(Spec(10));
  // Ten video entries against a header length of 8: the entries for frames 8 and 9 are turned
  // away, with one trace each.
  clip.streams[0].length = 8;
  ASSERT_EQ(1, Open(clip));
  traces.Clear();
  ASSERT_EQ(1, avi_->ReadAllFrames());
  EXPECT_EQ(2, traces.Count("$$$ [ 235-KX_StreamData ] SetInfo - Video ! ( Total : 8 )\n"));
}

TEST_F(AviFileTest, ReadDataChecks) {
  ClipSpec spec = Spec(12);
  spec.gps = true;
  AviClip clip = Tagged(spec);
  // The sample is emptied but stays in the list, so its index entry exists with length 0 and the
  // three entries per frame counted on below still hold.
  clip.streams[2].samples[4]->data.clear();  // no position for frame 4
  kxtest::AviBuilt built = kxtest::BuildAvi(clip);
  // A text entry with a negative length and a video entry outside the file.
  const uint32_t entries = built.layout.idx1Pos + 8;
  // Each frame has a video, a text and a position entry in that order, so the text of frame 6 is
  // entry 3 * 6 + 1 = 19. The length lies 12 bytes into the entry, the offset 8.
  kxtest::PutU32(&built.bytes, entries + (3 * 6 + 1) * 16 + 12, 0xFFFFFFFFu);  // text of frame 6
  kxtest::PutU32(&built.bytes, entries + (3 * 7) * 16 + 8, 0x7FFFF000u);      // video of frame 7
  ASSERT_EQ(1, OpenBytes(built.bytes));
  kxtest::TraceCapture traces;
  Bytes buf(300);
  ASSERT_EQ(1, avi_->ReadAllFrames());
  // Read as a signed number the length is -1, so this counts as no data.
  EXPECT_EQ(-1, avi_->ReadData(kStreamText, 6, 300, buf.data(), 0));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_AviFile ] ReadData - NoData !\n"));
  EXPECT_EQ(-1, avi_->ReadData(kStreamVideo, 7, 300, buf.data(), 0));
  EXPECT_EQ(64, avi_->ReadData(kStreamVideo, 7, 0, nullptr, 0));  // the size alone needs no read
  // The file has one block, so block 1 does not exist. The next check does the same with a stream
  // kind that does not exist.
  EXPECT_EQ(-1, avi_->ReadData(kStreamVideo, 0, 300, buf.data(), 1));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_AviFile ] ReadData - Index ! ( Stream : 1 )\n"));
  EXPECT_EQ(-1, avi_->ReadData(7, 0, 300, buf.data(), 0));
  // Frame 12 is the first one past the clip. The upper end of the range in the trace is not part
  // of it.
  EXPECT_EQ(-1, avi_->ReadData(kStreamVideo, 12, 300, buf.data(), 0));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_AviFile ] ReadData - Privilege ! ( Frame : 12, Range : 0 ~ 12 )\n"));
  // An empty position sample is kept as "NULL".
  EXPECT_EQ(0, avi_->ReadData(kStreamGps, 4, 300, buf.data(), 0));
  EXPECT_EQ("NULL", avi_->blocks[0].gpsTexts[4]);

  // The qualified name calls the base class's Close and no override of it. The reader object
  // stays, and ReadData has to notice by itself that the file is closed.
  avi_->KX_File::Close();
  traces.Clear();
  EXPECT_EQ(-1, avi_->ReadData(kStreamVideo, 0, 300, buf.data(), 0));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_AviFile ] ReadData - UnOpen !\n"));
}

TEST_F(AviFileTest, TwoBlocksAndSurplusStreams) {
  ClipSpec spec = Spec(20);
  spec.secondBlock = true;
  AviClip clip = Tagged(spec);
  clip.streams.push_back(clip.streams[0]);  // a third video stream is ignored
  ASSERT_EQ(1, Open(clip));
  ASSERT_EQ(1, avi_->ReadAllFrames());
  // Blocks are counted here, not the streams in the file: five streams make two blocks of video
  // and text, and the fifth finds no place.
  EXPECT_EQ(2, avi_->GetStreamCount());
  EXPECT_EQ(0, avi_->blocks[0].streams[kStreamVideo]);
  EXPECT_EQ(1, avi_->blocks[0].streams[kStreamText]);
  EXPECT_EQ(2, avi_->blocks[1].streams[kStreamVideo]);
  EXPECT_EQ(3, avi_->blocks[1].streams[kStreamText]);
  Bytes data(64);
  ASSERT_EQ(64, avi_->ReadData(kStreamVideo, 5, 64, data.data(), 1));
  // Frames of the second block are built from the number 1000 + frame, so bytes taken from the
  // wrong block would show.
  EXPECT_EQ(kxtest::VideoPayload(1005, 64), data);
  EXPECT_EQ(T(kxtest::FrameTime(spec.start, 7)), TextTime(7, 1));
  EXPECT_EQ(20, avi_->GetCount(1));
}

TEST_F(AviFileTest, KeyFrames) {
  ClipSpec spec = Spec(90);
  spec.keyEvery = 30;
  ASSERT_EQ(1, Open(Tagged(spec)));
  ASSERT_EQ(1, avi_->ReadAllFrames());
  // Before keyFrames is filled the entries are scanned.
  EXPECT_EQ(60, avi_->GetNextKey(30, 0));
  EXPECT_EQ(30, avi_->GetPrevKey(45, 0));
  EXPECT_EQ(1, avi_->IsKey(60, 0));
  EXPECT_EQ(60, avi_->GetLastKey(0));
  int32_t keys[2] = {};
  // The result is the number of keys in the clip, 3, even though two fit into the array.
  EXPECT_EQ(3, avi_->GetAllKey(2, keys, 0));
  EXPECT_EQ(0, keys[0]);
  EXPECT_EQ(30, keys[1]);
  uint16_t small[3] = {};
  EXPECT_EQ(3, avi_->GetAllKey(3, small, 0));
  EXPECT_EQ(60, small[2]);
  std::vector<int32_t> all;
  EXPECT_EQ(3, avi_->GetAllKey(&all, 0));
  EXPECT_EQ((std::vector<int32_t>{0, 30, 60}), all);
  // The key list is in use by now, and a key frame asked for its next key gives itself: 30 here,
  // where the scan above gave 60.
  EXPECT_EQ(30, avi_->GetNextKey(30, 0));
  // Frame 45 is 15 frames from both 30 and 60, and the earlier key wins. Frame 46 is 14 from 60
  // and 16 from 30.
  EXPECT_EQ(30, avi_->GetNearestKey(45, 0));
  EXPECT_EQ(60, avi_->GetNearestKey(46, 0));

  kxtest::TraceCapture traces;
  EXPECT_EQ(-1, avi_->GetPrevKey(3, 1));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamDataMan ] GetPrevKey - Index ! ( 1 )\n"));
  EXPECT_EQ(0, avi_->GetCount(2));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamDataMan ] GetCount - Index ! ( 2 )\n"));
  avi_->KX_File::Close();
  EXPECT_EQ(-1, avi_->GetLastKey(0));
  EXPECT_EQ(0, avi_->IsKey(0, 0));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamDataMan ] GetLastKey - UnOpen !\n"));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamDataMan ] IsKey - UnOpen !\n"));
  bool any = true;
  int frames = 1, fps = 0;
  // Even when it fails the call sets its results: the flag is cleared and the frame rate falls
  // back to 30. A null format is accepted.
  EXPECT_EQ(0, avi_->GetInfo(&any, &frames, &fps, nullptr, 0));
  EXPECT_FALSE(any);
  EXPECT_EQ(30, fps);
}

TEST_F(AviFileTest, FrameTimesFromTheTextStream) {
  ClipSpec spec = Spec(30);
  spec.start = ClipTime::Parse("20240228235959500");
  AviClip clip = Tagged(spec);
  for (int f = 11; f <= 14; ++f) clip.streams[1].samples[f]->data.clear();  // frames without a sample
  ASSERT_EQ(1, Open(clip));
  ASSERT_EQ(1, avi_->ReadAllFrames());
  const ClipTime known = kxtest::FrameTime(spec.start, 10);
  EXPECT_EQ(T(known), Time(10));
  // This has to be asked before GetFrameTime, which stores the times it steps through; afterwards
  // the text stream would have an answer for these frames.
  EXPECT_EQ("", TextTime(14));
  // Four frames on: 33 + 33 + 34 + 33 ms.
  EXPECT_EQ(T(known.PlusMs(133)), Time(14));
  EXPECT_EQ(T(known.PlusMs(66)), avi_->blocks[0].textTimes[12].GetText());  // stepped times are kept
  EXPECT_EQ(T(known.PlusMs(66)), TextTime(12));
  // Past midnight, on the next day.
  EXPECT_EQ("20240229000000033", Time(16));
  EXPECT_EQ(T(kxtest::FrameTime(spec.start, 29)), Time(29));
  kxtest::TraceCapture traces;
  EXPECT_EQ("", TextTime(30));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamDataMan ] GetTimeFromTextStream - Frame ! ( 30 )\n"));
}

TEST_F(AviFileTest, RangeFromTheTextStream) {
  struct Case {
    const char* name;
    bool tags;
    int frames;
    bool sameTimes;
    int presented;
    const char *start, *end;
  } cases[] = {
      // Without tags the span comes from the samples, across midnight.
      {"no tags", false, 90, false, 90, "20240228235959000", "20240229000001966"},
      // A tag end after the last sample: one more presented frame carries it.
      {"tag end after the last sample", true, 90, false, 91, "20240228235959000", "20240229000005000"},
      {"same first and last time", false, 5, true, 6, "20240228235959000", "20240228235959033"},
  };
  for (const Case& c : cases) {
    // The range comes from the samples, widened by a later tag end or, if first and last time are
    // equal, by one frame of 33 ms. In both widened cases one frame is added at the end to carry
    // the end time, so 90 frames become 91 and 5 become 6.
    SCOPED_TRACE(c.name);
    ClipSpec spec = Spec(c.frames);
    AviClip clip = kxtest::RecorderClip(spec);
    if (c.tags) clip.tags.push_back({"TIME", kxtest::TimeTag(T(spec.start), "20240229000005000"), {}});
    if (c.sameTimes)
      for (int f = 1; f < c.frames; ++f) {
        const std::string same = kxtest::TextSample(spec.start);
        clip.streams[1].samples[f]->data.assign(same.begin(), same.end());
      }
    ASSERT_EQ(1, Open(clip));
    ASSERT_EQ(1, avi_->ReadAllFrames());
    ASSERT_EQ(1, avi_->GetRangeFromTextStream());
    EXPECT_EQ(c.start, avi_->start.GetText());
    EXPECT_EQ(c.end, avi_->end.GetText());
    EXPECT_EQ(c.presented, avi_->GetCount(0));
    // Whatever the end came from, the last presented frame must show it.
    EXPECT_EQ(c.end, Time(c.presented - 1));
    EXPECT_EQ(c.start, avi_->blocks[0].textTimes[0].GetText());
    if (c.presented != c.frames) {
      // The extra end frame: no video bytes, no text.
      Bytes buf(300);
      // The added frame has no index entry. Video gives 0 bytes, which is not an error, while text
      // gives -1.
      EXPECT_EQ(0, avi_->ReadData(kStreamVideo, c.frames, 300, buf.data(), 0));
      EXPECT_EQ(-1, avi_->ReadData(kStreamText, c.frames, 300, buf.data(), 0));
    }
  }
}

TEST_F(AviFileTest, RangeFailsWithoutTimes) {
  kxtest::TraceCapture traces;
  KX_AviFile closed;
  EXPECT_EQ(0, closed.GetRangeFromTextStream());
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamDataMan ] GetRangeFromTextStream - UnOpen !\n"));
  AviClip clip = kxtest::RecorderClip(Spec(10));
  // A single letter cannot be read as a time. With no tags either, there is no start to build a
  // range on.
  for (auto& s : clip.streams[1].samples) s->data = Bytes{'x'};
  ASSERT_EQ(1, Open(clip));
  ASSERT_EQ(1, avi_->ReadAllFrames());
  EXPECT_EQ(0, avi_->GetRangeFromTextStream());
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamDataMan ] GetRangeFromTextStream - Start !\n"));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamDataMan ] GetTimeFromTextStream - Empty !\n"));
}

TEST_F(AviFileTest, BaseDateFromTheFileName) {
  ClipSpec spec = Spec(10);
  spec.start = ClipTime::Parse("20240315101010000");
  kxtest::TraceCapture traces;
  ASSERT_EQ(1, Open(kxtest::RecorderClip(spec), true, "KXDST20240315101010000.avi"));
  ASSERT_EQ(1, avi_->ReadAllFrames());
  // The date is cut from the digits behind the five-letter prefix and the time of day is set to
  // zero.
  EXPECT_EQ("20240315000000000", avi_->blocks[0].baseDate.GetText());
  // A sample without a date takes the date of the name.
  EXPECT_EQ(T(kxtest::FrameTime(spec.start, 5)), TextTime(5));

  // A name without a date does not keep the clip from opening; the base date merely stays empty.
  ASSERT_EQ(1, Open(kxtest::RecorderClip(spec), true, "clip.avi"));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamDataMan ] Open - File ! ( Name : '" + path_ + "' )\n"));
  EXPECT_TRUE(avi_->blocks[0].baseDate.IsEmpty());
}

// One frame above the limit. The block is left without tables, but Open still gives 1 because the
// file itself is in order.
TEST_F(AviFileTest, TooManyFramesFailsTheBlockOpen) {
  AviClip clip = Tagged(Spec(10));
  clip.streams[0].length = 108001;
  kxtest::TraceCapture traces;
  ASSERT_EQ(1, Open(clip));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamData ] Open - TotalFrm ! ( Length : 108001 )\n"));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_StreamDataMan ] Open - Alloc !\n"));
  EXPECT_TRUE(avi_->blocks[0].frameIndex.empty());
}

TEST_F(AviFileTest, ReadableWindow) {
  ClipSpec spec = Spec(90);
  spec.keyEvery = 30;
  ASSERT_EQ(1, Open(Tagged(spec)));
  ASSERT_EQ(1, avi_->ReadAllFrames());
  // Frames 40..50 lie in the range; the window opens at key frame 30.
  const KX_TimeRange range(kxtest::FrameTime(spec.start, 40).Text(), kxtest::FrameTime(spec.start, 50).Text());
  // The lower end goes back from frame 40 to the key frame before it, because a decoder cannot
  // start between key frames. The upper end is 51, one past the last frame in the range.
  avi_->SetRange(&range);
  EXPECT_EQ(30, avi_->blocks[0].windowFirst);
  EXPECT_EQ(51, avi_->blocks[0].windowLast);
  EXPECT_EQ(64, avi_->ReadData(kStreamVideo, 30, 0, nullptr, 0));
  EXPECT_EQ(64, avi_->ReadData(kStreamVideo, 50, 0, nullptr, 0));
  kxtest::TraceCapture traces;
  // The frames just outside both ends are refused, even when nothing but the size is asked for.
  EXPECT_EQ(-1, avi_->ReadData(kStreamVideo, 51, 0, nullptr, 0));
  EXPECT_EQ(-1, avi_->ReadData(kStreamVideo, 29, 0, nullptr, 0));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_AviFile ] ReadData - Privilege ! ( Frame : 51, Range : 30 ~ 51 )\n"));
}

// The threads share one reader and so one open file. If the seek and the read of one call could be
// split by another thread, the bytes of a wrong frame would come back.
TEST_F(AviFileTest, ConcurrentReadsOfOneReader) {
  ASSERT_EQ(1, Open(Tagged(Spec(200))));
  ASSERT_EQ(1, avi_->ReadAllFrames());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      Bytes buf(64);
      for (int i = 0; i < 400; ++i) {
        // Since 7 and 200 have no common factor, 400 steps take each thread through the 200 frames
        // twice. The 13 sets the threads apart, so they ask for different frames at the same step.
        const int f = (i * 7 + t * 13) % 200;
        if (avi_->ReadData(kStreamVideo, f, 64, buf.data(), 0) != 64 || buf != kxtest::VideoPayload(f, 64)) ++wrong;
      }
    });
  // The counter is looked at after the threads have ended, so no late mismatch is missed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
