/*
 * Reads recorded AVI files: the headers, the frame index, single frames and the time tags stored
 * as chunks behind the index. Open must come first, since it fills the two stream blocks and the
 * sizes of the frame list and index, from which later calls compute their file positions.
 * ReadAllFrames then spreads the index entries over the blocks, and ReadData uses those entries to
 * find a frame. The tag readers need no index entries; they share WalkTags, which steps from chunk
 * to chunk and hands each one to a visitor. All of them move the one file position of the object.
 */
#include "media/avi_file.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/trace.h"

namespace {

// Chunk ids as Le32 returns them, with the first character in the lowest byte: "TIME" is 54 49 4D
// 45 in the file and 0x454D4954 here.
constexpr uint32_t kTimeId = 0x454D4954;      // "TIME"
constexpr uint32_t kZoneId = 0x5A54584B;      // "KXTZ"
constexpr uint32_t kTimeLineId = 0x4C54584B;  // "KXTL"
constexpr unsigned kFromBegin = KX_FileBase::fromBegin;
constexpr unsigned kFromCurrent = KX_FileBase::fromCurrent;

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The decimal value of an index entry's first two characters, as atoi reads them.
int StreamNumber(const uint8_t* id) {
  // The usual case of two digits: an entry "01wb" belongs to stream 1.
  if (id[0] >= '0' && id[0] <= '9' && id[1] >= '0' && id[1] <= '9') return (id[0] - '0') * 10 + (id[1] - '0');
  // Other ids follow the atoi rules: " 1" gives 1, "-1" gives -1, and text without a leading
  // number gives 0.
  const char text[3] = {static_cast<char>(id[0]), static_cast<char>(id[1]), 0};
  int i = 0;
  bool negative = false;
  while (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')) ++i;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  int v = 0;
  while (text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
  return negative ? -v : v;
}

// The text of a chunk, up to its first NUL.
std::string ChunkText(const void* buffer, int length) {
  // The chunk need not end in a NUL; without one the full length is taken, and length 0 gives an
  // empty text.
  const char* p = static_cast<const char*>(buffer);
  const void* nul = std::memchr(p, 0, static_cast<size_t>(length));
  return std::string(p, nul ? static_cast<const char*>(nul) - p : length);
}

}  // namespace

KX_AviFile::KX_AviFile(KX_DriveLock* lock) : KX_StreamDataMan(1), KX_File(lock) {
  std::memset(mainHeader, 0, sizeof mainHeader);
}

KX_AviFile::~KX_AviFile() = default;

int KX_AviFile::IsOpen() { return KX_File::IsOpen() ? 1 : 0; }

KX_File* KX_AviFile::GetFile() { return this; }

// Reading nothing counts as success and does not touch the file.
bool KX_AviFile::ReadHere(void* buffer, uint32_t size) {
  return size == 0 || ReadExact(buffer, size) == 1;
}

// Returns 0 when the file cannot be used at all and 2 when a video stream was recognised or the
// stream lists were read but the rest is missing or damaged. In both cases the file is closed
// again, while what was parsed into the blocks stays. Otherwise the result is that of the base
// class, which is called with the file still open.
int KX_AviFile::Open(const char* name, bool allocate, const KX_TimeRange* argument, unsigned flags) {
  // The object can be reused: the old file, blocks, sizes and header go first, so a failed open
  // leaves nothing of the previous file.
  if (KX_File::IsOpen()) KX_File::Close();
  KX_StreamDataMan::Close(0);
  frameListSize = indexSize = 0;
  std::memset(mainHeader, 0, sizeof mainHeader);
  if (!name || !*name) {
    kx::Trace("$$$ [ 235-KX_AviFile ] Open - Empty !\n");
    return 0;
  }
  if (!KX_File::Open(name, flags)) {
    kx::Trace("$$$ [ 235-KX_AviFile ] Open - Fail !\n");
    return 0;
  }
  uint8_t word[4];
  // The size comes from the file, so it is checked against the fixed buffer before that many bytes
  // are read into it.
  if (!SeekAndRead(kMainHeaderSizeAt, kMainHeaderSizeAt, kFromBegin, 4, word) || Le32(word) > sizeof mainHeader) {
    KX_File::Close();
    kx::Trace("$$$ [ 235-KX_AviFile ] Open - Format !\n");
    return 0;
  }
  const uint32_t mainSize = Le32(word);
  if (!ReadHere(mainHeader, mainSize)) {
    KX_File::Close();
    kx::Trace("$$$ [ 235-KX_AviFile ] Open - Header !\n");
    return 0;
  }

  // A main header too short to reach this field leaves the zeros set above, and the loop then
  // reads no stream.
  const uint32_t streamCount = Le32(mainHeader + 24);
  bool damaged = false;
  // The first stream list follows the 32 bytes up to the main header's data and the header itself;
  // a header of 56 bytes puts it at 88.
  int64_t listAt = 32 + int64_t(mainSize);
  // Lists may run past the header area; each read is bounded by the file
  // and each list moves on by at least its 8-byte head.
  for (uint32_t i = 0; i < streamCount && !damaged; ++i) {
    // Five 4-byte fields: "LIST", its size, the list type, the id of the stream header chunk and
    // that chunk's size.
    uint8_t head[20];
    if (!ReadHere(head, sizeof head)) {
      damaged = true;
      break;
    }
    const uint32_t listSize = Le32(head + 4), headerSize = Le32(head + 16);
    uint8_t headerBytes[KX_AviStreamHeader::kBytes] = {};
    // A header shorter than the buffer is accepted, and the fields it lacks stay zero.
    if (headerSize > sizeof headerBytes || !ReadHere(headerBytes, headerSize)) {
      damaged = true;
      break;
    }
    const KX_AviStreamHeader header = KX_AviStreamHeader::FromBytes(headerBytes, headerSize);
    int block = 0;
    const int kind = SetStreamIndex(static_cast<int>(i), header, &block);
    // Only the stream that a block really took as its video has its format read; a third video
    // stream is skipped like other data.
    const bool video = kind == kStreamVideo && blocks[block].streams[kStreamVideo] == static_cast<int>(i);
    if (video) {
      uint8_t format[KX_BitmapInfo::kBytes];
      const uint64_t here = GetPosition();
      // Steps over the id and size of the format chunk, 8 bytes, to its data.
      if (!SeekAndRead(8, here + 8, kFromCurrent, sizeof format, format)) {
        damaged = true;
        break;
      }
      KX_BitmapInfo& f = blocks[block].format;
      f = KX_BitmapInfo::FromBytes(format);
      // AVI allows a zero image size for uncompressed pictures, so 3 bytes per pixel are assumed:
      // 640 x 480 gives 921600.
      if (f.imageSize == 0) f.imageSize = static_cast<uint32_t>(f.width) * static_cast<uint32_t>(f.height) * 3u;
    }
    // The rest of the list, whatever it holds.
    const int64_t consumed = 12 + int64_t(headerSize) + (video ? 48 : 0);
    const int64_t expected = listAt + 8 + int64_t(listSize);
    const int64_t skip = int64_t(listSize) - consumed;
    // The skip is negative when the list claims less than was read, and the seek then goes back.
    // Landing anywhere but at the expected end counts as damage.
    const uint64_t now = skip == 0 ? GetPosition() : Seek(skip, kFromCurrent);
    if (int64_t(now) != expected) {
      damaged = true;
      break;
    }
    listAt = expected;
  }
  if (damaged) {
    KX_File::Close();
    // The caller can still learn the video stream from the block if its header was read before the
    // damage.
    return blocks[0].HasStream(kStreamVideo) ? 2 : 0;
  }

  if (!SeekAndRead(kFrameListSizeAt, kFrameListSizeAt, kFromBegin, 4, word)) {
    KX_File::Close();
    return 2;
  }
  frameListSize = Le32(word);
  // The frame list's size decides where the index size stands: a list of 10000 bytes puts it at
  // 12048.
  const int64_t indexSizeAt = 2048 + int64_t(frameListSize);
  if (!SeekAndRead(indexSizeAt, static_cast<uint64_t>(indexSizeAt), kFromBegin, 4, word)) {
    KX_File::Close();
    return 2;
  }
  indexSize = Le32(word);
  // Without a frame count in the first block's video header there is nothing to index, even if
  // both sizes could be read.
  if (blocks[0].videoFrames < 1) {
    KX_File::Close();
    return 2;
  }
  return KX_StreamDataMan::Open(name, allocate, argument);
}

// Gives a stream to the first block that has none of its kind yet, so the second video stream goes
// to block 1. Each kind is placed on its own: a text stream goes to block 0 if that has no text,
// whichever video it follows. Returns the kind and, through block, where it went.
int KX_AviFile::SetStreamIndex(int number, const KX_AviStreamHeader& header, int* block) {
  if (block) *block = 0;
  const int kind = KX_StreamKindOf(header);
  if (kind == kStreamIgnored) return blocks[0].SetStreamIndex(number, header);
  for (int b = 0; b < 2; ++b) {
    if (!blocks[b].HasStream(kind)) {
      if (block) *block = b;
      return blocks[b].SetStreamIndex(number, header);
    }
  }
  return kStreamIgnored;  // a third stream of a kind
}

// Sorts the index entries into the rows of their block and kind, in file order, so the n-th entry
// of a stream becomes its frame n. Open must have set the index size and the stream numbers. An
// empty index succeeds without reading.
int KX_AviFile::ReadAllFrames() {
  if (!IsOpen()) {
    kx::Trace("$$$ [ 235-KX_AviFile ] ReadAllFrames - UnOpen !\n");
    return 0;
  }
  const int64_t at = kChunkDataBase + int64_t(frameListSize);
  const uint64_t length = GetLength();
  // An index that runs past the end of the file is not read (nor allocated).
  if (uint64_t(at) > length || indexSize > length - uint64_t(at)) {
    kx::Trace("$$$ [ 235-KX_AviFile ] ReadAllFrames - Read !\n");
    return 0;
  }
  // Read in pieces that stay in the cache while they are parsed; the whole
  // index at once went through memory twice.
  constexpr uint32_t kPiece = 64 * 1024;  // whole entries
  std::vector<uint8_t> piece;
  try {
    // A small index gets a buffer of just its own size.
    piece.resize(indexSize < kPiece ? indexSize : kPiece);
  } catch (const std::bad_alloc&) {
    kx::Trace("$$$ [ 235-KX_AviFile ] ReadAllFrames - Alloc ! ( Size : %d )\n", static_cast<int>(indexSize));
    return 0;
  }
  // Which block and kind each stream number goes to (block * 3 + kind),
  // worked out once; the counters stay in registers, one per stream.
  int8_t routes[100];
  for (int number = 0; number < 100; ++number) {
    routes[number] = -1;
    for (int b = 0; b < 2; ++b) {
      const int kind = blocks[b].KindOf(number);
      if (kind < 0) continue;
      // The GPS stream (kind 2) of block 1 becomes 1 * 3 + 2 = 5, matching the cases of the switch
      // below.
      routes[number] = static_cast<int8_t>(b * 3 + kind);
      break;
    }
  }
  KX_FrameEntry* const rows0 = blocks[0].frameIndex.data();
  KX_FrameEntry* const rows1 = blocks[1].frameIndex.data();
  const int32_t limit0 = blocks[0].EntryLimit(), limit1 = blocks[1].EntryLimit();
  int n00 = 0, n01 = 0, n02 = 0, n10 = 0, n11 = 0, n12 = 0;
  // True when stored; false for the traced path (no room, no index kept).
  auto put = [](KX_FrameEntry* rows, int32_t limit, int kind, int& n, const uint8_t* entry) {
    if (!rows || n >= limit) return false;
    KX_StreamData::PutEntry(rows + n, kind, entry);
    ++n;
    return true;
  };
  for (uint32_t done = 0; done < indexSize;) {
    const uint32_t size = indexSize - done < kPiece ? indexSize - done : kPiece;
    // Only the first piece needs a seek; the later ones follow directly in the file.
    const int read = done == 0 ? SeekAndRead(at, static_cast<uint64_t>(at), kFromBegin, size, piece.data())
                               : ReadExact(piece.data(), size);
    if (!read) {
      kx::Trace("$$$ [ 235-KX_AviFile ] ReadAllFrames - Read !\n");
      return 0;
    }
    done += size;
    // An index entry has 16 bytes, so a full piece holds 4096 of them and none is split between
    // pieces. A remainder below 16 bytes at the very end is ignored.
    const size_t entries = size / 16;
    for (size_t e = 0; e < entries; ++e) {
      const uint8_t* entry = piece.data() + e * 16;
      const int number = StreamNumber(entry);
      // Negative numbers can come from ids such as "-1" and must not reach the table.
      const int route = number >= 0 && number < 100 ? routes[number] : -1;
      bool stored = false;
      switch (route) {
        case 0: stored = put(rows0, limit0, kStreamVideo, n00, entry); break;
        case 1: stored = put(rows0, limit0, kStreamText, n01, entry); break;
        case 2: stored = put(rows0, limit0, kStreamGps, n02, entry); break;
        case 3: stored = put(rows1, limit1, kStreamVideo, n10, entry); break;
        case 4: stored = put(rows1, limit1, kStreamText, n11, entry); break;
        case 5: stored = put(rows1, limit1, kStreamGps, n12, entry); break;
        default: break;
      }
      if (stored) continue;
      // Entries past a stream's frames, of a block without index, and of
      // unknown streams: as one at a time, traced there.
      int counters[2][3] = {{n00, n01, n02}, {n10, n11, n12}};
      if (!blocks[0].SetInfo(number, entry, counters[0]) && !blocks[1].SetInfo(number, entry, counters[1]))
        kx::Trace("$$$ [ 235-KX_AviFile ] ReadAllFrames - UnKnow ! ( Index : %d )\n", number);
      // SetInfo may have advanced a counter, so the values go back before the next entry takes the
      // fast path.
      n00 = counters[0][0], n01 = counters[0][1], n02 = counters[0][2];
      n10 = counters[1][0], n11 = counters[1][1], n12 = counters[1][2];
    }
  }
  return 1;
}

// Returns the chunk's length in bytes, or -1 on failure. With a null buffer it only reports the
// length, so a caller can ask first and then allocate. Reading text or GPS data also fills that
// frame's entry in the block.
int KX_AviFile::ReadData(int kind, int frame, int size, void* buffer, int block) {
  if (!IsOpen()) {
    kx::Trace("$$$ [ 235-KX_AviFile ] ReadData - UnOpen !\n");
    return -1;
  }
  if (!ValidBlock(block) || kind < 0 || kind > 2 || !blocks[block].HasStream(kind)) {
    kx::Trace("$$$ [ 235-KX_AviFile ] ReadData - Index ! ( Stream : %d )\n", block);
    return -1;
  }
  KX_StreamData& b = blocks[block];
  if (frame < b.windowFirst || frame >= b.windowLast) {
    // A block may count one frame more than its video has. With 100 video frames and 101 frames,
    // frame 100 gives 0 bytes for video and -1 for other kinds, without a trace.
    if (frame == b.videoFrames && int64_t(b.frames) == int64_t(b.videoFrames) + 1)
      return kind == kStreamVideo ? 0 : -1;
    kx::Trace("$$$ [ 235-KX_AviFile ] ReadData - Privilege ! ( Frame : %d, Range : %d ~ %d )\n", frame,
              b.windowFirst, b.windowLast);
    return -1;
  }
  int32_t length = 0, offset = 0;
  if (!b.GetInfo(kind, frame, &length, &offset)) return -1;
  if (length < 0) {
    kx::Trace("$$$ [ 235-KX_AviFile ] ReadData - NoData !\n");
    return -1;
  }
  if (!buffer) return length;
  if (size < length) return -1;

  // Seek and read must stay together because the file position is shared; the lock also covers the
  // text and GPS entries below.
  KX_CriticalSectionLock hold(*this);
  if (length > 0) {
    // Computed in 64 bits, so that a large offset plus the base cannot overflow.
    const int64_t target = int64_t(offset) + kChunkDataBase;
    if (target < 0) return -1;
    const uint64_t now = GetPosition();
    // Forward moves are relative to the current position, backward moves count from the start of
    // the file.
    const uint64_t landed =
        now <= uint64_t(target) ? Seek(target - int64_t(now), kFromCurrent) : Seek(target, kFromBegin);
    if (landed != uint64_t(target) || !ReadHere(buffer, static_cast<uint32_t>(length))) return -1;
  }
  if (kind == kStreamText) {
    KX_SystemTime* slot = b.TextTime(frame);
    // The time is parsed only until it is known; a text that does not parse leaves the entry
    // empty, and the next read tries again.
    if (slot && slot->IsEmpty() && length > 0) {
      KX_SystemTime t;
      if (b.ParserTime(frame == 0, start.hour, ChunkText(buffer, length).c_str(), &t)) *slot = t;
    }
  } else if (kind == kStreamGps) {
    if (std::string* slot = b.GpsText(frame)) {
      std::string text = ChunkText(buffer, length);
      // A new text replaces the old one on each read, but an empty chunk only marks an entry that
      // has none yet, so a known position text is not lost.
      if (!text.empty())
        *slot = text;
      else if (slot->empty())
        *slot = "NULL";
    }
  }
  return length;
}

// Calls visit for each chunk behind the index, with the file positioned at the chunk's data. The
// visitor returns true to stop and must set consumed to the number of data bytes it has read,
// because the step to the next chunk is worked out from it.
template <typename Visit>
void KX_AviFile::WalkTags(const char* op, bool reportMissing, Visit visit) {
  if (!IsOpen()) {
    kx::Trace("$$$ [ 235-KX_AviFile ] %s - UnOpen !\n", op);
    return;
  }
  const int64_t at = TagsAt();
  if (int64_t(Seek(at, kFromBegin)) != at) {
    kx::Trace("$$$ [ 235-KX_AviFile ] %s - Seek !\n", op);
    return;
  }
  const uint64_t length = GetLength();
  if (uint64_t(at) >= length) {
    if (reportMissing) kx::Trace("$$$ [ 235-KX_AviFile ] %s - TimeTag ! ( Existn't )\n", op);
    return;
  }
  uint64_t chunkAt = uint64_t(at);
  while (chunkAt < length) {
    uint8_t head[8];
    if (!ReadHere(head, sizeof head)) {
      kx::Trace("$$$ [ 235-KX_AviFile ] %s - Read !\n", op);
      return;
    }
    const uint32_t id = Le32(head), size = Le32(head + 4);
    uint32_t consumed = 0;
    if (visit(id, size, &consumed)) return;
    // Chunks follow each other without padding: one at 1000 with 24 data bytes is followed by one
    // at 1032.
    const uint64_t next = chunkAt + 8 + size;
    if (next >= length) return;  // the last chunk
    const int64_t skip = int64_t(size) - consumed;
    const uint64_t now = skip == 0 ? GetPosition() : Seek(skip, kFromCurrent);
    // A seek that failed, or a visitor that read more than it reported, would put the next head at
    // the wrong place, so the walk ends.
    if (now != next) return;
    chunkAt = next;
  }
}

// Collects the first usable tag of each of the three kinds and prefers the time line, then the
// zone tag, then the plain time tag. Unlike the other tag readers it also sets the object's time
// span from the result. Returns null when none can be used.
std::unique_ptr<TimeTagRecord> KX_AviFile::GetTimeFromTimeTag() {
  std::vector<uint8_t> line, zone, time;
  const uint64_t length = IsOpen() ? GetLength() : 0;
  WalkTags("GetTimeFromTimeTag", true, [&](uint32_t id, uint32_t size, uint32_t* consumed) {
    // Sizes are checked against the file before anything is allocated.
    const uint64_t left = length - GetPosition();
    auto take = [&](std::vector<uint8_t>* into, uint32_t want) {
      if (want > left) return;  // a short read drops it
      try {
        // Both this and the read may fail; the vector then ends up empty, which the code below
        // takes as a tag not found.
        into->resize(want);
      } catch (const std::bad_alloc&) {
        kx::Trace("$$$ [ 235-KX_AviFile ] GetTimeFromTimeTag - Alloc !\n");
        return;
      }
      if (ReadHere(into->data(), want))
        *consumed = want;
      else
        into->clear();
    };
    if (id == kTimeLineId) {
      if (size < kx::kTimeLineTagSize)
        kx::Trace("$$$ [ 235-KX_AviFile ] GetTimeFromTimeTag - Size !\n");
      else if (line.empty())
        take(&line, size);
    } else if (id == kZoneId) {
      // A longer tag is accepted, but only its known part is read; WalkTags skips the rest.
      if (size < kx::kZoneTagSize)
        kx::Trace("$$$ [ 235-KX_AviFile ] GetTimeFromTimeTag - Size !\n");
      else if (zone.empty())
        take(&zone, kx::kZoneTagSize);
    } else if (id == kTimeId) {
      if (size < kx::kTimeTagSize)
        kx::Trace("$$$ [ 235-KX_AviFile ] GetTimeFromTimeTag - Size !\n");
      else if (time.empty())
        take(&time, kx::kTimeTagSize);
    }
    // The walk goes on to the end, since a preferred tag may stand behind a lesser one.
    return false;
  });

  std::unique_ptr<TimeTagRecord> record;
  if (!line.empty()) {
    // A time line tag already is a record and is taken over as it is; the other two kinds have to
    // be converted.
    record.reset(new TimeTagRecord(std::move(line)));
  } else {
    TimeTagRecord built;
    // The time tag gets its turn also when a zone tag exists but cannot be converted.
    if ((!zone.empty() && kx::BuildRecordFromZoneTag(zone.data(), built.data())) ||
        (!time.empty() && kx::BuildRecordFromTimeTag(time.data(), built.data())))
      record.reset(new TimeTagRecord(built));
  }
  if (record) SetSpanFromRecord(*record);
  return record;
}

// Converts the first plain time tag of exactly the known size into the caller's record and returns
// 1. A null record, a failed read or no such tag gives 0.
int KX_AviFile::GetTimeFromTimeTag(uint8_t* record) {
  int result = 0;
  WalkTags("GetTimeFromTimeTag", false, [&](uint32_t id, uint32_t size, uint32_t* consumed) {
    if (id != kTimeId || size != kx::kTimeTagSize) return false;
    uint8_t tag[kx::kTimeTagSize];
    if (!ReadHere(tag, sizeof tag)) return true;
    *consumed = sizeof tag;
    result = record && kx::BuildRecordFromTimeTag(tag, record) ? 1 : 0;
    return true;
  });
  return result;
}

// Works like the overload above, but for the zone tag.
int KX_AviFile::GetTimeFromTimeZoneTag(uint8_t* record) {
  int result = 0;
  WalkTags("GetTimeFromTimeZoneTag", false, [&](uint32_t id, uint32_t size, uint32_t* consumed) {
    if (id != kZoneId || size != kx::kZoneTagSize) return false;
    uint8_t tag[kx::kZoneTagSize];
    if (!ReadHere(tag, sizeof tag)) return true;
    *consumed = sizeof tag;
    result = record && kx::BuildRecordFromZoneTag(tag, record) ? 1 : 0;
    return true;
  });
  return result;
}

// Returns the first time line tag large enough to be one, or null. The search ends at that tag
// even if it is cut off or cannot be read, and no later one is tried.
std::unique_ptr<TimeTagRecord> KX_AviFile::GetTimeFromTimeLineTag() {
  std::unique_ptr<TimeTagRecord> result;
  const uint64_t length = IsOpen() ? GetLength() : 0;
  WalkTags("GetTimeFromTimeLineTag", false, [&](uint32_t id, uint32_t size, uint32_t* consumed) {
    if (id != kTimeLineId || size < kx::kTimeLineTagSize) return false;
    if (size > length - GetPosition()) return true;  // cut off
    std::vector<uint8_t> bytes;
    try {
      bytes.resize(size);
    } catch (const std::bad_alloc&) {
      return true;
    }
    if (ReadHere(bytes.data(), size)) {
      *consumed = size;
      result.reset(new TimeTagRecord(std::move(bytes)));
    }
    return true;
  });
  return result;
}
