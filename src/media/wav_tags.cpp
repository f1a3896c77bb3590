/*
 * Collects a WAV clip's time tags, format rate and sample size in one pass over its RIFF chunks,
 * then works out the clip end. Opening by path or from memory leads to the same handle reader, and
 * the opener closes the handle. An outer walk goes over the top chunks and an inner one over the
 * first LIST; both share the handle's file position, so each seeks before it reads. The first
 * usable chunk of a kind wins, and its flag tells callers that the values are set.
 */
#include "media/wav_tags.h"

#include <algorithm>
#include <climits>

#include "base/trace.h"
#include "media/time_tag.h"

namespace {

constexpr uint32_t kWave = kxp::MmioFourCC('W', 'A', 'V', 'E');
constexpr uint32_t kRiff = kxp::MmioFourCC('R', 'I', 'F', 'F');
constexpr uint32_t kList = kxp::MmioFourCC('L', 'I', 'S', 'T');
constexpr uint32_t kFmt = kxp::MmioFourCC('f', 'm', 't', ' ');
constexpr uint32_t kData = kxp::MmioFourCC('d', 'a', 't', 'a');
constexpr uint32_t kZone = kxp::MmioFourCC('K', 'X', 'T', 'Z');

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The chunks of a RIFF or LIST, one after the other, never past the parent's
// end (nor the file's). The walk bounds itself, since the services do not
// bound every search.
class ChunkWalk {
 public:
  // The parent's declared size is capped by limit, and the first child starts after the 4-byte
  // form type.
  ChunkWalk(kxp::MmioHandle h, const kxp::MmioChunk& parent, int64_t limit)
      : h_(h),
        end_(std::min<int64_t>(int64_t(parent.dataOffset) + parent.size, limit)),
        next_(int64_t(parent.dataOffset) + 4) {}

  int64_t end() const { return end_; }

  // The next chunk; *whole is false when its data runs past the parent, and
  // the walk ends after it.
  bool Next(kxp::MmioChunk* chunk, bool* whole) {
    // A chunk header needs 8 bytes, and the seek takes a signed 32-bit offset.
    if (next_ + 8 > end_ || next_ > INT32_MAX) return false;
    if (kxp::MmioSeek(h_, static_cast<int32_t>(next_), 0) != next_) return false;
    *chunk = kxp::MmioChunk();
    if (!kxp::MmioDescend(h_, chunk, nullptr, 0)) return false;
    const int64_t dataEnd = int64_t(chunk->dataOffset) + chunk->size;
    *whole = dataEnd <= end_;
    // RIFF chunks are padded to even length: 5 bytes of data at offset 100 put the next header at
    // 106.
    next_ = *whole ? dataEnd + (chunk->size & 1) : end_;
    return true;
  }

  // Exactly size bytes of the chunk's data (after a form type), or false.
  bool ReadData(const kxp::MmioChunk& chunk, void* buffer, int32_t size) {
    // For a LIST or RIFF the data offset points at the form type, so the payload begins 4 bytes
    // later.
    const int64_t at = int64_t(chunk.dataOffset) + ((chunk.id == kList || chunk.id == kRiff) ? 4 : 0);
    if (at + size > end_ || kxp::MmioSeek(h_, static_cast<int32_t>(at), 0) != at) return false;
    return kxp::MmioRead(h_, buffer, size) == size;
  }

 private:
  kxp::MmioHandle h_;
  int64_t end_;
  int64_t next_;
};

}  // namespace

bool KX_WaveTags::Read(const std::string& path) {
  *this = KX_WaveTags();
  kxp::MmioHandle h = kxp::MmioOpenRead(path);
  if (!h) {
    kx::Trace("$$$ [ 235-KX_WaveTags ] Read - Open ! ( File : %s )\n", path.c_str());
    return false;
  }
  const bool ok = Read(h);
  kxp::MmioClose(h);
  if (!ok) kx::Trace("$$$ [ 235-KX_WaveTags ] Read - Format !\n");
  return ok;
}

