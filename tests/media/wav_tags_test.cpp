/*
 * Builds wave files in memory, some of them damaged, and checks the start time, zone tag and
 * computed end that are read from them. Each parameterised test runs twice, once through a
 * temporary file and once on the bytes directly, so both ways of reading must give the same
 * result. The end is not taken from the zone tag but worked out from the start, the data size and
 * the byte rate, so it is missing when the start or the rate is.
 */
#include "media/wav_tags.h"

#include <gtest/gtest.h>

#include "support/clip_writer.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using kxtest::Bytes;
using kxtest::ClipTime;
using kxtest::WavClip;

// Just before midnight on the day before a leap day, with a fraction of a second, so that an end
// worked out from it shows errors in day, month or milliseconds.
const ClipTime kStart = ClipTime::Parse("20240228235959250");

// Each case is read from a file and from memory; both must agree.
class WavTagsTest : public ::testing::TestWithParam<bool> {
 protected:
  KX_WaveTags Read(const Bytes& bytes, bool* ok = nullptr) {
    KX_WaveTags tags;
    bool r;
    if (GetParam()) {
      r = tags.ReadMemory(bytes.data(), bytes.size());
    } else {
      const std::string path = dir_.Path("clip.wav");
      EXPECT_TRUE(kxtest::WriteFileBytes(path, bytes));
      r = tags.Read(path);
    }
    if (ok) *ok = r;
    return tags;
  }
  kxtest::TempDir dir_;
};

