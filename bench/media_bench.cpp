// Finding the frame that shows a moment in a clip of the maximum length
// (108000 frames): open, read the index, search the text-stream times;
// beside the I/O floor of opening the file and reading its index bytes once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/avi_file.h"
#include "support/clip_writer.h"
#include "support/temp_dir.h"

namespace {

constexpr int kFrames = 108000;
constexpr int kTarget = 81234;  // the frame whose time is looked for

struct Clip {
  kxtest::TempDir dir;
  std::string path;
  KX_SystemTime moment;
  uint32_t indexAt = 0, indexSize = 0;

  Clip() {
    kxtest::ClipSpec spec;
    spec.frames = kFrames;
    spec.videoBytes = 32;
    kxtest::AviClip clip = kxtest::RecorderClip(spec);
    const std::string start = spec.start.Text(), end = kxtest::FrameTime(spec.start, kFrames - 1).Text();
    clip.tags.push_back({"KXTZ", kxtest::ZoneTag(8400, 480, 0, start, end), {}});
    kxtest::AviBuilt built = kxtest::BuildAvi(clip);
    path = dir.Path("Event" + start + ".avi");
    if (!kxtest::WriteFileBytes(path, built.bytes)) std::abort();
    moment = KX_SystemTime(kxtest::FrameTime(spec.start, kTarget).Text());
    indexAt = built.layout.idx1Pos + 8;
    indexSize = kxtest::GetU32(built.bytes, built.layout.idx1Pos + 4);
  }
};

Clip& TheClip() {
  static Clip clip;
  return clip;
}

// The frame whose text-stream time equals t, by halving the frame range.
int FindFrame(KX_AviFile& avi, const KX_SystemTime& t) {
  int low = 0, high = avi.GetCount(0) - 1;
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    KX_SystemTime at;
    avi.GetTimeFromTextStream(mid, &at, 0);
    if (at == t) return mid;
    if (at < t)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return -1;
}

void BM_OpenIndexAndFindFrame(benchmark::State& state) {
  Clip& clip = TheClip();
  for (auto _ : state) {
    KX_AviFile avi;
    if (avi.Open(clip.path.c_str(), false, nullptr) != 1 || !avi.ReadAllFrames()) {
      state.SkipWithError("open failed");
      break;
    }
    const int frame = FindFrame(avi, clip.moment);
    if (frame != kTarget) {
      state.SkipWithError("wrong frame");
      break;
    }
    benchmark::DoNotOptimize(frame);
  }
}

void BM_OpenAndReadIndexBytes(benchmark::State& state) {
  Clip& clip = TheClip();
  std::vector<uint8_t> buffer(clip.indexSize);
  for (auto _ : state) {
    KX_File file;
    if (!file.Open(clip.path.c_str(), KX_AviFile::kReaderFlags) ||
        !file.SeekAndRead(clip.indexAt, clip.indexAt, KX_FileBase::fromBegin, clip.indexSize, buffer.data())) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * clip.indexSize);
}

BENCHMARK(BM_OpenAndReadIndexBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenIndexAndFindFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
