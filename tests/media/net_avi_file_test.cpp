// The media file facade over recorder clips: every query through the drive
// lock, the closed facade, the editor-library attempt, and the repair and
// reopen of damaged clips with their attribute marks and broadcasts.
#include "media/net_avi_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/kx_file.h"
#include "media/avi_file.h"
#include "platform/fs.h"
#include "platform/messages.h"
#include "support/clip_writer.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using kxtest::AviBuilt;
using kxtest::Bytes;
using kxtest::ClipSpec;
using kxtest::ClipTime;

// Counts the brackets and checks they pair up.
class CountingLock : public KX_DriveLock {
 public:
  // A non-zero "on" opens a bracket and zero closes it. Depth may only be 0 or 1, so a nested open
  // or a close without an open sets "broken", and nothing here clears it again.
  int LockForRead(const char* drive, int on) override {
    last = drive;
    if (on) {
      ++opened;
      ++depth;
    } else {
      ++closed;
      --depth;
    }
    if (depth < 0 || depth > 1) broken = true;
    return 1;
  }
  // Queries read and must not ask for the write lock, so one call is enough to mark the run as
  // broken.
  int LockForWrite(const char*, int) override {
    broken = true;
    return 1;
  }
  int opened = 0, closed = 0, depth = 0;
  bool broken = false;
  std::string last;
};

// One second before midnight on the day before a leap day: at 100 ms a frame, frame 10 falls
// exactly on 2024-02-29 00:00:00.000, so the expected texts cross a date change.
const ClipTime kStart = ClipTime::Parse("20240228235959000");

// Frame f shows kStart + 100 f ms, except that frame 20 on come 10 s later.
ClipTime Shown(int f) { return kStart.PlusMs(100 * f + (f >= 20 ? 10000 : 0)); }

// Builds a clip whose text stream carries the times of Shown(). With 40 frames the key frames are
// 0, 10, 20 and 30, and the jump of 10 s lies between frames 19 and 20. Callers that need a repair
// pass gps = false.
AviBuilt SpacedClip(bool gps = true, int frames = 40) {
  ClipSpec spec;
  spec.frames = frames;
  spec.keyEvery = 10;
  spec.gps = gps;
  kxtest::AviClip clip = kxtest::RecorderClip(spec);
  // Frame 0 keeps the sample the builder gave it, so the default start of ClipSpec has to agree
  // with kStart for Shown(0) to hold.
  for (int f = 1; f < frames; ++f) {
    const std::string t = kxtest::TextSample(Shown(f));
    clip.streams[1].samples[f]->data = Bytes(t.begin(), t.end());
  }
  if (gps) clip.streams[2].samples[5]->data.clear();  // no position for frame 5
  // The end time must follow the spaced frames: for 40 frames it is 3900 + 10000 = 13900 ms after
  // the start, that is 00:00:12.900.
  clip.tags.push_back({"TIME", kxtest::TimeTag(kStart.Text(), Shown(frames - 1).Text()), {}});
  return kxtest::BuildAvi(clip);
}

// File offset of the video chunk of frame f. Cutting at this offset plus 20 leaves a torn chunk,
// while plus 8 + 64 keeps the chunk header and a whole 64-byte payload.
uint32_t VideoChunkAt(const AviBuilt& b, int f) { return kxtest::ChunkAt(b.layout, 0, f); }

class NetAviFileTest : public ::testing::Test {
 protected:
  // A failed write is reported with EXPECT because ASSERT cannot be used in a function that
  // returns a value; the test then goes on with the path.
  std::string Put(const Bytes& bytes, const std::string& name = "Event20240228235959000.avi") {
    const std::string path = dir_.Path(name);
    EXPECT_TRUE(kxtest::WriteFileBytes(path, bytes));
    return path;
  }
  // The result of the read is dropped, so a failure shows only in the comparison the caller makes.
  static Bytes Read(const std::string& path) {
    Bytes bytes;
    kxtest::ReadFileBytes(path, &bytes);
    return bytes;
  }
  int OpenFile(const std::string& path, bool allocate = true, bool recording = false) {
    return avi_.Open(path.c_str(), 0, allocate, recording, &lock_, 0, nullptr);
  }
  // The order of these members matters: they are destroyed from the last to the first, so the
  // facade goes while the lock it points to and the folder of its clip still exist.
  kxtest::TempDir dir_;
  CountingLock lock_;
  KxNetAviFile avi_;
};

