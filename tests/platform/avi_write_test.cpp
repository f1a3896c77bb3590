// The platform AVI library, write side: files written through it read back
// through the same library, through the library's own reader's layout
// (header area of 2048 bytes, frame list at 2036) and through ffprobe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/avi.h"
#include "support/clip_writer.h"
#include "support/ffprobe.h"
#include "support/temp_dir.h"

namespace {

using kxtest::Bytes;

struct Written {
  int frames;
  int keyEvery;
};

// Rebuilds the same bytes for the same stream and number, so readers compare against a fresh call
// and nothing has to be stored. Sizes run from 100 to 106 for video and 20 to 22 for text, both
// odd and even, which brings chunk padding into play. Sample 8, for example, has 101 and 22 bytes.
// The leading 'T' tells text samples from video ones.
Bytes Payload(int stream, int n) {
  Bytes b = kxtest::VideoPayload(n, static_cast<size_t>(stream == 0 ? 100 + n % 7 : 20 + n % 3));
  if (stream) b[0] = 'T';
  return b;
}

// Writes a video stream (40-byte format) and a text stream, frame by frame.
void WriteClip(const std::string& path, int frames, int keyEvery) {
  kxp::AviFileHandle file = nullptr;
  ASSERT_EQ(kxp::kAviOk, kxp::AviFileOpenWrite(path, &file));
  kxp::AviStreamInfo vi;
  vi.type = kxp::AviFourCC('v', 'i', 'd', 's');
  vi.handler = kxp::AviFourCC('K', 'E', 'S', 'V');
  // 300 / 10 gives 30 frames a second; the text stream copies this, so sample f of both belongs to
  // the same frame.
  vi.scale = 10;
  vi.rate = 300;
  vi.right = 352;
  vi.bottom = 240;
  kxp::AviStreamInfo ti = vi;
  ti.type = kxp::AviFourCC('t', 'x', 't', 's');
  ti.handler = kxp::AviFourCC('T', 'X', 'H', '.');
  ti.right = ti.bottom = 0;
  kxp::AviStreamHandle video = nullptr, text = nullptr;
  ASSERT_EQ(kxp::kAviOk, kxp::AviFileCreateStream(file, vi, &video));
  ASSERT_EQ(kxp::kAviOk, kxp::AviFileCreateStream(file, ti, &text));
  // A bitmap header filled by offset: its own size at 0, width at 4, height at 8, planes at 12,
  // bits per pixel at 14, compression at 16 and image size at 20, here 352 * 240 * 3 = 253440. The
  // buffer starts zeroed and the fields are little-endian, so one byte is enough for the planes
  // and the bits.
  Bytes format(40, 0);
  kxtest::PutU32(&format, 0, 40);
  kxtest::PutU32(&format, 4, 352);
  kxtest::PutU32(&format, 8, 240);
  format[12] = 1;
  format[14] = 24;
  kxtest::PutText(&format, 16, "KESV");
  kxtest::PutU32(&format, 20, 352 * 240 * 3);
  ASSERT_EQ(kxp::kAviOk, kxp::AviStreamSetFormat(video, 0, format.data(), 40));
  const uint32_t textFormat = 4;
  ASSERT_EQ(kxp::kAviOk, kxp::AviStreamSetFormat(text, 0, &textFormat, 4));
  for (int f = 0; f < frames; ++f) {
    Bytes v = Payload(0, f), t = Payload(1, f);
    // keyEvery must not be 0. With 12, the frames 0, 12, 24, 36 and 48 of a 50-frame clip are
    // marked as key frames.
    ASSERT_EQ(kxp::kAviOk, kxp::AviStreamWrite(video, f, v.data(), int32_t(v.size()),
                                               f % keyEvery == 0 ? unsigned(kxp::kAviSampleKey) : 0u));
    ASSERT_EQ(kxp::kAviOk, kxp::AviStreamWrite(text, f, t.data(), int32_t(t.size()), f == 0 ? unsigned(kxp::kAviSampleKey) : 0u));
  }
  // Callers open the file as soon as this function returns, so these releases have to leave it
  // complete, index included.
  kxp::AviStreamRelease(video);
  kxp::AviStreamRelease(text);
  kxp::AviFileRelease(file);
}

class AviWriteTest : public ::testing::Test {
 protected:
  kxtest::TempDir dir_;
};

TEST_F(AviWriteTest, WrittenFileReadsBackSampleForSample) {
  const std::string path = dir_.Path("written.avi");
  WriteClip(path, 50, 12);
  kxp::AviFileHandle file = nullptr;
  ASSERT_EQ(kxp::kAviOk, kxp::AviFileOpenRead(path, &file));
  kxp::AviStreamHandle s[2] = {};
  ASSERT_EQ(kxp::kAviOk, kxp::AviFileGetStream(file, 0, &s[0]));
  ASSERT_EQ(kxp::kAviOk, kxp::AviFileGetStream(file, 1, &s[1]));
  kxp::AviStreamHandle none = nullptr;
  EXPECT_NE(kxp::kAviOk, kxp::AviFileGetStream(file, 2, &none));
  kxp::AviStreamInfo info;
  ASSERT_EQ(kxp::kAviOk, kxp::AviStreamGetInfo(s[0], &info));
  EXPECT_EQ(kxp::AviFourCC('v', 'i', 'd', 's'), info.type);
  EXPECT_EQ(kxp::AviFourCC('K', 'E', 'S', 'V'), info.handler);
  EXPECT_EQ(10u, info.scale);
  EXPECT_EQ(300u, info.rate);
  EXPECT_EQ(50u, info.length);
  EXPECT_EQ(352, info.right);
  EXPECT_EQ(240, info.bottom);
  ASSERT_EQ(kxp::kAviOk, kxp::AviStreamGetInfo(s[1], &info));
  EXPECT_EQ(kxp::AviFourCC('t', 'x', 't', 's'), info.type);
  EXPECT_EQ(kxp::AviFourCC('T', 'X', 'H', '.'), info.handler);
  EXPECT_EQ(50, kxp::AviStreamLength(s[1]));

  uint8_t format[64] = {};
  // The size goes in as the room available and comes out as the format's length, which is why it
  // is set again before the second stream is read.
  int32_t size = sizeof format;
  ASSERT_EQ(kxp::kAviOk, kxp::AviStreamReadFormat(s[0], 0, format, &size));
  ASSERT_EQ(40, size);
  EXPECT_EQ(0, std::memcmp(format + 16, "KESV", 4));
  size = sizeof format;
  ASSERT_EQ(kxp::kAviOk, kxp::AviStreamReadFormat(s[1], 0, format, &size));
  EXPECT_EQ(4, size);

  for (int stream = 0; stream < 2; ++stream) {
    for (int f = 0; f < 50; ++f) {
      // 512 bytes hold any payload, the largest being 106. The size reported by the read then
      // trims the buffer, so a wrong length fails the comparison too.
      Bytes want = Payload(stream, f), got(512);
      int32_t bytes = -1;
      ASSERT_EQ(kxp::kAviOk, kxp::AviStreamRead(s[stream], f, 1, got.data(), 512, &bytes, nullptr)) << f;
      got.resize(static_cast<size_t>(bytes));
      EXPECT_EQ(want, got) << stream << " " << f;
    }
  }
  for (int f = 0; f < 50; ++f) EXPECT_EQ(f % 12 == 0, kxp::AviStreamIsKeyFrame(s[0], f)) << f;
  for (auto h : s) kxp::AviStreamRelease(h);
  kxp::AviFileRelease(file);
}

// The own reader's fixed layout: "LIST" at 2036, "movi" at 2044, the index
// right behind the frame list, key frames named "db".
TEST_F(AviWriteTest, LayoutIsTheRecorders) {
  const std::string path = dir_.Path("layout.avi");
  WriteClip(path, 20, 5);
  std::string text;
  ASSERT_TRUE(kxtest::ReadFile(path, &text));
  const Bytes b(text.begin(), text.end());
  ASSERT_GT(b.size(), 2048u);
  EXPECT_EQ(0, std::memcmp(b.data(), "RIFF", 4));
  EXPECT_EQ(0, std::memcmp(b.data() + 2036, "LIST", 4));
  EXPECT_EQ(0, std::memcmp(b.data() + 2044, "movi", 4));
  // The list size at 2040 counts from 2044. The index identifier therefore lies at 2044 + movi,
  // its size at 2048 + movi and its first entry at 2052 + movi.
  const uint32_t movi = kxtest::GetU32(b, 2040);
  ASSERT_LE(2048u + movi + 8, b.size());
  EXPECT_EQ(0, std::memcmp(b.data() + 2044 + movi, "idx1", 4));
  const uint32_t indexSize = kxtest::GetU32(b, 2048 + movi);
  // 20 frames in 2 streams make 40 entries of 16 bytes, 640 in all.
  ASSERT_EQ(40u * 16, indexSize);
  // The form ends with the index (avifil32 may pad the file behind it).
  EXPECT_EQ(2052 + movi + indexSize - 8, kxtest::GetU32(b, 4));
  ASSERT_LE(2052 + movi + indexSize, b.size());
  for (size_t i = 2052 + movi + indexSize; i < b.size(); ++i) EXPECT_EQ(0, b[i]) << i;
  int videoSeen = 0;
  for (uint32_t e = 0; e < 40; ++e) {
    const size_t at = 2052 + movi + e * 16;
    // Entries named "00" belong to the video stream; the text entries are skipped.
    if (b[at] != '0' || b[at + 1] != '0') continue;
    // Counts video entries, not index entries, so with keyEvery 5 the key frames are 0, 5, 10 and
    // 15.
    const bool key = videoSeen % 5 == 0;
    EXPECT_EQ(key ? 'b' : 'c', char(b[at + 3])) << videoSeen;
    // 0x10 is the key frame flag of an index entry and has to agree with the chunk's name.
    EXPECT_EQ(key, (kxtest::GetU32(b, at + 4) & 0x10) != 0) << videoSeen;
    // Offsets count from the "movi" identifier.
    const uint32_t offset = kxtest::GetU32(b, at + 8);
    EXPECT_EQ(0, std::memcmp(b.data() + 2044 + offset, b.data() + at, 4));
    // Entry and chunk header each carry the length, and a reader may use either one.
    EXPECT_EQ(kxtest::GetU32(b, at + 12), kxtest::GetU32(b, 2044 + offset + 4));
    ++videoSeen;
  }
  // Without this count the loop would also pass if it had skipped every entry.
  EXPECT_EQ(20, videoSeen);
}

TEST_F(AviWriteTest, BadCallsAreRefused) {
  const std::string path = dir_.Path("bad.avi");
  kxp::AviFileHandle file = nullptr;
  ASSERT_EQ(kxp::kAviOk, kxp::AviFileOpenWrite(path, &file));
  kxp::AviStreamInfo vi;
  vi.type = kxp::AviFourCC('v', 'i', 'd', 's');
  vi.scale = 1;
  vi.rate = 25;
  kxp::AviStreamHandle video = nullptr;
  ASSERT_EQ(kxp::kAviOk, kxp::AviFileCreateStream(file, vi, &video));
  // A null pointer with a size above zero must be turned down, as must a negative size. The
  // handles stay valid for the releases below.
  EXPECT_NE(kxp::kAviOk, kxp::AviStreamSetFormat(video, 0, nullptr, 40));
  EXPECT_NE(kxp::kAviOk, kxp::AviStreamWrite(video, 0, nullptr, 10, 0));
  EXPECT_NE(kxp::kAviOk, kxp::AviStreamWrite(video, 0, "x", -1, 0));
  kxp::AviStreamRelease(video);
  kxp::AviFileRelease(file);
  EXPECT_NE(kxp::kAviOk, kxp::AviFileOpenWrite(dir_.Path("no\\such\\folder\\x.avi"), &file));
  // The variable still held the released handle before this call, so null shows that a failed open
  // clears it.
  EXPECT_EQ(nullptr, file);
}

TEST_F(AviWriteTest, FfprobeReadsWrittenFilesCleanly) {
  const std::string path = dir_.Path("probe.avi");
  WriteClip(path, 45, 15);
  kxtest::ProbeResult probe = kxtest::ProbeClip(path);
  // The machine may lack ffprobe; the test is then skipped with the reason instead of failing.
  if (!probe.ran) GTEST_SKIP() << probe.why;
  EXPECT_EQ(0, probe.exitCode);
  EXPECT_EQ("", probe.errors);
  // One packet count per stream: 45 video and 45 text samples.
  EXPECT_EQ((std::vector<int>{45, 45}), probe.packets);
}

}  // namespace
