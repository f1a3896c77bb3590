#include "media/avi_repair.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/kx_file.h"
#include "platform/fs.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace kx {
namespace {

constexpr uint32_t kVids = kxp::AviFourCC('v', 'i', 'd', 's');
constexpr uint32_t kTxts = kxp::AviFourCC('t', 'x', 't', 's');
constexpr unsigned kDamagedFlags = KX_FileBase::shareDenyNone;                    // 0x40
constexpr unsigned kWorkingFlags = KX_FileBase::modeCreate | KX_FileBase::modeWrite;  // 0x1001
constexpr uint32_t kCopyPiece = 8192;
constexpr int kMaxSourceStreams = 5;
constexpr int32_t kMaxFrameBytes = 64 << 20;

void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(v >> (8 * i));
}
void Put16(std::vector<uint8_t>* b, size_t at, uint16_t v) {
  (*b)[at] = uint8_t(v);
  (*b)[at + 1] = uint8_t(v >> 8);
}
void PutId(std::vector<uint8_t>* b, size_t at, const char* id) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(id[i]);
}

bool Remove(const std::string& path) { return kxp::PlainDelete(path, nullptr); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The stream copy of the rewrite, one stream at a time.
struct Target {
  kxp::AviFileHandle file = nullptr;
  std::vector<kxp::AviStreamHandle> streams;
  ~Target() {
    for (auto s : streams) kxp::AviStreamRelease(s);
    if (file) kxp::AviFileRelease(file);
  }
};

struct Sources {
  std::vector<kxp::AviStreamHandle> streams;
  ~Sources() {
    for (auto s : streams) kxp::AviStreamRelease(s);
  }
};

// Whether the file holds sample n; avifil32 must not be asked for a sample
// between the last one it found and the stream's length.
bool SampleExists(kxp::AviStreamHandle s, int32_t n) {
  return kxp::AviStreamFindSample(s, n, kxp::kAviFindPrev | kxp::kAviFindAny) == n;
}

bool SampleSize(kxp::AviStreamHandle s, int32_t n, int32_t* bytes) {
  *bytes = 0;
  return kxp::AviStreamRead(s, n, 1, nullptr, 0, bytes, nullptr) == kxp::kAviOk;
}

// Frames of the video stream, as the rewrite keeps them; -1 on failure.
// The buffer follows the sizes the chunks declare, never the format's image
// size, and stops at kMaxFrameBytes: sizes come from a damaged file.
int32_t CopyVideo(kxp::AviStreamHandle from, kxp::AviStreamHandle to, const std::vector<int32_t>& keyFrames,
                  bool indexSeen) {
  std::vector<uint8_t> frame;
  const int32_t first = kxp::AviStreamStart(from), end = first + kxp::AviStreamLength(from);
  int32_t written = 0;
  for (int32_t n = first; n < end; ++n) {
    int32_t bytes = 0;
    // Without an index the file ended inside a frame: one whose successor
    // does not read is not kept.
    if (!indexSeen && n + 1 < end && !(SampleExists(from, n + 1) && SampleSize(from, n + 1, &bytes))) break;
    if (!SampleExists(from, n) || !SampleSize(from, n, &bytes) || bytes < 0 || bytes > kMaxFrameBytes) break;
    if (size_t(bytes) > frame.size()) {
      try {
        frame.resize(size_t(bytes));
      } catch (const std::bad_alloc&) {
        return -1;
      }
    }
    if (bytes && kxp::AviStreamRead(from, n, 1, frame.data(), bytes, &bytes, nullptr) != kxp::kAviOk) break;
    const bool key = std::binary_search(keyFrames.begin(), keyFrames.end(), n - first);
    if (kxp::AviStreamWrite(to, first + written, frame.data(), bytes, key ? unsigned(kxp::kAviSampleKey) : 0u) !=
        kxp::kAviOk)
      return -1;
    ++written;
  }
  return written;
}

// Text samples, never more than the video frames kept; the count or -1.
int32_t CopyText(kxp::AviStreamHandle from, kxp::AviStreamHandle to, int32_t limit) {
  const int32_t first = kxp::AviStreamStart(from), end = first + kxp::AviStreamLength(from);
  uint8_t sample[48];
  int32_t written = 0;
  for (int32_t n = first; n < end && (limit < 0 || written < limit); ++n, ++written) {
    int32_t bytes = 0;
    if (!SampleExists(from, n) || !SampleSize(from, n, &bytes) || bytes < 0 || bytes > int32_t(sizeof sample)) break;
    if (kxp::AviStreamRead(from, n, 1, sample, sizeof sample, &bytes, nullptr) != kxp::kAviOk) break;
    if (kxp::AviStreamWrite(to, first + written, sample, bytes, written == 0 ? unsigned(kxp::kAviSampleKey) : 0u) !=
        kxp::kAviOk)
      return -1;
  }
  return written;
}

// The rebuilt file holds what was written: every stream, each sample of it.
bool ReadsBack(const std::string& path, const std::vector<int32_t>& lengths) {
  kxp::AviFileHandle file = nullptr;
  if (kxp::AviFileOpenRead(path, &file) != kxp::kAviOk) return false;
  bool ok = true;
  for (size_t i = 0; i < lengths.size() && ok; ++i) {
    kxp::AviStreamHandle s = nullptr;
    ok = kxp::AviFileGetStream(file, int(i), &s) == kxp::kAviOk && kxp::AviStreamLength(s) == lengths[i];
    int32_t bytes = 0;
    const int32_t last = kxp::AviStreamStart(s) + lengths[i] - 1;
    if (ok && lengths[i] > 0) ok = SampleExists(s, last) && SampleSize(s, last, &bytes);
    kxp::AviStreamRelease(s);
  }
  kxp::AviFileRelease(file);
  return ok;
}

}  // namespace