TEST_F(NetAviFileTest, QueriesOfAnOpenClipGoThroughTheDriveLock) {
  const std::string path = Put(SpacedClip().bytes);
  ASSERT_EQ(1, OpenFile(path));
  EXPECT_EQ(path.substr(0, 1), avi_.drive);
  EXPECT_EQ(40, avi_.GetTotalFrame(0));
  EXPECT_EQ(10, avi_.GetPrevKeyFrame(15, 0));
  EXPECT_EQ(20, avi_.GetNextKeyFrame(15, 0));
  // Frame 16 is 4 frames from key 20 and 6 from key 10; frame 15 would be a tie.
  EXPECT_EQ(20, avi_.GetNearestKeyFrame(16, 0));
  EXPECT_EQ(30, avi_.GetLastKeyFrame(0));
  EXPECT_EQ(1, avi_.IsKeyFrame(30, 0));
  EXPECT_EQ(0, avi_.IsKeyFrame(31, 0));
  int32_t keys[8] = {};
  uint16_t small[2] = {};
  EXPECT_EQ(4, avi_.GetAllKeyFrame(8, keys, 0));
  EXPECT_EQ(30, keys[3]);
  // The return value is the number of key frames in the clip, not the number stored: with room for
  // two, only 0 and 10 are written but the answer is still 4.
  EXPECT_EQ(4, avi_.GetAllKeyFrame(2, small, 0));
  EXPECT_EQ(10, small[1]);
  EXPECT_EQ(64, avi_.GetFrameSize(7, 0));
  Bytes frame(64);
  EXPECT_EQ(64, avi_.ReadFrameData(7, 64, frame.data(), 0));
  EXPECT_EQ(kxtest::VideoPayload(7, 64), frame);

  // The raw sample until the frame's time is known, then its time of day.
  std::string text;
  EXPECT_EQ(1, avi_.GetTimeInfo(12, &text, 0));
  EXPECT_EQ(kxtest::TextSample(Shown(12)), text);
  KX_SystemTime t;
  // This call must stand between the two GetTimeInfo queries, as it is what makes the time of
  // frame 12 known. The frame is 1200 ms after the start, so the second query gives "000000200"
  // instead of the raw sample.
  ASSERT_EQ(1, avi_.GetTimeFromTextStream(12, &t, 0));
  EXPECT_EQ(1, avi_.GetTimeInfo(12, &text, 0));
  EXPECT_EQ(Shown(12).Text().substr(8), text);
  char tiny[5];
  // Five bytes hold four characters and the terminator, here "0000".
  EXPECT_EQ(1, avi_.GetTimeInfo(12, sizeof tiny, tiny, 0));
  EXPECT_EQ(Shown(12).Text().substr(8, 4), tiny);  // cut to the buffer
  EXPECT_EQ(1, avi_.GetGPSInfo(3, &text, 0));
  EXPECT_EQ(kxtest::GpsSample(3), text);
  // A frame without position: nothing read, then the stored "NULL".
  EXPECT_EQ(0, avi_.GetGPSInfo(5, &text, 0));
  // The result is 1 although there is no position, so a caller has to look at the text to tell the
  // two cases apart.
  EXPECT_EQ(1, avi_.GetGPSInfo(5, &text, 0));
  EXPECT_EQ("", text);
  EXPECT_EQ(1, avi_.HasGPSInfo(0));
  // The clip is built with video, text and position streams, yet the answer is 1: this is not the
  // number of streams in the file.
  EXPECT_EQ(1, avi_.GetStreamCount());

  std::string s, e;
  ASSERT_EQ(1, avi_.GetTime(&s, &e));
  EXPECT_EQ(kStart.Text(), s);
  EXPECT_EQ(Shown(39).Text(), e);
  ASSERT_EQ(1, avi_.GetTimeFromTextStream(25, &t, 0));
  EXPECT_EQ(Shown(25).Text(), t.GetText());
  ASSERT_EQ(1, avi_.GetTime(false, 25, &t, 0));
  EXPECT_EQ(Shown(25).Text(), t.GetText());
  EXPECT_EQ(0, avi_.GetTime(true, 25, &t, 0));
  EXPECT_EQ(10, avi_.GetMaxFramesPerSecond(0));  // ten frames a second
  int frames = 0, width = 0, height = 0, compression = 0;
  EXPECT_EQ(1, avi_.GetStreamInfo(&frames, &width, &height, &compression, 0));
  EXPECT_EQ(40, frames);
  EXPECT_EQ(352, width);
  EXPECT_EQ(240, height);
  EXPECT_NE(nullptr, avi_.GetFileHandle());

  EXPECT_FALSE(lock_.broken);
  // A lower bound only, so that a query may change how many brackets it takes; what must hold
  // exactly is that each one opened is closed.
  EXPECT_GT(lock_.opened, 10);
  EXPECT_EQ(lock_.opened, lock_.closed);
  EXPECT_EQ(path.substr(0, 1), lock_.last);
  // Closing also drops the pointer to the lock, which belongs to the caller.
  avi_.Close();
  EXPECT_EQ(nullptr, avi_.reader);
  EXPECT_EQ(nullptr, avi_.driveLock);
  EXPECT_EQ("", avi_.drive);
}

