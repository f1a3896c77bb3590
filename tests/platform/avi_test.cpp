// The platform AVI library, read side: the same checks run against avifil32
// (under wine) and against the posix reader.
#include "platform/avi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/clip_writer.h"
#include "support/temp_dir.h"

namespace {

using kxtest::AviClip;
using kxtest::Bytes;
using kxtest::ClipSpec;

// Keeps one open file and its stream handles, with streams_[i] being the stream numbered i. Open
// fills both and TearDown releases them, so a test that stops at a failed ASSERT still gives its
// handles back.
class AviLibraryTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = dir_.Path(name);
    EXPECT_TRUE(kxtest::WriteFileBytes(path, bytes));
    return path;
  }

  // Opens the file and its streams; the test fails when it does not open.
  void Open(const std::string& path) {
    // A failed ASSERT leaves only this helper, not the calling test. A stream count asserted right
    // after the call is what stops a test before it indexes an empty streams_.
    ASSERT_EQ(kxp::kAviOk, kxp::AviFileOpenRead(path, &file_));
    // There is no count to ask for: the first number that yields no stream ends the loop.
    for (int i = 0;; ++i) {
      kxp::AviStreamHandle s = nullptr;
      if (kxp::AviFileGetStream(file_, i, &s) != kxp::kAviOk) break;
      streams_.push_back(s);
    }
  }

  // Leaves streams_ and file_ as they are. Whoever calls this by hand must clear both, or the
  // framework's own call after the test releases the same handles again.
  void TearDown() override {
    for (auto s : streams_) kxp::AviStreamRelease(s);
    if (file_) kxp::AviFileRelease(file_);
  }

  // Reads one sample whole. A failed read and an empty sample both come back as an empty vector,
  // so a caller that must tell them apart passes result.
  Bytes Sample(int stream, int32_t pos, kxp::AviResult* result = nullptr) {
    Bytes data(4096);
    // Starting at -1 keeps a count that was never stored from passing for a real one.
    int32_t bytes = -1, samples = -1;
    kxp::AviResult r = kxp::AviStreamRead(streams_[stream], pos, 1, data.data(),
                                          static_cast<int32_t>(data.size()), &bytes, &samples);
    if (result) *result = r;
    data.resize(r == kxp::kAviOk && bytes > 0 ? static_cast<size_t>(bytes) : 0);
    return data;
  }

  static Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

  kxtest::TempDir dir_;
  kxp::AviFileHandle file_ = nullptr;
  std::vector<kxp::AviStreamHandle> streams_;
};

TEST_F(AviLibraryTest, RecorderClipStreamsInfoAndFormats) {
  ClipSpec spec;
  spec.gps = true;
  spec.frames = 90;
  Open(Write("clip.avi", kxtest::BuildAvi(kxtest::RecorderClip(spec)).bytes));
  ASSERT_EQ(3u, streams_.size());

  struct Expect {
    uint32_t type, handler;
  } expect[] = {{kxp::AviFourCC('v', 'i', 'd', 's'), kxp::AviFourCC('K', 'E', 'S', 'V')},
                {kxp::AviFourCC('t', 'x', 't', 's'), kxp::AviFourCC('T', 'X', 'H', '.')},
                {kxp::AviFourCC('t', 'x', 't', 's'), kxp::AviFourCC('G', 'P', 'S', '.')}};
  // The recorder order is video, text, GPS. All three share one time base, 300 / 10 = 30 samples a
  // second, and one length, so a position means the same moment in each stream.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    kxp::AviStreamInfo info;
    ASSERT_EQ(kxp::kAviOk, kxp::AviStreamGetInfo(streams_[i], &info));
    EXPECT_EQ(expect[i].type, info.type);
    EXPECT_EQ(expect[i].handler, info.handler);
    EXPECT_EQ(300u, info.rate);
    EXPECT_EQ(10u, info.scale);
    EXPECT_EQ(90u, info.length);
    EXPECT_EQ(0, kxp::AviStreamStart(streams_[i]));
    EXPECT_EQ(90, kxp::AviStreamLength(streams_[i]));
  }
  // The largest sample is the suggested buffer, whatever the header said.
  kxp::AviStreamInfo video;
  kxp::AviStreamGetInfo(streams_[0], &video);
  EXPECT_EQ(64u, video.suggestedBufferSize);
  EXPECT_EQ(352, video.right);
  EXPECT_EQ(240, video.bottom);

  int32_t size = 0;
  // A null buffer asks only for the format's size. The second call takes the same variable as the
  // room available, so the size has to be checked against the array first.
  ASSERT_EQ(kxp::kAviOk, kxp::AviStreamReadFormat(streams_[0], 0, nullptr, &size));
  ASSERT_EQ(40, size);
  uint8_t format[40] = {};
  ASSERT_EQ(kxp::kAviOk, kxp::AviStreamReadFormat(streams_[0], 0, format, &size));
  // In the 40-byte bitmap header the width is at 4, the height at 8 and the compression code at
  // 16.
  EXPECT_EQ(352u, kxtest::GetU32(Bytes(format, format + 40), 4));
  EXPECT_EQ(240u, kxtest::GetU32(Bytes(format, format + 40), 8));
  EXPECT_EQ(0, std::memcmp(format + 16, "KESV", 4));
  ASSERT_EQ(kxp::kAviOk, kxp::AviStreamReadFormat(streams_[1], 0, nullptr, &size));
  EXPECT_EQ(4, size);

  kxp::AviStreamHandle none = nullptr;
  // Three streams are numbered 0 to 2, so 3 is the first number that must fail, and the handle
  // must stay null.
  EXPECT_EQ(kxp::kAviErrNoData, kxp::AviFileGetStream(file_, 3, &none));
  EXPECT_EQ(nullptr, none);
}

