// The own AVI reader: open, index, then frame, key-frame and time queries.
// The reader works on files, so each input is written to a file first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "media/avi_file.h"
#include "platform/process.h"

namespace {

// Per process, so that parallel fuzzing jobs do not share the file.
const std::string& NativePath() {
  static const std::string path = "/tmp/kx_fuzz_avi_" + std::to_string(kxp::CurrentProcessId()) + ".avi";
  return path;
}
const std::string& WindowsPath() {
  static const std::string path = "Z:\\tmp\\kx_fuzz_avi_" + std::to_string(kxp::CurrentProcessId()) + ".avi";
  return path;
}

// Time queries walk frames one by one; keep each input quick.
constexpr int kTimedFrames = 1000;

void Exercise(KX_AviFile& avi) {
  avi.GetRangeFromTextStream();
  uint8_t buffer[1024];
  for (int b = 0; b < 3; ++b) {
    const int n = avi.GetCount(b);
    const int probes[] = {-1, 0, 1, 2, 3, n / 2, n - 2, n - 1, n, n + 1};
    for (int f : probes) {
      avi.GetPrevKey(f, b);
      avi.GetNextKey(f, b);
      avi.GetNearestKey(f, b);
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
    avi.GetLastKey(b);
    int32_t keys[8];
    uint16_t shortKeys[8];
    avi.GetAllKey(8, keys, b);
    avi.GetAllKey(8, shortKeys, b);
    int frames = 0, width = 0, height = 0, compression = 0, fps = 0;
    int32_t zone1 = 0, zone2 = 0;
    bool any = false;
    KX_BitmapInfo format;
    avi.GetInfo(&frames, &width, &height, &compression, b);
    avi.GetInfo(&frames, &zone1, &zone2, &format, b);
    avi.GetInfo(&any, &frames, &fps, &format, b);
    avi.HasStream(b);
  }
  if (avi.GetCount(0) < kTimedFrames && avi.blocks[1].videoFrames < kTimedFrames) {
    const KX_TimeRange range(avi.start, avi.end);
    avi.SetRange(&range);
    avi.ReadData(kStreamVideo, avi.blocks[0].windowFirst, static_cast<int>(sizeof buffer), buffer, 0);
  }
  uint8_t record[kx::kRecordBuildSize];
  avi.GetTimeFromTimeTag(record);
  avi.GetTimeFromTimeZoneTag(record);
  avi.GetTimeFromTimeLineTag();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(NativePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) return 0;
  }
  KX_AviFile avi;
  // The per-frame tables are large; allocate them for one input in eight.
  const int opened = avi.Open(WindowsPath().c_str(), size % 8 == 0, nullptr);
  if (opened == 1) {
    avi.ReadAllFrames();
    Exercise(avi);
  } else if (avi.IsOpen()) {
    __builtin_trap();  // a failed or damaged open leaves the file closed
  }
  return 0;
}