TEST_P(WavTagsTest, RecorderClip) {
  bool ok = false;
  KX_WaveTags t = Read(kxtest::BuildWav(kxtest::RecorderWav(kStart, 75)), &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(t.hasZoneTag);
  EXPECT_EQ(8400, t.version);
  EXPECT_EQ(480, t.zoneValue1);
  EXPECT_EQ(0, t.zoneValue2);
  EXPECT_EQ("20240228235959250", t.zoneStart);
  EXPECT_EQ("20240229000114250", t.zoneEnd);
  ASSERT_TRUE(t.hasStart);
  EXPECT_EQ("20240228235959250", t.start.GetText());
  EXPECT_EQ(16000u, t.avgBytesPerSec);
  EXPECT_EQ(75u * 16000u, t.dataSize);
  // 75 * 16000 bytes at 16000 bytes a second are 75 seconds: 23:59:59.250 becomes 00:01:14.250 on
  // the next day.
  EXPECT_EQ("20240229000114250", t.end.GetText());
}

TEST_P(WavTagsTest, OnlyTheFirstListCounts) {
  WavClip w = kxtest::RecorderWav(kStart, 3);
  w.listAfterData = true;
  // The later list carries a start in 2030, which would show up in both times below if it replaced
  // the first.
  w.extraChunks.push_back({"LIST", kxtest::ListPayload("INFO", {{"KES ", kxtest::TimeValue(2030, 1, 1, 1, 1, 1, 1), {}}}), {}});
  KX_WaveTags t = Read(kxtest::BuildWav(w));
  EXPECT_EQ("20240228235959250", t.start.GetText());
  EXPECT_EQ("20240229000002250", t.end.GetText());
}

TEST_P(WavTagsTest, MillisecondsAboveOneThousandReadAsZero) {
  // The limit lies above 1000: 1000 itself is kept, 1001 becomes 0.
  for (int ms : {999, 1000, 1001, 65535}) {
    SCOPED_TRACE(ms);
    WavClip w = kxtest::RecorderWav(kStart, 1);
    // Replaces the recorder's whole list, zone tag included, which is why hasZoneTag is false
    // below.
    w.listChunks = {{"KES ", kxtest::TimeValue(2024, 2, 28, 10, 0, 0, ms), {}}};
    KX_WaveTags t = Read(kxtest::BuildWav(w));
    ASSERT_TRUE(t.hasStart);
    EXPECT_EQ(ms > 1000 ? 0 : ms, t.start.milliseconds);
    EXPECT_FALSE(t.hasZoneTag);
  }
}

TEST_P(WavTagsTest, NoEndWithoutARate) {
  WavClip w = kxtest::RecorderWav(kStart, 2);
  // A rate of 0 would be the divisor of the length, so reading succeeds with a start but leaves
  // the end empty.
  w.avgBytesPerSec = 0;
  bool ok = false;
  KX_WaveTags t = Read(kxtest::BuildWav(w), &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(t.hasStart);
  EXPECT_TRUE(t.end.IsEmpty());
}

TEST_P(WavTagsTest, DamagedTagsAndSizes) {
  struct Case {
    const char* name;
    WavClip clip;
    bool zone, start, end;
  };
  std::vector<Case> cases;
  {
    WavClip w = kxtest::RecorderWav(kStart, 2);
    w.listChunks[0].data.resize(100);  // a zone tag that is too short
    cases.push_back({"short zone tag", w, false, true, true});
  }
  {
    WavClip w = kxtest::RecorderWav(kStart, 2);
    w.writeList = false;
    cases.push_back({"no list", w, false, false, false});
  }
  {
    WavClip w = kxtest::RecorderWav(kStart, 2);
    w.dataSize = 0xFFFFFFF0u;  // claims far more than the file holds
    cases.push_back({"huge data size", w, true, true, true});
  }
  {
    WavClip w = kxtest::RecorderWav(kStart, 2);
    // The zone tag stands before this one and has been read by then. The start is lost with the
    // oversized tag, and the end with the start.
    w.listChunks[1].size = 0x7FFFFFF0u;  // a tag size running past everything
    cases.push_back({"huge tag size", w, true, false, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = false;
    KX_WaveTags t = Read(kxtest::BuildWav(c.clip), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(c.zone, t.hasZoneTag);
    EXPECT_EQ(c.start, t.hasStart);
    EXPECT_EQ(c.end, !t.end.IsEmpty());
    // Only the samples that are there count.
    if (t.hasData) {
      // Two seconds at 16000 bytes: the claimed size has to be cut down to what the file holds.
      EXPECT_EQ(32000u, t.dataSize);
    }
  }
}

TEST_P(WavTagsTest, CutFilesNeverReadPastTheirEnd) {
  const Bytes whole = kxtest::BuildWav(kxtest::RecorderWav(kStart, 1));
  for (size_t size : {size_t(0), size_t(4), size_t(12), size_t(30), size_t(60), size_t(150), size_t(200)}) {
    SCOPED_TRACE(size);
    bool ok = true;
    KX_WaveTags t = Read(kxtest::Truncated(whole, size), &ok);
    // 12 bytes hold the RIFF id, the size and the form type, the least needed to recognise a wave
    // file. A cut behind that loses tags or data but is no failure.
    EXPECT_EQ(size >= 12, ok);
    // The data are cut away: no end, or one at the start.
    EXPECT_TRUE(t.end.IsEmpty() || t.end == t.start);
  }
}

TEST_P(WavTagsTest, NotAWaveForm) {
  kxtest::TraceCapture traces;
  bool ok = true;
  kxtest::ClipSpec spec;
  spec.frames = 3;
  // An AVI file is a RIFF file too, so only the form type tells it apart.
  Read(kxtest::BuildAvi(kxtest::RecorderClip(spec)).bytes, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(traces.Contains("$$$ [ 235-KX_WaveTags ] Read - Format !\n"));
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, WavTagsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Memory" : "File"; });

TEST(WavTagsFileTest, MissingFile) {
  kxtest::TempDir dir;
  kxtest::TraceCapture traces;
  KX_WaveTags t;
  EXPECT_FALSE(t.Read(dir.Path("none.wav")));
  EXPECT_EQ(1, traces.Count("$$$ [ 235-KX_WaveTags ] Read - Open ! ( File : "));
}

}  // namespace