bool KX_WaveTags::ReadMemory(const void* data, size_t size) {
  *this = KX_WaveTags();
  // A size above 32 bits is refused before the cast could shorten it, and is reported as a format
  // failure.
  kxp::MmioHandle h = size <= UINT32_MAX ? kxp::MmioOpenMemory(data, static_cast<uint32_t>(size)) : nullptr;
  if (!h) {
    kx::Trace("$$$ [ 235-KX_WaveTags ] Read - Format !\n");
    return false;
  }
  const bool ok = Read(h);
  kxp::MmioClose(h);
  if (!ok) kx::Trace("$$$ [ 235-KX_WaveTags ] Read - Format !\n");
  return ok;
}

bool KX_WaveTags::Read(kxp::MmioHandle h) {
  *this = KX_WaveTags();
  kxp::MmioChunk riff;
  if (kxp::MmioSeek(h, 0, 0) != 0 || !kxp::MmioDescend(h, &riff, nullptr, 0) || riff.id != kRiff ||
      riff.formType != kWave)
    return false;
  // Seeking to the end yields the file size, the limit for a RIFF size that claims more.
  const int32_t fileSize = kxp::MmioSeek(h, 0, 2);
  const uint32_t kes = kxp::MmioStringToFourCC("KES");
  bool listSeen = false;
  ChunkWalk top(h, riff, fileSize);
  bool whole = false;
  for (kxp::MmioChunk c; top.Next(&c, &whole);) {
    // The rate occupies bytes 8 to 11, hence the minimum of 12.
    if (c.id == kFmt && !hasFormat && c.size >= 12) {
      uint8_t fmt[12];
      if (top.ReadData(c, fmt, 12)) {
        avgBytesPerSec = static_cast<uint32_t>(kx::GetLe32(fmt + 8));
        hasFormat = true;
      }
    } else if (c.id == kData && !hasData) {
      // Only the samples that are in the file count.
      dataSize = whole ? c.size : static_cast<uint32_t>(std::max<int64_t>(0, top.end() - c.dataOffset));
      hasData = true;
    } else if (c.id == kList && !listSeen) {
      listSeen = true;
      ChunkWalk inner(h, c, top.end());
      bool tagWhole = false;
      for (kxp::MmioChunk t; inner.Next(&t, &tagWhole);) {
        if (!tagWhole) break;
        if (t.id == kZone && !hasZoneTag && t.size >= kx::kZoneTagSize) {
          uint8_t z[kx::kZoneTagSize];
          // A failed read leaves the flag unset, so a later tag of this kind can still be taken.
          if (!inner.ReadData(t, z, sizeof z)) continue;
          hasZoneTag = true;
          const kx::ZoneTagFields f = kx::DecodeZoneTag(z);
          version = f.version;
          zoneValue1 = f.zoneValue1;
          zoneValue2 = f.zoneValue2;
          zoneStart = f.start;
          zoneEnd = f.end;
          daylight = f.daylight;
        } else if (t.id == kes && !hasStart && t.size >= 16) {
          uint8_t v[16];
          if (!inner.ReadData(t, v, sizeof v)) continue;
          hasStart = true;
          // Eight little-endian 16-bit values follow, with the day of the week ahead of the day.
          start.year = Le16(v);
          start.month = Le16(v + 2);
          start.dayOfWeek = Le16(v + 4);
          start.day = Le16(v + 6);
          start.hour = Le16(v + 8);
          start.minute = Le16(v + 10);
          start.second = Le16(v + 12);
          start.milliseconds = Le16(v + 14);
          if (start.milliseconds > 1000) start.milliseconds = 0;
        }
      }
    }
  }
  // No end without a rate: a zero rate would divide by zero.
  if (hasStart && !start.IsEmpty() && hasData && hasFormat && avgBytesPerSec > 0 && dataSize / avgBytesPerSec <= INT_MAX) {
    end = start;
    // Integer division drops the fraction: 100000 bytes at 16000 per second add 6 seconds.
    end.Add_Second(static_cast<int>(dataSize / avgBytesPerSec));
  }
  // A WAVE form without tags also succeeds; the flags show what was found.
  return true;
}