std::vector<uint8_t> BuildRepairHeader(int32_t width, int32_t height, uint32_t compression, bool halfHeight,
                                       int32_t frames, uint32_t validLength) {
  std::vector<uint8_t> h(2048, 0);
  const uint32_t k = halfHeight ? 6 : 3;
  const uint32_t shown = uint32_t(halfHeight ? 2 * height : height);
  const uint32_t buffer = uint32_t(width) * uint32_t(height) * k;
  const uint32_t f = uint32_t(frames);
  PutId(&h, 0, "RIFF");
  Put32(&h, 4, validLength);
  PutId(&h, 8, "AVI ");
  PutId(&h, 12, "LIST");
  Put32(&h, 16, 280);
  PutId(&h, 20, "hdrl");
  PutId(&h, 24, "avih");
  Put32(&h, 28, 56);
  Put32(&h, 32, 33333);
  Put32(&h, 36, 0xD2F0E300u);
  // Interleaved. The working file has no index, and says so: avifil32
  // walks the frame list only when the header promises no index.
  Put32(&h, 44, 0x100);
  Put32(&h, 48, f);
  Put32(&h, 56, 2);
  Put32(&h, 60, buffer);
  Put32(&h, 64, uint32_t(width));
  Put32(&h, 68, shown);
  PutId(&h, 88, "LIST");
  Put32(&h, 92, 116);
  PutId(&h, 96, "strl");
  PutId(&h, 100, "strh");
  Put32(&h, 104, 56);
  PutId(&h, 108, "vids");
  Put32(&h, 112, compression);
  Put32(&h, 128, 10);
  Put32(&h, 132, 300);
  Put32(&h, 140, f);
  Put32(&h, 144, buffer);
  Put16(&h, 160, uint16_t(width));
  Put16(&h, 162, uint16_t(shown));
  PutId(&h, 164, "strf");
  Put32(&h, 168, 40);
  Put32(&h, 172, 40);
  Put32(&h, 176, uint32_t(width));
  Put32(&h, 180, uint32_t(height));
  Put16(&h, 184, 1);
  Put16(&h, 186, 24);
  Put32(&h, 188, compression);
  Put32(&h, 192, buffer);
  PutId(&h, 212, "LIST");
  Put32(&h, 216, 80);
  PutId(&h, 220, "strl");
  PutId(&h, 224, "strh");
  Put32(&h, 228, 56);
  PutId(&h, 232, "txts");
  PutId(&h, 236, "TXH.");
  Put32(&h, 252, 10);
  Put32(&h, 256, 300);
  Put32(&h, 264, f);
  Put32(&h, 268, 32);
  PutId(&h, 288, "strf");
  Put32(&h, 292, 4);
  Put32(&h, 296, 4);
  PutId(&h, 300, "JUNK");
  Put32(&h, 304, 1728);
  PutId(&h, 2036, "LIST");
  Put32(&h, 2040, validLength);
  PutId(&h, 2044, "movi");
  return h;
}

