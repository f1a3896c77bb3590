// The own AVI reader: open, index, then frame, key-frame and time queries.
// Each input is a memory file, so no input touches the disk.
#include <cstddef>
#include <climits>
#include <cstdint>

#include "media/avi_file.h"
#include "platform/memory_file.h"

namespace {

// A drive mapped nowhere: only the memory file answers to it.
const char kPath[] = "M:\\fuzz\\kx_fuzz_avi.avi";

// Time queries walk frames one by one, and the window walks every frame
// with a time query: keep each input quick.
constexpr int kTimedFrames = 100;
constexpr int kWindowFrames = 64;
constexpr int kTablesFrames = 1000;
constexpr int kWalkFrames = 2000;

// walk: the queries that may look at every frame (the range from the text
// stream, the key-frame list and searches). scanKeys: the searches scan the
// frame entries, one scan each; otherwise they use the key-frame list.
void Exercise(KX_AviFile& avi, bool walk, bool scanKeys) {
  if (walk) avi.GetRangeFromTextStream();
  uint8_t buffer[1024];
  for (int b = 0; b < 3; ++b) {
    const int n = avi.GetCount(b);
    if (walk && !scanKeys) {
      int32_t first[1];
      avi.GetAllKey(1, first, b);
    }
    // A block's count comes from a 32-bit header field and may be negative.
    const int probes[] = {-1, 0, 1, n / 2, n == INT_MIN ? n : n - 1, n};
    for (int f : probes) {
      if (walk) {
        avi.GetPrevKey(f, b);
        avi.GetNextKey(f, b);
        avi.GetNearestKey(f, b);
      }
      avi.IsKey(f, b);
      for (int kind = 0; kind < 3; ++kind) {
        avi.ReadData(kind, f, static_cast<int>(sizeof buffer), buffer, b);
        avi.ReadData(kind, f, 0, nullptr, b);
      }
      if (f < kTimedFrames) {
        KX_SystemTime t;
        avi.GetFrameTime(f, &t, b);
        avi.GetTimeFromTextStream(f, &t, b);
      }
    }
    if (walk) {
      avi.GetLastKey(b);
      int32_t keys[8];
      uint16_t shortKeys[8];
      avi.GetAllKey(8, keys, b);
      avi.GetAllKey(8, shortKeys, b);
    }
    int frames = 0, width = 0, height = 0, compression = 0, fps = 0;
    int32_t zone1 = 0, zone2 = 0;
    bool any = false;
    KX_BitmapInfo format;
    avi.GetInfo(&frames, &width, &height, &compression, b);
    avi.GetInfo(&frames, &zone1, &zone2, &format, b);
    avi.GetInfo(&any, &frames, &fps, &format, b);
    avi.HasStream(b);
  }
  if (avi.GetCount(0) < kWindowFrames && avi.blocks[1].videoFrames < kWindowFrames) {
    const KX_TimeRange range(avi.start, avi.end);
    avi.SetRange(&range);
    avi.ReadData(kStreamVideo, avi.blocks[0].windowFirst, static_cast<int>(sizeof buffer), buffer, 0);
  }
  uint8_t record[kx::kRecordBuildSize];
  avi.GetTimeFromTimeTag(record);
  avi.GetTimeFromTimeZoneTag(record);
  avi.GetTimeFromTimeLineTag();
}

// Picks the costly parts by the input's content, not its size: mutations
// keep the size more often than not, so a size rule would let the costly
// inputs crowd the corpus.
uint32_t Pick(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t pick = Pick(data, size);
  kxp::PutMemoryFile(kPath, data, size);
  KX_AviFile avi;
  int opened = avi.Open(kPath, false, nullptr);
  // The per-frame tables hold 20000 entries or more: once in 64 inputs,
  // and only for clips short enough to walk.
  if (opened == 1 && pick % 64 == 0 && avi.blocks[0].videoFrames <= kTablesFrames &&
      avi.blocks[1].videoFrames <= kTablesFrames)
    opened = avi.Open(kPath, true, nullptr);
  if (opened == 1) {
    avi.ReadAllFrames();
    // Long clips walk and scan once in 16 inputs: each walk reads every frame.
    const bool longClip = avi.blocks[0].videoFrames > kWalkFrames || avi.blocks[1].videoFrames > kWalkFrames;
    const bool walk = !longClip || (pick >> 8) % 16 == 0;
    Exercise(avi, walk, (pick >> 16) % 8 == 0);
  } else if (avi.IsOpen()) {
    __builtin_trap();  // a failed or damaged open leaves the file closed
  }
  return 0;
}
