// The media file facade against what a user would pick instead:
// - frame and key frame at a moment in a 108000-frame clip, open included,
//   beside libavformat opening the same file and seeking to the same moment,
//   and beside the I/O floor (open and one read of the whole index);
// - the repair of a 100 MB cut clip beside a plain copy of its bytes;
// - the time of a moment in clips whose text samples are missing, at 1k, 10k
//   and 100k frames (the curve shows how the lookup grows).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "media/avi_repair.h"
#include "media/net_avi_file.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "support/clip_writer.h"
#include "support/temp_dir.h"

#ifdef KX_HAVE_LIBAVFORMAT
extern "C" {
#include <libavformat/avformat.h>
}
#endif

namespace {

constexpr int kFrames = 108000;
constexpr int kTarget = 81234;

struct LongClip {
  kxtest::TempDir dir;
  std::string path;
  KX_SystemTime moment;
  uint32_t idx1Pos = 0, idx1Size = 0;

  LongClip() {
    kxtest::ClipSpec spec;
    spec.frames = kFrames;
    spec.videoBytes = 32;
    kxtest::AviClip clip = kxtest::RecorderClip(spec);
    path = dir.Path("Event" + spec.start.Text() + ".avi");
    const kxtest::AviBuilt built = kxtest::BuildAvi(clip);
    if (!kxtest::WriteFileBytes(path, built.bytes)) std::abort();
    moment = KX_SystemTime(kxtest::FrameTime(spec.start, kTarget).Text());
    idx1Pos = built.layout.idx1Pos;
    const uint8_t* size = built.bytes.data() + idx1Pos + 4;
    idx1Size = uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16 | uint32_t(size[3]) << 24;
  }
};

LongClip& TheLongClip() {
  static LongClip clip;
  return clip;
}

void BM_FacadeFrameAndKeyAtMoment(benchmark::State& state) {
  LongClip& clip = TheLongClip();
  for (auto _ : state) {
    KxNetAviFile avi;
    if (!avi.Open(clip.path.c_str(), 0, false, false, nullptr, 0, nullptr)) {
      state.SkipWithError("open failed");
      break;
    }
    const int frame = avi.BinarySearchTime(clip.moment, true, 0, -1, 0);
    const int key = avi.GetPrevKeyFrame(frame, 0);
    if (frame != kTarget || key < 0) {
      state.SkipWithError("wrong frame");
      break;
    }
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_FacadeFrameAndKeyAtMoment)->Unit(benchmark::kMillisecond);

// The floor under any reader of the clip: open it and read its whole index in one call.
void BM_IoFloorOpenAndReadIndex(benchmark::State& state) {
  LongClip& clip = TheLongClip();
  std::vector<uint8_t> index(clip.idx1Size);
  for (auto _ : state) {
    kxp::File file;
    kxp::FileError err;
    uint32_t done = 0;
    if (!file.Open(clip.path, kxp::kModeRead | kxp::kShareDenyNone, &err) ||
        !file.ReadAt(clip.idx1Pos + 8, index.data(), clip.idx1Size, &done, &err) || done != clip.idx1Size) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(index.data());
  }
}
BENCHMARK(BM_IoFloorOpenAndReadIndex)->Unit(benchmark::kMillisecond);

#ifdef KX_HAVE_LIBAVFORMAT
void BM_LibavformatOpenAndSeek(benchmark::State& state) {
  LongClip& clip = TheLongClip();
  std::string native;
  kxp::ToNativePath(clip.path, &native);
  av_log_set_level(AV_LOG_QUIET);
  for (auto _ : state) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, native.c_str(), nullptr, nullptr) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    // Frame kTarget of stream 0 (time base 10/300 s).
    const int r = av_seek_frame(ctx, 0, kTarget, AVSEEK_FLAG_BACKWARD);
    AVPacket* packet = av_packet_alloc();
    const int got = r >= 0 ? av_read_frame(ctx, packet) : r;
    av_packet_free(&packet);
    avformat_close_input(&ctx);
    if (got < 0) {
      state.SkipWithError("seek failed");
      break;
    }
  }
}
BENCHMARK(BM_LibavformatOpenAndSeek)->Unit(benchmark::kMillisecond);
#endif

// A cut clip of about 100 MB: 3200 frames of 32 KB, cut inside the last one.
struct BigClip {
  kxtest::TempDir dir;
  std::string path, copy;
  std::vector<uint8_t> bytes;

  BigClip() {
    kxtest::ClipSpec spec;
    spec.frames = 3200;
    spec.videoBytes = 32768;
    kxtest::AviBuilt b = kxtest::BuildAvi(kxtest::RecorderClip(spec));
    bytes = kxtest::Truncated(b.bytes, kxtest::ChunkAt(b.layout, 0, 3199) + 100);
    path = dir.Path("Event" + spec.start.Text() + ".avi");
    copy = dir.Path("copy.avi");
  }
};

BigClip& TheBigClip() {
  static BigClip clip;
  return clip;
}

void BM_Repair100MB(benchmark::State& state) {
  BigClip& clip = TheBigClip();
  for (auto _ : state) {
    state.PauseTiming();
    if (!kxtest::WriteFileBytes(clip.path, clip.bytes)) std::abort();
    state.ResumeTiming();
    if (!RepairAvi(clip.path.c_str(), 352, 240, kxp::AviFourCC('K', 'E', 'S', 'V'), false, false)) {
      state.SkipWithError("repair failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(clip.bytes.size()));
}
BENCHMARK(BM_Repair100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Copy100MB(benchmark::State& state) {
  BigClip& clip = TheBigClip();
  if (!kxtest::WriteFileBytes(clip.path, clip.bytes)) std::abort();
  for (auto _ : state) {
    kxp::FileError err;
    kxp::PlainDelete(clip.copy, nullptr);
    if (!kxp::CopyFileTo(clip.path, clip.copy, false, &err)) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(clip.bytes.size()));
}
BENCHMARK(BM_Copy100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Text samples only in the first 10 frames: every later time is interpolated.
void BM_TimeWithoutTextSamples(benchmark::State& state) {
  const int frames = int(state.range(0));
  kxtest::TempDir dir;
  kxtest::ClipSpec spec;
  spec.frames = frames;
  spec.videoBytes = 16;
  kxtest::AviClip clip = kxtest::RecorderClip(spec);
  for (int f = 10; f < frames; ++f) clip.streams[1].samples[f]->data.clear();
  const std::string path = dir.Path("Event" + spec.start.Text() + ".avi");
  if (!kxtest::WriteFileBytes(path, kxtest::BuildAvi(clip).bytes)) std::abort();
  KxNetAviFile avi;
  if (!avi.Open(path.c_str(), 0, false, false, nullptr, 0, nullptr)) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    KX_SystemTime t;
    for (int f = frames - 100; f < frames; ++f) benchmark::DoNotOptimize(avi.GetTimeForServer(f, &t, 0));
  }
}
BENCHMARK(BM_TimeWithoutTextSamples)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