TEST_F(NetAviFileTest, BinarySearchTimeFindsTheFrameOfAMoment) {
  ASSERT_EQ(1, OpenFile(Put(SpacedClip().bytes), false));
  // The moment for a case is given as an offset in ms from the time frame f shows.
  auto at = [](int f, int ms) {
    KX_SystemTime t(Shown(f).PlusMs(ms).Text());
    return t;
  };
  // Frame 11 is at 1100 ms, so 1098 ms gives 11 when the nearest is asked for and 10 when not.
  // Nearest does not reach over the long gap: 7900 ms is 4100 ms from frame 20 and 6000 ms from
  // frame 19, yet 19 is expected. Moments outside the clip give -2 after its end and -3 before its
  // start.
  struct Case {
    const char* name;
    KX_SystemTime t;
    bool nearest;
    int frame;
  } cases[] = {
      {"frame 10 itself", at(10, 0), true, 10},
      {"40 ms after frame 10, nearest", at(10, 40), true, 10},
      {"2 ms before frame 11, nearest", at(11, -2), true, 11},
      {"2 ms before frame 11, not nearest", at(11, -2), false, 10},
      {"next frame 10 s later: the earlier one", at(19, 6000), true, 19},
      {"1.5 s after the last frame", at(39, 1500), true, -2},
      {"before the first frame", at(0, -1), true, -3},
      {"the first frame", at(0, 0), false, 0},
      {"the last frame", at(39, 0), false, 39},
  };
  for (const Case& c : cases) EXPECT_EQ(c.frame, avi_.BinarySearchTime(c.t, c.nearest, 0, -1, 0)) << c.name;
}

