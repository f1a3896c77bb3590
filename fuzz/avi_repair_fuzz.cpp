// The repair's walk over memory, then the facade over the same bytes as a
// file: open (repairing what is damaged), then frame, key-frame, time and
// position queries. A repair that fails must leave the file as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/avi_repair.h"
#include "media/net_avi_file.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

std::string Stem() { return "kx_fuzz_repair_" + std::to_string(kxp::CurrentProcessId()); }
const std::string& NativePath() {
  static const std::string path = "/tmp/" + Stem() + ".avi";
  return path;
}
const std::string& WindowsPath() {
  static const std::string path = "Z:\\tmp\\" + Stem() + ".avi";
  return path;
}

constexpr int kQueriedFrames = 400;

std::vector<uint8_t> Contents() {
  std::ifstream in(NativePath(), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Query(KxNetAviFile& avi) {
  char buffer[512];
  std::string text;
  for (int b = 0; b < 2; ++b) {
    const int n = avi.GetTotalFrame(b);
    const int probes[] = {-1, 0, 1, n / 2, n - 1, n};
    for (int f : probes) {
      avi.GetPrevKeyFrame(f, b);
      avi.GetNextKeyFrame(f, b);
      avi.GetNearestKeyFrame(f, b);
      avi.IsKeyFrame(f, b);
      avi.GetFrameSize(f, b);
      avi.ReadFrameData(f, sizeof buffer, buffer, b);
      avi.GetTimeInfo(f, &text, b);
      avi.GetGPSInfo(f, &text, b);
      KX_SystemTime t;
      avi.GetTimeForServer(f, &t, b);
    }
    avi.GetLastKeyFrame(b);
    if (n < kQueriedFrames) {
      avi.GetMaxFramesPerSecond(b);
      const MediaSpan* span = avi.GetTime();
      if (span) {
        avi.BinarySearchTime(span->start, true, 0, -1, b);
        KX_SystemTime later = span->end;
        later.Add_MilliSec(1500);
        avi.BinarySearchTime(later, true, 0, -1, b);
        avi.BinarySearchTime(span->start, false, 0, n / 3, b);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::ScanDamagedAvi(int64_t(size), [&](int64_t at, uint32_t n, uint8_t* out) {
    if (at < 0 || uint64_t(at) + n > size) return false;
    std::memcpy(out, data + at, n);
    return true;
  });
  {
    std::ofstream out(NativePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) return 0;
  }
  KxNetAviFile avi;
  // A failed repair marks the file read-only; it goes at the end.
  const int opened = avi.Open(WindowsPath().c_str(), 0, size % 4 == 0, size % 3 == 0, nullptr, 0, nullptr);
  if (opened) Query(avi);
  avi.Close();
  const std::vector<uint8_t> now = Contents();
  if (now.size() != size || (size && std::memcmp(now.data(), data, size) != 0)) {
    // Changed: only into a rebuilt clip that reads.
    kxp::AviFileHandle file = nullptr;
    if (kxp::AviFileOpenRead(WindowsPath(), &file) != kxp::kAviOk) __builtin_trap();
    kxp::AviFileRelease(file);
  }
  kxp::SetAttributes(WindowsPath(), kxp::kAttrNormal, nullptr);
  std::remove(NativePath().c_str());
  return 0;
}