TEST_F(AviLibraryTest, ReadsSamplesAndReportsSizes) {
  ClipSpec spec;
  spec.frames = 10;
  AviClip clip = kxtest::RecorderClip(spec);
  // Sample 4 still exists in the stream but holds no bytes, which must not look like a missing
  // sample.
  clip.streams[1].samples[4]->data.clear();  // an empty text sample
  Open(Write("clip.avi", kxtest::BuildAvi(clip).bytes));
  ASSERT_EQ(2u, streams_.size());

  for (int f = 0; f < 10; ++f) EXPECT_EQ(kxtest::VideoPayload(f, 64), Sample(0, f)) << f;
  const kxtest::ClipTime start = spec.start;
  EXPECT_EQ(Text(kxtest::FirstTextSample(start)), Sample(1, 0));
  EXPECT_EQ(Text(kxtest::TextSample(kxtest::FrameTime(start, 7))), Sample(1, 7));

  int32_t bytes = -1, samples = -1;
  // With a null buffer the read reports sizes only. The emptied sample answers 0 bytes but 1
  // sample, while position 10, just behind the last sample, answers 0 and 0.
  EXPECT_EQ(kxp::kAviOk, kxp::AviStreamRead(streams_[1], 4, 1, nullptr, 0, &bytes, &samples));
  EXPECT_EQ(0, bytes);
  EXPECT_EQ(1, samples);
  EXPECT_EQ(kxp::kAviOk, kxp::AviStreamRead(streams_[0], 3, 1, nullptr, 0, &bytes, &samples));
  EXPECT_EQ(64, bytes);
  EXPECT_EQ(1, samples);

  uint8_t small[8];
  // A 64-byte sample does not go into 8 bytes. The call is refused instead of handing out a part
  // of the sample.
  EXPECT_EQ(kxp::kAviErrBufferTooSmall, kxp::AviStreamRead(streams_[0], 3, 1, small, 8, &bytes, &samples));

  // At the end nothing is read; outside the stream nothing is there.
  EXPECT_EQ(kxp::kAviOk, kxp::AviStreamRead(streams_[0], 10, 1, nullptr, 0, &bytes, &samples));
  EXPECT_EQ(0, bytes);
  EXPECT_EQ(0, samples);
  EXPECT_EQ(kxp::kAviErrNoData, kxp::AviStreamRead(streams_[0], 11, 1, nullptr, 0, &bytes, &samples));
  EXPECT_EQ(kxp::kAviErrNoData, kxp::AviStreamRead(streams_[0], -1, 1, nullptr, 0, &bytes, &samples));
}