TEST_F(NetAviFileTest, ClosedFacadeTracesUnOpen) {
  kxtest::TraceCapture traces;
  KxNetAviFile closed;
  int32_t keys[2];
  uint16_t words[2];
  char buffer[8];
  std::string s, e;
  KX_SystemTime a, b;
  // The outputs start with values a closed facade would not report, so the checks after the loop
  // can see that they were reset.
  int i1 = 5, i2 = 5, i3 = 5, i4 = 5;
  int32_t z1 = 5, z2 = 5;
  bool any = true;
  KX_BitmapInfo format;
  format.width = 9;
  // The calls run in listed order while the table is being filled, so every trace is captured
  // before the loop looks for it. The GetStreamInfo overloads share their outputs: i3 is a height
  // in the one with four ints and the frame rate in the last, so that one has to stay last for the
  // check for 30.
  struct Case {
    const char* trace;
    int result, expected;
  } cases[] = {
      {"GetPrevKeyFrame", closed.GetPrevKeyFrame(1, 0), -1},
      {"GetNextKeyFrame", closed.GetNextKeyFrame(1, 0), -1},
      {"GetNearestKeyFrame", closed.GetNearestKeyFrame(1, 0), -1},
      {"GetLastKeyFrame", closed.GetLastKeyFrame(0), -1},
      {"GetFrameSize", closed.GetFrameSize(1, 0), -1},
      {"ReadFrameData", closed.ReadFrameData(1, 8, buffer, 0), -1},
      {"GetTimeInfo", closed.GetTimeInfo(1, 8, buffer, 0), 0},
      {"GetGPSInfo", closed.GetGPSInfo(1, 8, buffer, 0), 0},
      {"GetTime( string&, string& )", closed.GetTime(&s, &e), 0},
      {"GetTime( data&, data& )", closed.GetTime(&a, &b), 0},
      {"GetTime( void )", closed.GetTime() ? 1 : 0, 0},
      {"GetTimeForServer", closed.GetTimeForServer(1, &a, 0), 0},
      {"GetTimeFromTextStream", closed.GetTimeFromTextStream(1, &a, 0), 0},
      {"Repair", closed.Repair("Z:\\x.avi", 0), 0},
      {"BinarySearchTime", closed.BinarySearchTime(a, true, 0, -1, 0), -1},
      {"GetFileHandle( void )", closed.GetFileHandle() ? 1 : 0, 0},
      {"GetTimeLineInfo( void )", closed.GetTimeLineInfo() ? 1 : 0, 0},
      {"GetStreamCount( void )", closed.GetStreamCount(), 0},
      {"HasGPSInfo( int )", closed.HasGPSInfo(0), 0},
      {"GetTotalFrame( int )", closed.GetTotalFrame(0), -1},
      {"IsKeyFrame( int, int )", closed.IsKeyFrame(0, 0), 0},
      {"GetAllKeyFrame( int, int*, int )", closed.GetAllKeyFrame(2, keys, 0), 0},
      {"GetAllKeyFrame( int, word*, int )", closed.GetAllKeyFrame(2, words, 0), 0},
      {"GetStreamInfo( int&, long&, long&, data*, int )", closed.GetStreamInfo(&i1, &z1, &z2, &format, 0), 0},
      {"GetStreamInfo( int&, int&, int&, int&, int )", closed.GetStreamInfo(&i1, &i2, &i3, &i4, 0), 0},
      {"GetStreamInfo( bool&, int&, int&, data*, int )", closed.GetStreamInfo(&any, &i2, &i3, &format, 0), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.result) << c.trace;
    EXPECT_TRUE(traces.Contains(std::string("$$$ [ 235-KxNetAviFile ] ") + c.trace + " - UnOpen !\n")) << c.trace;
  }
  EXPECT_EQ(0, i1);
  EXPECT_FALSE(any);
  EXPECT_EQ(30, i3);  // fps of a closed facade
  EXPECT_EQ(0, format.width);
  EXPECT_EQ(0, closed.Open("", 0, true, false, nullptr, 0, nullptr));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KxNetAviFile ] Open - Empty !\n"));
  EXPECT_EQ(0, closed.Open(dir_.Path("none.avi").c_str(), 0, true, false, nullptr, 0, nullptr));
  EXPECT_EQ(nullptr, closed.reader);
  EXPECT_EQ(0, RepairAvi("", 352, 240, 0, false, false));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KxNetAviFile ] RepairAvi - Empty !\n"));
  EXPECT_EQ(0, AddWaterMark("", 0));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KxNetAviFile ] AddWaterMark - Empty !\n"));
}