std::string RepairTargetPath(const std::string& path) {
  std::string lower = Lower(path);
  const size_t dot = lower.rfind(".avi");
  if (dot != std::string::npos && dot + 4 == lower.size()) return path.substr(0, dot) + ".___";
  return path + ".___";
}

int RewriteAvi(kxp::AviFileHandle source, const std::string& target, const std::vector<int32_t>& keyFrames,
               bool indexSeen) {
  Sources from;
  for (int i = 0; i < kMaxSourceStreams; ++i) {
    kxp::AviStreamHandle s = nullptr;
    if (kxp::AviFileGetStream(source, i, &s) != kxp::kAviOk) break;
    from.streams.push_back(s);
  }
  if (from.streams.empty()) return 0;
  Remove(target);
  Target to;
  if (kxp::AviFileOpenWrite(target, &to.file) != kxp::kAviOk) return 0;
  // Streams and formats first: avifil32 adds no stream once samples are in.
  struct Pair {
    kxp::AviStreamHandle from, to;
    bool video;
  };
  std::vector<Pair> pairs;
  bool ok = true;
  for (kxp::AviStreamHandle s : from.streams) {
    kxp::AviStreamInfo info;
    if (kxp::AviStreamGetInfo(s, &info) != kxp::kAviOk) {
      ok = false;
      break;
    }
    if (info.type != kVids && info.type != kTxts) continue;
    Pair p{s, nullptr, info.type == kVids};
    uint8_t format[40] = {};
    int32_t size = sizeof format;
    if (p.video) {
      if (kxp::AviStreamReadFormat(s, 0, format, &size) != kxp::kAviOk || size < 24) {
        ok = false;
        break;
      }
    } else {
      if (kxp::AviStreamReadFormat(s, 0, format, &size) != kxp::kAviOk || size < 4) std::memset(format, 0, 4);
      size = 4;
    }
    if (kxp::AviFileCreateStream(to.file, info, &p.to) != kxp::kAviOk) {
      ok = false;
      break;
    }
    to.streams.push_back(p.to);
    if (kxp::AviStreamSetFormat(p.to, 0, format, size) != kxp::kAviOk) {
      ok = false;
      break;
    }
    pairs.push_back(p);
  }
  std::vector<int32_t> lengths;
  int32_t videoFrames = -1;
  for (size_t i = 0; ok && i < pairs.size(); ++i) {
    const Pair& p = pairs[i];
    const int32_t n = p.video ? CopyVideo(p.from, p.to, keyFrames, indexSeen)
                              : CopyText(p.from, p.to, videoFrames);
    if (n < 0) ok = false;
    if (p.video && videoFrames < 0) videoFrames = n;
    lengths.push_back(n);
  }
  // Written out when the last handle goes.
  for (auto s : to.streams) kxp::AviStreamRelease(s);
  to.streams.clear();
  kxp::AviFileRelease(to.file);
  to.file = nullptr;
  return ok && videoFrames > 0 && ReadsBack(target, lengths) ? 1 : 0;
}