TEST_F(AviLibraryTest, KeyFrameSearches) {
  ClipSpec spec;
  spec.frames = 90;
  // Key frames fall on 0, 30 and 60 of the frames 0 to 89.
  spec.keyEvery = 30;
  Open(Write("clip.avi", kxtest::BuildAvi(kxtest::RecorderClip(spec)).bytes));
  ASSERT_EQ(2u, streams_.size());
  kxp::AviStreamHandle v = streams_[0];

  // Previous and next look strictly before and after the frame, nearest looks at the frame itself
  // and then back. Frame 30 therefore gives 0, 60 and 30. The previous search starts one frame
  // earlier: from 90 it starts at 89 and finds 60, from 91 it starts at 90, outside the stream,
  // and finds nothing.
  struct Row {
    int32_t frame, prev, next, nearest;
    bool key;
  } rows[] = {
      // -1 is its own (missing) nearest key frame, as the platform defines it.
      {-1, -1, 0, -1, true}, {0, -1, 30, 0, true},  {1, 0, 30, 0, false},
      {29, 0, 30, 0, false},  {30, 0, 60, 30, true}, {45, 30, 60, 30, false},
      {60, 30, -1, 60, true}, {89, 60, -1, 60, false}, {90, 60, -1, -1, false},
      {91, -1, -1, -1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.frame);
    EXPECT_EQ(r.prev, kxp::AviStreamPrevKeyFrame(v, r.frame));
    EXPECT_EQ(r.next, kxp::AviStreamNextKeyFrame(v, r.frame));
    EXPECT_EQ(r.nearest, kxp::AviStreamNearestKeyFrame(v, r.frame));
    EXPECT_EQ(r.key, kxp::AviStreamIsKeyFrame(v, r.frame));
  }
  // When any sample will do, a position inside the stream finds itself in both directions.
  // Position 90 is one past the last sample and finds nothing, even looking back.
  EXPECT_EQ(45, kxp::AviStreamFindSample(v, 45, kxp::kAviFindPrev | kxp::kAviFindAny));
  EXPECT_EQ(45, kxp::AviStreamFindSample(v, 45, kxp::kAviFindNext | kxp::kAviFindAny));
  EXPECT_EQ(-1, kxp::AviStreamFindSample(v, 90, kxp::kAviFindPrev | kxp::kAviFindAny));
  // A text stream's first sample is its only key frame.
  EXPECT_EQ(0, kxp::AviStreamNearestKeyFrame(streams_[1], 50));
  EXPECT_EQ(-1, kxp::AviStreamNextKeyFrame(streams_[1], 0));
}

TEST_F(AviLibraryTest, WithoutIndexTheFrameListIsWalked) {
  ClipSpec spec;
  spec.frames = 40;
  spec.gps = true;
  AviClip clip = kxtest::RecorderClip(spec);
  // The key flags are kept in the index, so leaving it out loses them along with the sample
  // positions.
  clip.writeIndex = false;
  Open(Write("noindex.avi", kxtest::BuildAvi(clip).bytes));
  ASSERT_EQ(3u, streams_.size());
  EXPECT_EQ(40, kxp::AviStreamLength(streams_[0]));
  // Sample 39 is the last one, so reading it shows that the walk got through the whole list.
  EXPECT_EQ(kxtest::VideoPayload(39, 64), Sample(0, 39));
  EXPECT_EQ(Text(kxtest::GpsSample(12)), Sample(2, 12));
  // Only the first frame counts as a key frame.
  EXPECT_EQ(0, kxp::AviStreamNearestKeyFrame(streams_[0], 30));
  EXPECT_EQ(-1, kxp::AviStreamNextKeyFrame(streams_[0], 0));
}

TEST_F(AviLibraryTest, CutFrameListEndsAtTheCut) {
  ClipSpec spec;
  spec.frames = 30;
  AviClip clip = kxtest::RecorderClip(spec);
  clip.writeIndex = false;
  kxtest::AviBuilt built = kxtest::BuildAvi(clip);
  // Cut inside the video chunk of frame 20 (chunks alternate video, text).
  const kxtest::AviChunkPos cut = built.layout.chunks[40];
  ASSERT_EQ(0, cut.stream);
  ASSERT_EQ(20, cut.sample);
  // Keeps the 8-byte chunk header and 10 of the 64 payload bytes, so the chunk can be found but
  // not read in full.
  Open(Write("cut.avi", kxtest::Truncated(built.bytes, cut.offset + 8 + 10)));
  ASSERT_EQ(2u, streams_.size());
  // The header's length stands; the samples end with the cut one.
  EXPECT_EQ(30, kxp::AviStreamLength(streams_[0]));
  EXPECT_EQ(20, kxp::AviStreamFindSample(streams_[0], 20, kxp::kAviFindPrev | kxp::kAviFindAny));
  // Frame 21 has no chunk at all, although the length of 30 covers it.
  EXPECT_EQ(-1, kxp::AviStreamFindSample(streams_[0], 21, kxp::kAviFindPrev | kxp::kAviFindAny));
  EXPECT_EQ(kxtest::VideoPayload(19, 64), Sample(0, 19));
  int32_t bytes = -1;
  EXPECT_EQ(kxp::kAviOk, kxp::AviStreamRead(streams_[0], 20, 1, nullptr, 0, &bytes, nullptr));
  EXPECT_EQ(64, bytes);  // the size the chunk declares
  kxp::AviResult r;
  // Asking for the size needs only the chunk header; fetching the bytes runs into the end of the
  // file.
  Sample(0, 20, &r);
  EXPECT_EQ(kxp::kAviErrFileRead, r);
}