// The attempt with the editor library shows only in the traces, since the open succeeds either
// way; mode 1 of the reader that remains, against mode 2 of KX_NetAviDll, shows which one took
// over.
TEST_F(NetAviFileTest, RecordingTriesTheEditorLibraryThenTheOwnReader) {
  kxtest::TraceCapture traces;
  const std::string path = Put(SpacedClip().bytes);
  ASSERT_EQ(1, OpenFile(path, true, true));
  EXPECT_EQ(1, avi_.reader->GetMode());
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_NetAviDll ] Open - EditAviDll_ReadAviCreate ! ( File : " + path + " )\n"));
  bool recordingLine = false;
  // Only the start of the line is compared, because the range after it is not fixed by this test.
  for (const std::string& line : traces.Lines())
    recordingLine |= line.rfind("$$$ [ 235-KxNetAviFile ] Open - Recording ! ( File : '" + path + "', Range : '", 0) == 0;
  EXPECT_TRUE(recordingLine);
  KX_NetAviDll editor;
  EXPECT_EQ(2, editor.GetMode());
  EXPECT_EQ(0, editor.Open("", true, nullptr, 0));
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_NetAviDll ] Open - Empty !\n"));
  EXPECT_EQ(0, editor.IsOpen());
}

TEST_F(NetAviFileTest, DamagedClipIsRepairedAndOpenedAgain) {
  // The message id is kept for the whole process, so another test may have registered it already.
  if (RepairAviMessageId() == 0) {
    ASSERT_NE(0u, RegisterRepairAviMessage());
  }
  // The listener has to exist before the clip is opened, or the broadcast that a repair has
  // started could be missed.
  kxp::MessageListener* listener = kxp::OpenMessageListener();
  ASSERT_NE(nullptr, listener);
  const AviBuilt b = SpacedClip(false);  // the rebuilt header has no position stream
  // The cut falls inside the video chunk of frame 30, so frames 0 to 29 can be kept and the count
  // after the repair is 30.
  const std::string path = Put(kxtest::Truncated(b.bytes, VideoChunkAt(b, 30) + 20));
  const std::string leftover = path.substr(0, path.size() - 4) + ".___";
  ASSERT_TRUE(kxtest::WriteFile(leftover, "left by a repair that stopped"));

  // A single Open does the whole round: it finds the damage, repairs the clip and opens the
  // result, so the queries below already work on the rebuilt file.
  ASSERT_EQ(1, OpenFile(path, false));
  EXPECT_EQ(30, avi_.GetTotalFrame(0));
  EXPECT_EQ(20, avi_.GetPrevKeyFrame(25, 0));
  EXPECT_EQ(0, avi_.GetPrevKeyFrame(5, 0));
  EXPECT_EQ(12, avi_.BinarySearchTime(KX_SystemTime(Shown(12).PlusMs(30).Text()), true, 0, -1, 0));
  // The new end is frame 29, and 1.5 s past it is outside the clip although the uncut one went on.
  EXPECT_EQ(-2, avi_.BinarySearchTime(KX_SystemTime(Shown(29).PlusMs(1500).Text()), true, 0, -1, 0));
  avi_.Close();
  EXPECT_FALSE(kxtest::FileExists(leftover));
  EXPECT_FALSE(kxtest::FileExists(path.substr(0, path.size() - 4) + ".tmp"));
  // Bit 0x1 is the read-only attribute, the mark that a failed repair leaves behind; after a
  // success it must not be set.
  EXPECT_EQ(0u, kx::GetFileAttributesA(path.c_str()) & 0x1);

  // The repair was announced as started (1) and as ended (2). Other
  // processes' repairs may broadcast too: take ours in order.
  uintptr_t w = 0;
  intptr_t l = -1;
  bool started = false, ended = false;
  // The loop ends at our end message or at the first wait that brings nothing, in which case the
  // expectations below fail instead of the test hanging. An end that arrives before any start is
  // passed over.
  while (!ended && kxp::WaitForMessage(listener, RepairAviMessageId(), 5000, &w, &l)) {
    if (w == 1 && l == 0) started = true;
    if (w == 2 && started) ended = true;
  }
  EXPECT_TRUE(started);
  EXPECT_TRUE(ended);
  kxp::CloseMessageListener(listener);

  // The repaired clip opens as it is, untouched.
  const Bytes repaired = Read(path);
  ASSERT_EQ(1, OpenFile(path, false));
  EXPECT_EQ(30, avi_.GetTotalFrame(0));
  avi_.Close();
  EXPECT_EQ(repaired, Read(path));
}

