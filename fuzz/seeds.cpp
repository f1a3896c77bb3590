// Seed inputs for the fuzz targets, from the clip writer: recorder clips and
// the damaged forms. kx_fuzz_seeds <folder> writes <folder>/avi_file/ and
// <folder>/wav_tags/ and <folder>/avi_repair/.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/clip_writer.h"

namespace {

using namespace kxtest;

// Overwrites a seed of the same name. A failed open or write leaves the stream in a failed state,
// so the one test after the flush covers all three steps.
bool Put(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

ClipSpec Small(int frames) {
  ClipSpec s;
  s.frames = frames;
  s.keyEvery = 5;
  s.videoBytes = 8;
  return s;
}

// The end time is that of the last frame, index frames - 1 (11 for a 12-frame clip), so frames
// must be at least 1. Tag order matters: seed-huge-tag changes tags[2], the KXTL one.
AviClip Tagged(const ClipSpec& spec) {
  AviClip c = RecorderClip(spec);
  const std::string s = spec.start.Text(), e = FrameTime(spec.start, spec.frames - 1).Text();
  c.tags = {{"TIME", TimeTag(s, e), {}},
            {"KXTZ", ZoneTag(8400, 480, -60, s, e, 1), {}},
            {"KXTL", TimeLineTag(480, -60, s, e), {}}};
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kx_fuzz_seeds <folder>\n");
    return 2;
  }
  const std::filesystem::path avi = std::filesystem::path(argv[1]) / "avi_file";
  const std::filesystem::path wav = std::filesystem::path(argv[1]) / "wav_tags";
  const std::filesystem::path repair = std::filesystem::path(argv[1]) / "avi_repair";
  // Results are joined with &=, which does not short-circuit: after a failed write the remaining
  // seeds are still attempted, and the exit code is 1.
  bool ok = true;

  // Clips cut off where the repair's walk decides something.
  {
    ClipSpec s = Small(12);
    const AviBuilt b = BuildAvi(Tagged(s));
    const uint32_t frame0 = ChunkAt(b.layout, 0, 0), frame7 = ChunkAt(b.layout, 0, 7);
    ok &= Put(repair, "seed-whole", b.bytes);
    ok &= Put(repair, "seed-in-header", Truncated(b.bytes, 1500));
    // The first 8 covers the chunk's id and size, the second the 8 bytes set as videoBytes;
    // whatever follows them is cut.
    ok &= Put(repair, "seed-frame0-no-text", Truncated(b.bytes, frame0 + 8 + 8));
    ok &= Put(repair, "seed-mid-frame", Truncated(b.bytes, frame7 + 12));
    ok &= Put(repair, "seed-after-index", Truncated(b.bytes, b.layout.tagsPos));
    AviClip c = RecorderClip(s);
    c.writeIndex = false;
    const AviBuilt n = BuildAvi(c);
    // The position comes from n's own layout, since a clip built without tags and index need not
    // match b's. Plus 12 keeps the 8-byte chunk header and 4 payload bytes.
    ok &= Put(repair, "seed-no-index-cut", Truncated(n.bytes, ChunkAt(n.layout, 1, 9) + 12));
    ClipSpec g = s;
    g.gps = true;
    const AviBuilt gb = BuildAvi(Tagged(g));
    // Plus 4 ends the file inside the chunk header, after the four-character id and before the
    // size.
    ok &= Put(repair, "seed-gps-cut", Truncated(gb.bytes, ChunkAt(gb.layout, 0, 5) + 4));
  }

  ClipSpec gps = Small(12);
  gps.gps = true;
  ok &= Put(avi, "seed-recorder", BuildAvi(Tagged(gps)).bytes);
  ClipSpec two = Small(6);
  two.secondBlock = true;
  ok &= Put(avi, "seed-two-blocks", BuildAvi(Tagged(two)).bytes);
  ok &= Put(avi, "seed-no-tags", BuildAvi(RecorderClip(Small(8))).bytes);
  {
    AviClip c = RecorderClip(Small(8));
    c.writeIndex = false;
    ok &= Put(avi, "seed-no-index", BuildAvi(c).bytes);
  }
  {
    AviBuilt b = BuildAvi(Tagged(Small(8)));
    ok &= Put(avi, "seed-cut-mid-frame", Truncated(b.bytes, b.layout.chunks[9].offset + 10));
  }
  {
    AviClip c = Tagged(Small(6));
    // One byte more than the standard AVI main header, and an odd size, which RIFF pads to even.
    c.mainHeaderSize = 57;
    ok &= Put(avi, "seed-main-header-57", BuildAvi(c).bytes);
    c = Tagged(Small(6));
    c.streams[1].headerSize = 57;
    ok &= Put(avi, "seed-stream-header-57", BuildAvi(c).bytes);
    c = Tagged(Small(6));
    c.streams[0].length = 0;
    ok &= Put(avi, "seed-video-length-0", BuildAvi(c).bytes);
    c = Tagged(Small(6));
    // Still positive as a signed 32-bit number, but adding an offset of 16 or more passes its
    // maximum.
    c.indexSize = 0x7FFFFFF0u;
    ok &= Put(avi, "seed-index-past-end", BuildAvi(c).bytes);
    c = Tagged(Small(6));
    c.streamCount = 9;
    ok &= Put(avi, "seed-stream-count", BuildAvi(c).bytes);
    c = Tagged(Small(6));
    // The smallest size that turns negative when read as a signed 32-bit number.
    c.tags[2].size = 0x80000000u;
    ok &= Put(avi, "seed-huge-tag", BuildAvi(c).bytes);
    c = Tagged(Small(6));
    c.absoluteOffsets = true;
    c.streams[1].samples[2]->data.clear();
    ok &= Put(avi, "seed-absolute-offsets", BuildAvi(c).bytes);
  }

  // 750 ms before midnight on 28 February of a leap year, so a longer recording ends on the 29th.
  const ClipTime start = ClipTime::Parse("20240228235959250");
  ok &= Put(wav, "seed-recorder", BuildWav(RecorderWav(start, 1, 200)));
  {
    WavClip w = RecorderWav(start, 1, 200);
    w.listAfterData = true;
    w.extraChunks.push_back({"LIST", ListPayload("INFO", {{"KES ", TimeValue(2030, 1, 1, 1, 1, 1, 1), {}}}), {}});
    ok &= Put(wav, "seed-two-lists", BuildWav(w));
    w = RecorderWav(start, 1, 200);
    w.avgBytesPerSec = 0;
    ok &= Put(wav, "seed-rate-0", BuildWav(w));
    w = RecorderWav(start, 1, 200);
    w.listChunks[0].data.resize(100);
    // 16 below 2^32: a 32-bit sum with a position of 16 or more wraps to a small value.
    w.dataSize = 0xFFFFFFF0u;
    ok &= Put(wav, "seed-short-zone-huge-data", BuildWav(w));
    w = RecorderWav(start, 1, 200);
    w.listChunks[1].data = TimeValue(2024, 2, 28, 10, 0, 0, 1500);
    // Three payload bytes, so the next chunk starts after a pad byte.
    w.listChunks.push_back({"ODD1", Bytes(3, 7), {}});
    ok &= Put(wav, "seed-odd-chunk", BuildWav(w));
  }
  return ok ? 0 : 1;
}