TEST_F(AviLibraryTest, IndexFormsAndTagsBehindTheIndex) {
  ClipSpec spec;
  spec.frames = 12;
  AviClip base = kxtest::RecorderClip(spec);
  // Without the added tag, this is where the file's content ends behind the index. The third case
  // uses it to close the RIFF form before the tag.
  const uint32_t plainEnd = kxtest::BuildAvi(base).layout.tagsPos;
  struct Case {
    const char* name;
    bool absolute;
    bool riffCoversTags;
  } cases[] = {{"movi.avi", false, true}, {"absolute.avi", true, true}, {"outside.avi", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AviClip clip = base;
    clip.absoluteOffsets = c.absolute;
    clip.tags.push_back({"TIME", kxtest::TimeTag("20240228235959000", "20240229000001000"), {}});
    // A RIFF size leaves out the 8 bytes of its own identifier and size field.
    if (!c.riffCoversTags) clip.riffSize = plainEnd - 8;
    Open(Write(c.name, kxtest::BuildAvi(clip).bytes));
    ASSERT_EQ(2u, streams_.size());
    EXPECT_EQ(kxtest::VideoPayload(11, 64), Sample(0, 11));
    EXPECT_EQ(Text(kxtest::TextSample(kxtest::FrameTime(spec.start, 5))), Sample(1, 5));
    // Each case opens its own file, so the handles are released and cleared here; otherwise the
    // next Open would append to the old streams.
    TearDown();
    streams_.clear();
    file_ = nullptr;
  }
}

TEST_F(AviLibraryTest, HeaderLengthShorterThanTheIndex) {
  ClipSpec spec;
  spec.frames = 20;
  AviClip clip = kxtest::RecorderClip(spec);
  // The header claims 15 samples while the index lists 20, and the index wins. In the cut file the
  // header's 30 stands against fewer chunks, so in both cases the larger number is the length.
  clip.streams[0].length = 15;
  Open(Write("short.avi", kxtest::BuildAvi(clip).bytes));
  ASSERT_EQ(2u, streams_.size());
  EXPECT_EQ(20, kxp::AviStreamLength(streams_[0]));
  EXPECT_EQ(kxtest::VideoPayload(19, 64), Sample(0, 19));
}

TEST_F(AviLibraryTest, StreamOutlivesItsFile) {
  ClipSpec spec;
  spec.frames = 5;
  Open(Write("clip.avi", kxtest::BuildAvi(kxtest::RecorderClip(spec)).bytes));
  kxp::AviFileRelease(file_);
  // Cleared so that TearDown does not release the file a second time. The stream handle alone must
  // keep the samples readable.
  file_ = nullptr;
  EXPECT_EQ(kxtest::VideoPayload(3, 64), Sample(0, 3));
}

TEST_F(AviLibraryTest, FilesThatAreNotReadable) {
  kxp::AviFileHandle f = nullptr;
  EXPECT_EQ(kxp::kAviErrFileOpen, kxp::AviFileOpenRead(dir_.Path("missing.avi"), &f));
  EXPECT_EQ(nullptr, f);

  Bytes junk(3000, 0x41);
  // Only the failure is fixed here, not its code.
  EXPECT_NE(kxp::kAviOk, kxp::AviFileOpenRead(Write("junk.avi", junk), &f));
  EXPECT_EQ(nullptr, f);

  // Without an index and with unaligned chunks the frame list cannot be walked.
  ClipSpec spec;
  spec.frames = 10;
  AviClip clip = kxtest::RecorderClip(spec);
  clip.writeIndex = false;
  // RIFF chunks are padded to even sizes. With an alignment of 1 an odd-sized chunk has no pad
  // byte, and a walk that steps by padded sizes misses the next header.
  clip.chunkAlign = 1;
  EXPECT_EQ(kxp::kAviErrBadFormat, kxp::AviFileOpenRead(Write("odd.avi", kxtest::BuildAvi(clip).bytes), &f));
  EXPECT_EQ(nullptr, f);
}

}  // namespace