TEST_F(NetAviFileTest, FailedRepairKeepsTheClipAndMarksItReadOnly) {
  const AviBuilt b = SpacedClip(false);
  // The first frame's text chunk is missing: nothing can be rebuilt.
  const Bytes cut = kxtest::Truncated(b.bytes, VideoChunkAt(b, 0) + 8 + 64);
  const std::string path = Put(cut);
  EXPECT_EQ(0, OpenFile(path));
  EXPECT_EQ(nullptr, avi_.reader);
  EXPECT_EQ(cut, Read(path));
  EXPECT_EQ(0x1u, kx::GetFileAttributesA(path.c_str()) & 0x1);

  // Marked: a repairable clip is not repaired while it carries the mark.
  const Bytes damaged = kxtest::Truncated(b.bytes, VideoChunkAt(b, 30) + 20);
  // A second name is needed because the first clip is read-only by now and could not be written
  // over.
  const std::string marked = Put(damaged, "Event20240228235959001.avi");
  ASSERT_TRUE(kxp::SetAttributes(marked, kxp::kAttrReadOnly, nullptr));
  // A clip cut at the same place is repaired in the test above, so what stops it here is the mark.
  EXPECT_EQ(0, OpenFile(marked));
  EXPECT_EQ(damaged, Read(marked));
  // Windows does not delete read-only files, so the marks are taken off before the folder is
  // cleaned up.
  kxp::SetAttributes(path, kxp::kAttrNormal, nullptr);
  kxp::SetAttributes(marked, kxp::kAttrNormal, nullptr);
}

}  // namespace

namespace {

// Without the per-frame tables (as the query API opens clips), frames after
// the last text sample are timed 33, 33, 34 ms on from it.
TEST_F(NetAviFileTest, TimesWithoutTextSamplesAreInterpolated) {
  ClipSpec spec;
  spec.frames = 60;
  kxtest::AviClip clip = kxtest::RecorderClip(spec);
  // Frame 9 keeps the last sample, and the later times are counted from it.
  for (int f = 10; f < 60; ++f) clip.streams[1].samples[f]->data.clear();
  const std::string path = Put(kxtest::BuildAvi(clip).bytes);
  ASSERT_EQ(1, OpenFile(path, false));
  // Frame 58 is asked first, so its time cannot lean on answers for nearer frames. It is 49 frames
  // after frame 9: 16 rounds of 100 ms and one step of 33, which makes 1633 ms.
  for (int f : {58, 10, 11, 12, 13, 25}) {
    KX_SystemTime t;
    ASSERT_EQ(1, avi_.GetTimeForServer(f, &t, 0)) << f;
    EXPECT_EQ(kxtest::FrameTime(spec.start, f).Text(), t.GetText()) << f;
    // An interpolated time is not passed off as one from the text stream, even right after
    // GetTimeForServer has worked it out for the same frame.
    EXPECT_EQ(0, avi_.GetTimeFromTextStream(f, &t, 0)) << f;
  }
  KX_SystemTime t;
  EXPECT_EQ(1, avi_.GetTimeFromTextStream(9, &t, 0));
}

}  // namespace
