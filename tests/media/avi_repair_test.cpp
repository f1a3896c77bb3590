// Rebuilding cut-off clips: the walk, the header template, the rewrite, and
// the clip kept whole under every injected fault.
#include "media/avi_repair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/avi_file.h"
#include "platform/fault.h"
#include "support/child_mode.h"
#include "support/clip_writer.h"
#include "support/ffprobe.h"
#include "support/temp_dir.h"

namespace {

using kxtest::AviBuilt;
using kxtest::Bytes;
using kxtest::ClipSpec;

constexpr uint32_t kKesv = kxp::AviFourCC('K', 'E', 'S', 'V');

AviBuilt Recorded(int frames, int keyEvery = 30) {
  ClipSpec spec;
  spec.frames = frames;
  spec.keyEvery = keyEvery;
  spec.videoBytes = 96;
  kxtest::AviClip clip = kxtest::RecorderClip(spec);
  clip.tags.push_back({"TIME", kxtest::TimeTag(spec.start.Text(), kxtest::FrameTime(spec.start, frames - 1).Text()), {}});
  return kxtest::BuildAvi(clip);
}

uint32_t VideoChunkAt(const AviBuilt& b, int f) { return kxtest::ChunkAt(b.layout, 0, f); }

class AviRepairTest : public ::testing::Test {
 protected:
  std::string Put(const Bytes& bytes, const std::string& name = "Event20240228235959000.avi") {
    const std::string path = dir_.Path(name);
    EXPECT_TRUE(kxtest::WriteFileBytes(path, bytes));
    return path;
  }
  static Bytes Read(const std::string& path) {
    Bytes bytes;
    kxtest::ReadFileBytes(path, &bytes);
    return bytes;
  }
  int Repair(const std::string& path) {
    return kx::RepairAviFile(path, 352, 240, kKesv, false, path.substr(0, path.size() - 4) + ".tmp");
  }
  // No working or rewritten file is left beside the clip.
  void ExpectNoLeftovers(const std::string& path) {
    const std::string stem = path.substr(0, path.size() - 4);
    EXPECT_FALSE(kxtest::FileExists(stem + ".tmp"));
    EXPECT_FALSE(kxtest::FileExists(stem + ".___"));
  }
  kxtest::TempDir dir_;
};

TEST_F(AviRepairTest, HeaderTemplateCarriesTheValues) {
  struct Case {
    int32_t width, height;
    bool half;
    uint32_t shown, buffer;
  } cases[] = {{720, 240, true, 480, 720 * 240 * 6}, {352, 240, false, 240, 352 * 240 * 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const Bytes h = kx::BuildRepairHeader(c.width, c.height, kKesv, c.half, 77, 123456);
    ASSERT_EQ(2048u, h.size());
    EXPECT_EQ(0, std::memcmp(h.data(), "RIFF", 4));
    EXPECT_EQ(123456u, kxtest::GetU32(h, 4));
    EXPECT_EQ(0x100u, kxtest::GetU32(h, 44));  // interleaved, no index
    EXPECT_EQ(77u, kxtest::GetU32(h, 48));
    EXPECT_EQ(c.buffer, kxtest::GetU32(h, 60));
    EXPECT_EQ(uint32_t(c.width), kxtest::GetU32(h, 64));
    EXPECT_EQ(c.shown, kxtest::GetU32(h, 68));
    EXPECT_EQ(kKesv, kxtest::GetU32(h, 112));
    EXPECT_EQ(77u, kxtest::GetU32(h, 140));
    EXPECT_EQ(c.buffer, kxtest::GetU32(h, 144));
    EXPECT_EQ(uint32_t(c.width) | c.shown << 16, kxtest::GetU32(h, 160));
    EXPECT_EQ(uint32_t(c.height), kxtest::GetU32(h, 180));  // the coded height
    EXPECT_EQ(kKesv, kxtest::GetU32(h, 188));
    EXPECT_EQ(c.buffer, kxtest::GetU32(h, 192));
    EXPECT_EQ(0, std::memcmp(h.data() + 232, "txtsTXH.", 8));
    EXPECT_EQ(77u, kxtest::GetU32(h, 264));
    EXPECT_EQ(0, std::memcmp(h.data() + 300, "JUNK", 4));
    EXPECT_EQ(1728u, kxtest::GetU32(h, 304));
    for (size_t i = 308; i < 2036; ++i) ASSERT_EQ(0, h[i]) << i;
    EXPECT_EQ(0, std::memcmp(h.data() + 2036, "LIST", 4));
    EXPECT_EQ(123456u, kxtest::GetU32(h, 2040));
    EXPECT_EQ(0, std::memcmp(h.data() + 2044, "movi", 4));
  }
}

TEST_F(AviRepairTest, WalkFindsFramesKeysAndIndex) {
  const AviBuilt b = Recorded(90, 30);
  auto scan = [&](const Bytes& bytes) {
    return kx::ScanDamagedAvi(int64_t(bytes.size()), [&](int64_t at, uint32_t n, uint8_t* out) {
      if (at < 0 || uint64_t(at) + n > bytes.size()) return false;
      std::memcpy(out, bytes.data() + at, n);
      return true;
    });
  };
  kx::AviRepairScan whole = scan(b.bytes);
  EXPECT_TRUE(whole.indexSeen);
  EXPECT_EQ(90, whole.frames);
  EXPECT_EQ(int64_t(b.layout.idx1Pos), whole.validLength);
  EXPECT_EQ((std::vector<int32_t>{0, 30, 60}), whole.keyFrames);

  // Cut inside the video chunk of frame 61: frames 0 to 60 are sound.
  kx::AviRepairScan cut = scan(kxtest::Truncated(b.bytes, VideoChunkAt(b, 61) + 20));
  EXPECT_FALSE(cut.indexSeen);
  EXPECT_EQ(61, cut.frames);
  EXPECT_EQ(int64_t(VideoChunkAt(b, 61)), cut.validLength);

  // The first video chunk without its text chunk.
  kx::AviRepairScan bare = scan(kxtest::Truncated(b.bytes, VideoChunkAt(b, 0) + 8 + 96));
  EXPECT_EQ(0, bare.frames);
  EXPECT_EQ(2048 + 8 + 16, bare.validLength);
}

TEST_F(AviRepairTest, CutTooEarlyIsNotRepairedAndNotChanged) {
  const AviBuilt b = Recorded(30);
  struct Case {
    const char* name;
    size_t size;
  } cases[] = {{"inside the header", 1500}, {"2051 bytes", 2051},
               {"video chunk without its text", VideoChunkAt(b, 0) + 8 + 96}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes cut = kxtest::Truncated(b.bytes, c.size);
    const std::string path = Put(cut);
    EXPECT_EQ(0, Repair(path));
    EXPECT_EQ(cut, Read(path));
    ExpectNoLeftovers(path);
  }
  EXPECT_EQ(0, kx::RepairAviFile("", 352, 240, kKesv, false, ""));
  EXPECT_EQ(0, kx::RepairAviFile(dir_.Path("none.avi"), 352, 240, kKesv, false, ""));
  const std::string whole = Put(b.bytes, "zero.avi");
  EXPECT_EQ(0, kx::RepairAviFile(whole, 0, 240, kKesv, false, ""));
  EXPECT_EQ(0, kx::RepairAviFile(whole, 352, 0, kKesv, false, ""));
  // The clip itself is never taken as the working file.
  EXPECT_EQ(0, kx::RepairAviFile(whole, 352, 240, kKesv, false, whole));
  EXPECT_EQ(b.bytes, Read(whole));
}

struct Rebuilt {
  const char* name;
  int frames;  // in the rebuilt clip
};

TEST_F(AviRepairTest, CutClipsAreRebuiltAndRead) {
  const AviBuilt b = Recorded(90, 30);
  struct Case {
    const char* name;
    size_t size;
    int frames;
    bool breakTextList;
  } cases[] = {
      {"after a complete index", b.layout.tagsPos, 90, true},
      {"text stream list cut short, whole body", b.bytes.size(), 90, true},
      {"inside frame 61", VideoChunkAt(b, 61) + 20, 61, false},
      {"between frames 40 and 41", VideoChunkAt(b, 41), 41, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = kxtest::Truncated(b.bytes, c.size);
    // A stream header longer than its 56 bytes (the text stream's, at 228).
    if (c.breakTextList) kxtest::PutU32(&damaged, 228, 100);
    const std::string path = Put(damaged);
    {
      KX_AviFile before;
      ASSERT_EQ(2, before.Open(path.c_str(), true, nullptr));
    }
    ASSERT_EQ(1, Repair(path));
    ExpectNoLeftovers(path);
    KX_AviFile avi;
    ASSERT_EQ(1, avi.Open(path.c_str(), true, nullptr));
    ASSERT_EQ(1, avi.ReadAllFrames());
    EXPECT_EQ(c.frames, avi.GetCount(0));
    const int frames = avi.GetCount(0);
    for (int f : {0, 1, 29, 30, 31, 60}) {
      if (f >= frames) continue;
      EXPECT_EQ(f % 30 == 0 ? 1 : 0, avi.IsKey(f, 0)) << f;
      Bytes data(200);
      ASSERT_EQ(96, avi.ReadData(0, f, 200, data.data(), 0)) << f;
      data.resize(96);
      EXPECT_EQ(kxtest::VideoPayload(f, 96), data) << f;
    }
    KX_SystemTime t;
    ASSERT_EQ(1, avi.GetTimeFromTextStream(0, &t, 0));
    EXPECT_EQ("20240228235959000", t.GetText());
    avi.KX_File::Close();

    kxtest::ProbeResult probe = kxtest::ProbeClip(path);
    if (probe.ran) {
      EXPECT_EQ(0, probe.exitCode);
      EXPECT_EQ("", probe.errors);
      ASSERT_EQ(2u, probe.packets.size());
      EXPECT_EQ(frames, probe.packets[0]);
    }
  }
}

// Every write, rename, delete, open, read and seek of the repair fails in
// turn: the clip is then the untouched original or the whole rebuilt one.
TEST_F(AviRepairTest, InjectedFaultsNeverLoseTheClip) {
  const AviBuilt b = Recorded(40, 10);
  Bytes damaged = kxtest::Truncated(b.bytes, VideoChunkAt(b, 35) + 30);
  const std::string path = dir_.Path("Event20240228235959000.avi");
  ASSERT_TRUE(kxtest::WriteFileBytes(path, damaged));
  ASSERT_EQ(1, Repair(path));
  const Bytes rebuilt = Read(path);
  ASSERT_NE(damaged, rebuilt);

  const kxp::FaultOp ops[] = {kxp::FaultOp::kOpen,  kxp::FaultOp::kRead, kxp::FaultOp::kWrite,
                              kxp::FaultOp::kSeek,  kxp::FaultOp::kMove, kxp::FaultOp::kDelete};
  for (kxp::FaultOp op : ops) {
    for (uint32_t n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "op " << int(op) << " call " << n);
      kxp::ResetFaults();
      ASSERT_TRUE(kxtest::WriteFileBytes(path, damaged));
      kxp::FailNth(op, n);
      const int result = Repair(path);
      const uint64_t calls = kxp::FaultCallCount(op);
      kxp::ResetFaults();
      const Bytes now = Read(path);
      if (result == 1)
        EXPECT_EQ(rebuilt, now);
      else
        EXPECT_EQ(damaged, now);
      if (calls < n) {
        EXPECT_EQ(1, result);  // the fault was never reached
        break;
      }
      ASSERT_LT(n, 10000u);
    }
  }
}

}  // namespace

namespace {

// args: a folder (Windows path, with its trailing "\"). Writes a rebuilt
// clip there for ffprobe to read on the host, and "expect.txt" with its
// name and the packets per stream it must hold. Used by the win32 build,
// whose clips are written by avifil32.
KX_CHILD_MODE(avi_clips_for_probe) {
  const AviBuilt b = Recorded(90, 30);
  const std::string path = args.at(0) + "rebuilt.avi";
  if (!kxtest::WriteFileBytes(path, kxtest::Truncated(b.bytes, VideoChunkAt(b, 61) + 20))) return 2;
  if (kx::RepairAviFile(path, 352, 240, kKesv, false, args.at(0) + "rebuilt.tmp") != 1) return 3;
  return kxtest::WriteFile(args.at(0) + "expect.txt", "rebuilt.avi 61 61\n") ? 0 : 4;
}

}  // namespace

namespace {

// args: a rebuilt clip (Windows path) and its frame count. Reads it with this
// build's platform library and the own reader: 0 when both see every frame
// and key frame of Recorded(90, 30).
KX_CHILD_MODE(avi_read_check) {
  const std::string path = args.at(0);
  const int frames = std::stoi(args.at(1));
  kxp::AviFileHandle file = nullptr;
  if (kxp::AviFileOpenRead(path, &file) != kxp::kAviOk) return 2;
  kxp::AviStreamHandle video = nullptr;
  int rc = kxp::AviFileGetStream(file, 0, &video) == kxp::kAviOk && kxp::AviStreamLength(video) == frames ? 0 : 3;
  for (int f = 0; rc == 0 && f < frames; ++f) {
    Bytes data(256);
    int32_t bytes = 0;
    if (kxp::AviStreamRead(video, f, 1, data.data(), 256, &bytes, nullptr) != kxp::kAviOk) rc = 4;
    data.resize(size_t(bytes));
    if (rc == 0 && data != kxtest::VideoPayload(f, 96)) rc = 5;
    if (rc == 0 && kxp::AviStreamIsKeyFrame(video, f) != (f % 30 == 0)) rc = 6;
  }
  kxp::AviStreamRelease(video);
  kxp::AviFileRelease(file);
  KX_AviFile own;
  if (rc == 0 && (own.Open(path.c_str(), false, nullptr) != 1 || !own.ReadAllFrames() || own.GetCount(0) != frames))
    rc = 7;
  return rc;
}

}  // namespace

namespace {

// The rebuilt header has no position stream: a clip with one is not rebuilt
// and stays as it was.
TEST_F(AviRepairTest, ClipWithPositionStreamIsKept) {
  ClipSpec spec;
  spec.frames = 20;
  spec.gps = true;
  const AviBuilt b = kxtest::BuildAvi(kxtest::RecorderClip(spec));
  const Bytes cut = kxtest::Truncated(b.bytes, VideoChunkAt(b, 15) + 10);
  const std::string path = Put(cut);
  EXPECT_EQ(0, Repair(path));
  EXPECT_EQ(cut, Read(path));
  ExpectNoLeftovers(path);
}

}  // namespace