// A damaged clip is never lost here. The original is only read until the
// last step; the working file and the rewritten file beside the clip are new
// files, and the rewritten one replaces the clip in one rename, after it has
// been read back whole. A failure or a crash at any step leaves the clip
// byte for byte as it was (plus, at worst, a leftover working or rewritten
// file, which the next repair deletes before it starts).
int RepairAviFile(const std::string& path, int32_t width, int32_t height, uint32_t compression,
                  bool halfHeight, const std::string& given) {
  if (path.empty() || width == 0 || height == 0) return 0;
  std::string working = given;
  if (working.empty()) {
    static std::atomic<uint32_t> calls{0};
    char name[64];
    std::snprintf(name, sizeof name, "TEMP_REPAIR_AVI_FILE_%x.avi",
                  (kxp::CurrentProcessId() << 12) ^ (calls.fetch_add(1) & 0xFFF));
    std::string temp = kxp::TempFolder();
    if (temp.empty() || temp.back() != '\\') temp += '\\';
    working = temp + name;
  }
  const std::string target = RepairTargetPath(path);
  // The clip itself is never a working name.
  if (Lower(working) == Lower(path) || Lower(target) == Lower(path) || Lower(working) == Lower(target)) return 0;

  KX_File damaged;
  if (!damaged.Open(path.c_str(), kDamagedFlags)) return 0;
  const uint64_t length = damaged.GetLength();
  if (length < 2052) return 0;

  Remove(working);
  KX_File work;
  if (!work.Open(working.c_str(), kWorkingFlags)) return 0;

  // Reading past the end ends the walk; a read that fails ends the repair.
  bool readFailed = false;
  AviRepairScan scan = ScanDamagedAvi(int64_t(length), [&](int64_t at, uint32_t n, uint8_t* out) {
    if (at < 0 || uint64_t(at) + n > length) return false;
    if (damaged.SeekAndRead(at, uint64_t(at), 0, n, out) == 1) return true;
    readFailed = true;
    return false;
  });
  auto fail = [&]() {
    work.Close();
    Remove(working);
    return 0;
  };
  if (readFailed || scan.validLength == 2048 || scan.validLength > 0xFFFFFFFFLL) return fail();

  // The sound prefix, then the header over its first 2048 bytes.
  std::vector<uint8_t> piece;
  try {
    piece.resize(kCopyPiece);
  } catch (const std::bad_alloc&) {
    return fail();
  }
  damaged.SeekToBegin();
  for (int64_t done = 0; done < scan.validLength;) {
    const uint32_t n = uint32_t(std::min<int64_t>(kCopyPiece, scan.validLength - done));
    if (damaged.ReadExact(piece.data(), n) != 1 || work.WriteBuf(piece.data(), n) != 1) return fail();
    done += n;
  }
  damaged.Close();
  if (scan.frames == 0) return fail();
  const std::vector<uint8_t> header =
      BuildRepairHeader(width, height, compression, halfHeight, scan.frames, uint32_t(scan.validLength));
  work.SeekToBegin();
  if (work.WriteBuf(header.data(), uint32_t(header.size())) != 1) return fail();
  work.Close();

  kxp::AviFileHandle source = nullptr;
  if (kxp::AviFileOpenRead(working, &source) != kxp::kAviOk) {
    Remove(working);
    return 0;
  }
  const int rewritten = RewriteAvi(source, target, scan.keyFrames, scan.indexSeen);
  kxp::AviFileRelease(source);
  Remove(working);
  kxp::FileError err;
  if (!rewritten || !kxp::MoveFileTo(target, path, true, &err)) {
    Remove(target);
    return 0;
  }
  return 1;
}

}  // namespace kx
