/*
 * Reads AVI files from tables built once at open, and writes them as chunks behind an area
 * reserved for the header. For reading, Parser walks the RIFF chunks, takes the stream headers and
 * fills a sample list per stream from the index or, failing that, from the frame list; stream
 * calls then look up a sample and read its bytes through the shared descriptor. For writing,
 * stream handles pass samples to one Writer, which appends chunks and collects index entries in
 * memory. Handles share these parts by shared pointer, so a stream stays usable after its file is
 * released.
 */
#include "platform/avi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/path.h"

namespace kxp {
namespace {

constexpr uint32_t kRiff = AviFourCC('R', 'I', 'F', 'F');
constexpr uint32_t kList = AviFourCC('L', 'I', 'S', 'T');
constexpr uint32_t kAvi = AviFourCC('A', 'V', 'I', ' ');
constexpr uint32_t kHdrl = AviFourCC('h', 'd', 'r', 'l');
constexpr uint32_t kStrl = AviFourCC('s', 't', 'r', 'l');
constexpr uint32_t kStrh = AviFourCC('s', 't', 'r', 'h');
constexpr uint32_t kStrf = AviFourCC('s', 't', 'r', 'f');
constexpr uint32_t kMovi = AviFourCC('m', 'o', 'v', 'i');
constexpr uint32_t kRec = AviFourCC('r', 'e', 'c', ' ');
constexpr uint32_t kIdx1 = AviFourCC('i', 'd', 'x', '1');
constexpr uint32_t kJunk = AviFourCC('J', 'U', 'N', 'K');
constexpr uint32_t kIndexKey = 0x10;
constexpr uint32_t kIndexList = 0x01;
// Bounds the memory one format block can claim, both when parsing a file and in
// AviStreamSetFormat.
constexpr uint32_t kMaxFormat = 1 << 20;
constexpr int kMaxStreams = 100;  // two decimal digits in chunk ids

// Owns the descriptor and closes it once, so it is passed by reference or shared pointer; a copy
// would close it a second time.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  // Exactly size bytes at the offset, or false.
  bool ReadAt(int64_t at, void* buffer, size_t size) const {
    size_t done = 0;
    while (done < size) {
      // pread leaves the descriptor's own position alone, so handles that share it do not disturb
      // each other. It may return fewer bytes than asked, hence the loop; 0 means the file ended
      // early and counts as failure.
      ssize_t n = pread(fd, static_cast<uint8_t*>(buffer) + done, size - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
};

uint32_t Le32(const uint8_t* p) {
  // The casts come before the shifts so that a top byte of 0x80 or more is not shifted into a sign
  // bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// The narrowing to int16_t restores the sign: bytes FF FF give -1, and Put16 turns -1 into the
// same bytes again.
int32_t Le16s(const uint8_t* p) { return static_cast<int16_t>(uint16_t(p[0] | p[1] << 8)); }

// One chunk counts as one sample, whatever its length; pos already lies past the 8-byte chunk
// header.
struct Sample {
  int64_t pos;  // of the data
  uint32_t length;
  bool key;
};

struct StreamData {
  AviStreamInfo info;
  std::vector<uint8_t> format;
  std::vector<Sample> samples;
};

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The stream number of a chunk id ("00dc" ...), or -1.
int StreamOf(uint32_t id) {
  // The first character sits in the low byte. Both digits are hexadecimal, as the writer makes
  // them: "1a" gives 26.
  int hi = HexDigit(uint8_t(id)), lo = HexDigit(uint8_t(id >> 8));
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Matches ids such as "00pc". These chunks change colours and are no frames, so counting them
// would shift the sample numbers.
bool IsPaletteChange(uint32_t id) { return uint8_t(id >> 16) == 'p' && uint8_t(id >> 24) == 'c'; }

class Parser {
 public:
  Parser(const Fd& fd, int64_t fileSize) : fd_(fd), fileSize_(fileSize) {}

  // Notes where the frame list and the index lie on one pass over the top level, and reads samples
  // after it, because the index usually follows the frame list. The first header list, frame list
  // and index win; later ones are skipped.
  AviResult Run(std::vector<std::shared_ptr<StreamData>>* streams) {
    uint8_t head[12];
    if (fileSize_ < 12 || !fd_.ReadAt(0, head, 12)) return kAviErrBadFormat;
    if (Le32(head) != kRiff || Le32(head + 8) != kAvi) return kAviErrBadFormat;
    // The size field may claim more than the file holds, so the walk ends at whichever comes
    // first. The sums are 64-bit, so a size near 4 GB cannot wrap.
    const int64_t riffEnd = std::min<int64_t>(8 + int64_t(Le32(head + 4)), fileSize_);
    int64_t at = 12;
    bool haveHeader = false;
    while (at + 8 <= riffEnd) {
      uint8_t ch[12];
      if (!fd_.ReadAt(at, ch, 8)) break;
      const uint32_t id = Le32(ch), size = Le32(ch + 4);
      const int64_t dataEnd = std::min<int64_t>(at + 8 + int64_t(size), fileSize_);
      if (id == kList && at + 12 <= fileSize_ && fd_.ReadAt(at + 8, ch + 8, 4)) {
        const uint32_t type = Le32(ch + 8);
        if (type == kHdrl && !haveHeader) {
          AviResult r = Header(at + 12, dataEnd);
          if (r != kAviOk) return r;
          haveHeader = true;
        } else if (type == kMovi && moviPos_ < 0) {
          // This is the place of the "movi" identifier itself, from which index offsets count; the
          // chunks begin 4 bytes later, where Scan starts.
          moviPos_ = at + 8;
          moviEnd_ = dataEnd;
        }
      } else if (id == kIdx1 && indexPos_ < 0) {
        indexPos_ = at + 8;
        indexEnd_ = dataEnd;
      }
      // Chunk data is padded to an even length that the size field leaves out: size 5 moves on by
      // 8 + 6 = 14.
      at += 8 + ((int64_t(size) + 1) & ~int64_t(1));
    }
    if (!haveHeader || streams_.empty() || moviPos_ < 0) return kAviErrBadFormat;
    // The index is preferred since it knows the key frames. Without one, or when Index reports
    // failure, the frame list is walked instead.
    if (!(indexPos_ >= 0 && Index()) && !Scan(moviPos_ + 4, moviEnd_)) return kAviErrBadFormat;
    Finish();
    *streams = streams_;
    return kAviOk;
  }

 private:
  // Collects the stream lists in file order. That order is the stream number which chunk ids refer
  // to, so one bad stream fails the file instead of being left out and shifting the rest.
  AviResult Header(int64_t at, int64_t end) {
    while (at + 8 <= end) {
      uint8_t ch[12];
      if (!fd_.ReadAt(at, ch, 8)) break;
      const uint32_t id = Le32(ch), size = Le32(ch + 4);
      const int64_t dataEnd = std::min<int64_t>(at + 8 + int64_t(size), end);
      if (id == kList && at + 12 <= end && fd_.ReadAt(at + 8, ch + 8, 4) && Le32(ch + 8) == kStrl) {
        if (int(streams_.size()) >= kMaxStreams) return kAviErrBadFormat;
        auto s = std::make_shared<StreamData>();
        if (!StreamList(at + 12, dataEnd, s.get())) return kAviErrBadFormat;
        streams_.push_back(s);
      }
      at += 8 + ((int64_t(size) + 1) & ~int64_t(1));
    }
    return kAviOk;
  }

  // Needs a stream header to succeed; a format block is optional and stays empty when absent.
  bool StreamList(int64_t at, int64_t end, StreamData* s) {
    bool haveHeader = false;
    while (at + 8 <= end) {
      uint8_t ch[8];
      if (!fd_.ReadAt(at, ch, 8)) return false;
      const uint32_t id = Le32(ch), size = Le32(ch + 4);
      // Cuts the size to what is left of the list, so a chunk running over its end is read only up
      // to there.
      const int64_t avail = std::max<int64_t>(0, std::min<int64_t>(size, end - at - 8));
      if (id == kStrh) {
        uint8_t h[56] = {};
        // 48 bytes reach through the sample size; the rectangle after them is optional and is
        // taken only when all 56 are there. The bytes at 12 to 19, priority, language and initial
        // frames, are not kept.
        if (avail < 48 || !fd_.ReadAt(at + 8, h, static_cast<size_t>(std::min<int64_t>(avail, 56)))) return false;
        AviStreamInfo& i = s->info;
        i.type = Le32(h);
        i.handler = Le32(h + 4);
        i.flags = Le32(h + 8);
        i.scale = Le32(h + 20);
        i.rate = Le32(h + 24);
        i.start = Le32(h + 28);
        i.length = Le32(h + 32);
        i.suggestedBufferSize = Le32(h + 36);
        i.quality = Le32(h + 40);
        i.sampleSize = Le32(h + 44);
        if (avail >= 56) {
          i.left = Le16s(h + 48);
          i.top = Le16s(h + 50);
          i.right = Le16s(h + 52);
          i.bottom = Le16s(h + 54);
        }
        haveHeader = true;
      } else if (id == kStrf && s->format.empty()) {
        if (avail > kMaxFormat) return false;
        s->format.resize(static_cast<size_t>(avail));
        if (avail && !fd_.ReadAt(at + 8, s->format.data(), s->format.size())) return false;
      }
      at += 8 + ((int64_t(size) + 1) & ~int64_t(1));
    }
    return haveHeader;
  }

  bool Index() {
    // An entry has 16 bytes: id, flags, offset and size. A broken last entry is dropped by the
    // division.
    const int64_t count = (indexEnd_ - indexPos_) / 16;
    if (count <= 0) return false;
    // Offsets count from the "movi" identifier unless they are file offsets.
    uint8_t first[16];
    if (!fd_.ReadAt(indexPos_, first, 16)) return false;
    // The first entry decides for all. With "movi" at 2044, an offset of 4 is below it and gives
    // base 2044; an offset of 2048 is taken from the file's start with base 0. Both put the chunk
    // at 2048 and its data at 2056.
    const int64_t base = int64_t(Le32(first + 8)) < moviPos_ ? moviPos_ : 0;
    std::vector<uint8_t> buf;
    // Entries are read 4096 at a time, 64 KB, so a long index costs no read per entry.
    const int64_t batch = 4096;
    for (int64_t done = 0; done < count; done += batch) {
      const int64_t n = std::min(batch, count - done);
      buf.resize(static_cast<size_t>(n * 16));
      if (!fd_.ReadAt(indexPos_ + done * 16, buf.data(), buf.size())) return false;
      for (int64_t e = 0; e < n; ++e) {
        const uint8_t* p = buf.data() + e * 16;
        const uint32_t id = Le32(p), flags = Le32(p + 4);
        // List entries stand for a whole record and not for a sample.
        if (flags & kIndexList || IsPaletteChange(id)) continue;
        const int number = StreamOf(id);
        if (number < 0 || number >= int(streams_.size())) continue;
        auto& samples = streams_[number]->samples;
        // The first sample of a stream is a key frame even when its flag is missing, so a backward
        // search for a key frame finds one.
        samples.push_back(Sample{base + int64_t(Le32(p + 8)) + 8, Le32(p + 12),
                                 (flags & kIndexKey) != 0 || samples.empty()});
      }
    }
    return true;
  }

  // No index: the chunks of the frame list in file order; only the first
  // sample of each stream counts as a key frame. A chunk that is neither a
  // stream's nor a list or filler means the list cannot be walked.
  bool Scan(int64_t at, int64_t end) {
    while (at + 8 <= end) {
      uint8_t ch[12];
      // A read failure ends the walk but keeps the samples found so far, and so does a chunk that
      // is cut off.
      if (!fd_.ReadAt(at, ch, 8)) return true;
      const uint32_t id = Le32(ch), size = Le32(ch + 4);
      if (id == kList) {
        if (at + 12 <= end && fd_.ReadAt(at + 8, ch + 8, 4) && Le32(ch + 8) == kRec) {
          // Stepping over just the 12-byte list header makes the record's chunks the next ones in
          // this same loop. Other lists are skipped as a whole below.
          at += 12;  // records hold chunks; walk into them
          continue;
        }
      } else if (id != kJunk && !IsPaletteChange(id)) {
        const int number = StreamOf(id);
        if (number < 0 || number >= int(streams_.size())) return false;
        auto& samples = streams_[number]->samples;
        samples.push_back(Sample{at + 8, size, samples.empty()});
      }
      if (at + 8 + int64_t(size) > end) return true;  // cut off: nothing follows
      at += 8 + ((int64_t(size) + 1) & ~int64_t(1));
    }
    return true;
  }

  // The library reports the longer of the header's length and the samples
  // found, and the largest sample as the suggested buffer.
  void Finish() {
    for (auto& s : streams_) {
      uint32_t largest = 0;
      for (const Sample& x : s->samples) largest = std::max(largest, x.length);
      if (!s->samples.empty()) s->info.suggestedBufferSize = largest;
      // The header may promise more samples than were found, so info.length can exceed
      // samples.size(); code that indexes samples must check both.
      s->info.length = std::max<uint32_t>(s->info.length, static_cast<uint32_t>(s->samples.size()));
    }
  }

  const Fd& fd_;
  int64_t fileSize_;
  std::vector<std::shared_ptr<StreamData>> streams_;
  // Positions of -1 mean not found yet.
  int64_t moviPos_ = -1, moviEnd_ = -1, indexPos_ = -1, indexEnd_ = -1;
};


// ---- Writer ------------------------------------------------------------------

constexpr int64_t kWriteListAt = 2036;  // "LIST" of the frame list
// "LIST" at 2036 and its size at 2040 put "movi" here, and the first chunk directly after it at
// 2048. The three constants must move together.
constexpr int64_t kWriteMovi = 2044;    // index offsets count from here
constexpr int64_t kWriteFirstChunk = 2048;
constexpr int64_t kWriteLimit = 0x7FFFFFFF;  // offsets stay positive 32-bit values
constexpr uint32_t kAuds = AviFourCC('a', 'u', 'd', 's');
constexpr uint32_t kVids = AviFourCC('v', 'i', 'd', 's');

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>* out, int32_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(uint32_t(v) >> 8));
}
// Overwrites four bytes that must already be there; used for sizes known only later.
void Set32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = uint8_t(v >> (8 * i));
}

char HexChar(int v) { return "0123456789abcdef"[v & 15]; }

// count and largest follow the samples written and replace the caller's length and buffer size in
// the header.
struct WriteStream {
  AviStreamInfo info;
  std::vector<uint8_t> format;
  uint32_t count = 0;
  uint32_t largest = 0;
};

struct IndexEntry {
  uint32_t id, flags, offset, size;
};

// Chunks go to the file as they come; the header area and the index are
// written when the last handle goes.
class Writer {
 public:
  ~Writer() { Finish(); }

  bool Open(const std::string& path) {
    FaultSuppress quiet;
    FileError err;
    if (!file_.Open(path, kModeCreate | kModeWrite | kShareDenyNone, &err)) return false;
    uint64_t at = 0;
    // Leaves the first 2048 bytes for Finish, which knows the counts and sizes.
    return file_.Seek(kWriteFirstChunk, 0, &at, &err);
  }

  // The stream number is its place in streams_, so streams are not removed once a handle has the
  // number.
  AviResult AddStream(const AviStreamInfo& info, int* number) {
    if (streams_.size() >= 100) return kAviErrBadParam;
    auto s = std::make_unique<WriteStream>();
    s->info = info;
    s->info.length = 0;
    s->info.suggestedBufferSize = 0;
    streams_.push_back(std::move(s));
    // Adds the stream on trial and measures the header, which must leave 8 bytes for the filler
    // chunk before 2036. The fixed part takes 88 bytes and a stream without format 84, so 23
    // streams take 2020 and fit into 2028, while a 24th is refused.
    if (HeaderBytes().size() > size_t(kWriteListAt - 8)) {
      streams_.pop_back();
      return kAviErrBadFormat;
    }
    *number = int(streams_.size()) - 1;
    return kAviOk;
  }

  AviResult SetFormat(int number, const void* format, int32_t size) {
    WriteStream& s = *streams_[size_t(number)];
    // The format can be set once and only before the stream's first sample. One that does not fit
    // is cleared again, so a smaller one may follow.
    if (s.count || !s.format.empty()) return kAviErrBadParam;
    s.format.assign(static_cast<const uint8_t*>(format), static_cast<const uint8_t*>(format) + size);
    if (HeaderBytes().size() > size_t(kWriteListAt - 8)) {
      s.format.clear();
      return kAviErrBadFormat;
    }
    return kAviOk;
  }

  AviResult Write(int number, int32_t start, const void* buffer, int32_t size, unsigned flags) {
    WriteStream& s = *streams_[size_t(number)];
    if (failed_) return kAviErrOther;
    // Samples must come in order without gaps: with start 0 and three written, only 3 is accepted.
    if (int64_t(start) != int64_t(s.info.start) + s.count) return kAviErrBadParam;
    const int64_t padded = 8 + ((int64_t(size) + 1) & ~int64_t(1));
    // Counts the chunk, the index with one more entry and the index's 8-byte header, so that there
    // is still room for the index when the file is finished.
    if (pos_ + padded + 16 * int64_t(index_.size() + 1) + 8 > kWriteLimit) return kAviErrOther;
    const bool key = (flags & kAviSampleKey) != 0;
    // Audio chunks end in "wb", others in "db" for a key frame and "dc" otherwise; a key frame of
    // stream 0 becomes "00db".
    const char type[2] = {s.info.type == kAuds ? 'w' : 'd', s.info.type == kAuds ? 'b' : key ? 'b' : 'c'};
    const uint32_t id = AviFourCC(HexChar(number >> 4), HexChar(number), type[0], type[1]);
    std::vector<uint8_t>& chunk = scratch_;
    chunk.clear();
    Put32(&chunk, id);
    Put32(&chunk, uint32_t(size));
    if (size) chunk.insert(chunk.end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
    if (size & 1) chunk.push_back(0);
    FaultSuppress quiet;
    FileError err;
    // Header, data and padding go out in one write, and the entry, position and counts change only
    // after it succeeds.
    if (!file_.Write(chunk.data(), uint32_t(chunk.size()), &err)) {
      failed_ = true;  // the rest of the file would not hold together
      return kAviErrOther;
    }
    // The offset counts from "movi", so the first chunk gets 2048 - 2044 = 4, which Index
    // recognises as relative.
    index_.push_back(IndexEntry{id, key ? kIndexKey : 0u, uint32_t(pos_ - kWriteMovi), uint32_t(size)});
    pos_ += padded;
    ++s.count;
    s.largest = std::max(s.largest, uint32_t(size));
    return kAviOk;
  }

 private:
  // The file still stands at the end of the last chunk, so the index goes there first. The header
  // follows only if that worked; after a failed sample write neither is written, and the file is
  // just closed.
  void Finish() {
    FaultSuppress quiet;
    if (!file_.IsOpen()) return;
    FileError err;
    std::vector<uint8_t> tail;
    Put32(&tail, kIdx1);
    Put32(&tail, uint32_t(16 * index_.size()));
    for (const IndexEntry& e : index_) {
      Put32(&tail, e.id);
      Put32(&tail, e.flags);
      Put32(&tail, e.offset);
      Put32(&tail, e.size);
    }
    std::vector<uint8_t> head = HeaderBytes();
    const size_t junkAt = head.size();
    Put32(&head, kJunk);
    // The filler covers the rest up to 2036. One stream with a 40-byte format ends at 212, so the
    // filler holds 2036 - 212 - 8 = 1816 bytes.
    Put32(&head, uint32_t(kWriteListAt - int64_t(junkAt) - 8));
    head.resize(size_t(kWriteListAt), 0);
    Put32(&head, kList);
    // The size counts the identifier too: without samples it is 4.
    Put32(&head, uint32_t(pos_ - kWriteMovi));
    Put32(&head, kMovi);
    // The RIFF size leaves out its own 8-byte header; the index is part of it.
    Set32(&head, 4, uint32_t(pos_ + int64_t(tail.size()) - 8));
    uint64_t at = 0;
    if (!failed_ && file_.Write(tail.data(), uint32_t(tail.size()), &err) && file_.Seek(0, 0, &at, &err))
      file_.Write(head.data(), uint32_t(head.size()), &err);
    file_.Close(&err);
  }

  // RIFF, "hdrl" with the main header and the stream lists (RIFF size
  // filled at the end).
  std::vector<uint8_t> HeaderBytes() const {
    const WriteStream* video = nullptr;
    uint32_t largest = 0;
    for (const auto& s : streams_) {
      if (!video && s->info.type == kVids) video = s.get();
      largest = std::max(largest, s->largest);
    }
    std::vector<uint8_t> h;
    Put32(&h, kRiff);
    Put32(&h, 0);
    Put32(&h, kAvi);
    Put32(&h, kList);
    const size_t hdrlSizeAt = h.size();
    Put32(&h, 0);
    Put32(&h, kHdrl);
    Put32(&h, AviFourCC('a', 'v', 'i', 'h'));
    Put32(&h, 56);
    const AviStreamInfo* vi = video ? &video->info : nullptr;
    // Microseconds per frame from the first video stream: scale 1 and rate 25 give 40000. The
    // product is 64-bit because scale times a million overflows 32 bits, and a zero rate gives 0.
    Put32(&h, vi && vi->rate ? uint32_t(uint64_t(vi->scale) * 1000000u / vi->rate) : 0);
    Put32(&h, 0);           // maximum bytes per second
    Put32(&h, 0);           // padding granularity
    Put32(&h, 0x10);        // has an index
    Put32(&h, video ? video->count : 0);
    Put32(&h, 0);
    Put32(&h, uint32_t(streams_.size()));
    Put32(&h, largest);
    Put32(&h, vi ? uint32_t(vi->right - vi->left) : 0);
    Put32(&h, vi ? uint32_t(vi->bottom - vi->top) : 0);
    for (int i = 0; i < 4; ++i) Put32(&h, 0);
    for (const auto& s : streams_) {
      const size_t formatBytes = (s->format.size() + 1) & ~size_t(1);
      Put32(&h, kList);
      // List type 4, header chunk 8 + 56 = 64, format chunk header 8, then the padded format. The
      // format chunk's own size below stays unpadded.
      Put32(&h, uint32_t(4 + 64 + 8 + formatBytes));
      Put32(&h, kStrl);
      Put32(&h, kStrh);
      Put32(&h, 56);
      const AviStreamInfo& i = s->info;
      Put32(&h, i.type);
      Put32(&h, i.handler);
      Put32(&h, i.flags);
      Put32(&h, 0);  // priority, language
      Put32(&h, 0);  // initial frames
      Put32(&h, i.scale);
      Put32(&h, i.rate);
      Put32(&h, i.start);
      Put32(&h, s->count);
      Put32(&h, s->largest);
      Put32(&h, i.quality);
      Put32(&h, i.sampleSize);
      Put16(&h, i.left);
      Put16(&h, i.top);
      Put16(&h, i.right);
      Put16(&h, i.bottom);
      Put32(&h, kStrf);
      Put32(&h, uint32_t(s->format.size()));
      h.insert(h.end(), s->format.begin(), s->format.end());
      h.resize(h.size() + formatBytes - s->format.size(), 0);
    }
    // The list size starts after its own field, hence the 4.
    Set32(&h, hdrlSizeAt, uint32_t(h.size() - hdrlSizeAt - 4));
    return h;
  }

  File file_;
  std::vector<uint8_t> scratch_;  // one chunk on its way to the file
  bool failed_ = false;
  int64_t pos_ = kWriteFirstChunk;
  std::vector<std::unique_ptr<WriteStream>> streams_;
  std::vector<IndexEntry> index_;
};

}  // namespace

// A file is either read (fd, streams) or written (writer).
struct AviFileObject {
  std::shared_ptr<Fd> fd;
  std::vector<std::shared_ptr<StreamData>> streams;
  std::shared_ptr<Writer> writer;
};

// Holds fd and data when reading, writer and number when writing; the calls below tell the two
// apart by which pointer is set.
struct AviStreamObject {
  std::shared_ptr<Fd> fd;
  std::shared_ptr<StreamData> data;
  std::shared_ptr<Writer> writer;
  int number = -1;
};

AviResult AviFileOpenRead(const std::string& path, AviFileHandle* file) {
  if (!file) return kAviErrBadParam;
  *file = nullptr;
  std::string native;
  if (!ToNativePath(path, &native)) return kAviErrFileOpen;
  auto fd = std::make_shared<Fd>();
  fd->fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd->fd < 0) return kAviErrFileOpen;
  struct stat st;
  // The parser relies on a fixed size and reads at offsets, so anything but a regular file is
  // refused. The early returns close the descriptor through Fd.
  if (fstat(fd->fd, &st) != 0 || !S_ISREG(st.st_mode)) return kAviErrFileOpen;
  std::vector<std::shared_ptr<StreamData>> streams;
  AviResult r;
  // Table sizes come from the file's contents, so running out of memory while parsing is answered
  // as an error code and does not leave this function as an exception.
  try {
    r = Parser(*fd, st.st_size).Run(&streams);
  } catch (const std::bad_alloc&) {
    r = kAviErrOther;
  }
  if (r != kAviOk) return r;
  *file = new AviFileObject{fd, std::move(streams), nullptr};
  return kAviOk;
}

void AviFileRelease(AviFileHandle file) { delete file; }

AviResult AviFileGetStream(AviFileHandle file, int number, AviStreamHandle* stream) {
  if (!stream) return kAviErrBadParam;
  *stream = nullptr;
  if (!file || number < 0 || file->writer) return kAviErrBadParam;
  // A number past the last stream has its own error, so a caller can count up until it comes.
  if (number >= int(file->streams.size())) return kAviErrNoData;
  *stream = new AviStreamObject{file->fd, file->streams[number], nullptr};
  return kAviOk;
}

void AviStreamRelease(AviStreamHandle stream) { delete stream; }

AviResult AviStreamGetInfo(AviStreamHandle stream, AviStreamInfo* info) {
  if (!stream || !info || !stream->data) return kAviErrBadParam;
  *info = stream->data->info;
  return kAviOk;
}

// A stream being written has no data and answers -1, just as a null handle does.
int32_t AviStreamStart(AviStreamHandle stream) {
  return stream && stream->data ? static_cast<int32_t>(stream->data->info.start) : -1;
}

int32_t AviStreamLength(AviStreamHandle stream) {
  return stream && stream->data ? static_cast<int32_t>(stream->data->info.length) : -1;
}

// A null buffer asks for the full size. Otherwise as much as fits is copied and reported, and a
// short buffer is no error. The position plays no part, as a stream has one format.
AviResult AviStreamReadFormat(AviStreamHandle stream, int32_t position, void* buffer, int32_t* size) {
  if (!stream || !size || !stream->data) return kAviErrBadParam;
  const std::vector<uint8_t>& f = stream->data->format;
  if (!buffer) {
    *size = static_cast<int32_t>(f.size());
    return kAviOk;
  }
  if (*size < 0) return kAviErrBadParam;
  const size_t n = std::min(f.size(), static_cast<size_t>(*size));
  if (n) std::memcpy(buffer, f.data(), n);
  *size = static_cast<int32_t>(n);
  return kAviOk;
}

// Reads one sample per call, whatever count says. A null buffer asks for the length alone.
AviResult AviStreamRead(AviStreamHandle stream, int32_t start, int32_t count, void* buffer,
                        int32_t bufferSize, int32_t* bytes, int32_t* samples) {
  if (bytes) *bytes = 0;
  if (samples) *samples = 0;
  if (!stream || !stream->data) return kAviErrBadParam;
  const StreamData& d = *stream->data;
  // Positions count from the stream's start: with start 5, position 7 is the sample at index 2.
  const int64_t index = int64_t(start) - d.info.start;
  // At the end of the stream the library reads nothing and succeeds.
  if (index == int64_t(d.info.length)) return kAviOk;
  if (index < 0 || index >= int64_t(d.info.length) || index >= int64_t(d.samples.size()))
    return kAviErrNoData;
  const Sample& s = d.samples[static_cast<size_t>(index)];
  if (!buffer) {
    if (bytes) *bytes = static_cast<int32_t>(s.length);
    if (samples) *samples = 1;
    return kAviOk;
  }
  // A buffer that is too small gets no partial sample, and bytes stays 0.
  if (bufferSize < 0 || uint32_t(bufferSize) < s.length) return kAviErrBufferTooSmall;
  if (s.length && !stream->fd->ReadAt(s.pos, buffer, s.length)) return kAviErrFileRead;
  if (bytes) *bytes = static_cast<int32_t>(s.length);
  if (samples) *samples = 1;
  return kAviOk;
}

// The given position is itself a candidate in both directions. With key frames at 0 and 5, a
// search from 3 finds 5 with kAviFindNext and 0 without it; without kAviFindKey a valid position
// is its own answer.
int32_t AviStreamFindSample(AviStreamHandle stream, int32_t position, unsigned flags) {
  if (!stream || !stream->data) return -1;
  const StreamData& d = *stream->data;
  // The smaller of the two bounds keeps the search inside the samples that exist.
  const int64_t n = std::min<int64_t>(d.info.length, int64_t(d.samples.size()));
  const int64_t first = d.info.start;
  int64_t i = int64_t(position) - first;
  if (i < 0 || i >= n) return -1;
  const bool key = (flags & kAviFindKey) != 0;
  if (flags & kAviFindNext) {
    for (; i < n; ++i)
      if (!key || d.samples[static_cast<size_t>(i)].key) return static_cast<int32_t>(i + first);
    return -1;
  }
  for (; i >= 0; --i)
    if (!key || d.samples[static_cast<size_t>(i)].key) return static_cast<int32_t>(i + first);
  return -1;
}

AviResult AviFileOpenWrite(const std::string& path, AviFileHandle* file) {
  if (!file) return kAviErrBadParam;
  *file = nullptr;
  if (FaultHit(FaultOp::kOpen, nullptr)) return kAviErrFileOpen;
  auto writer = std::make_shared<Writer>();
  if (!writer->Open(path)) return kAviErrFileOpen;
  *file = new AviFileObject{nullptr, {}, std::move(writer)};
  return kAviOk;
}

AviResult AviFileCreateStream(AviFileHandle file, const AviStreamInfo& info, AviStreamHandle* stream) {
  if (!stream) return kAviErrBadParam;
  *stream = nullptr;
  if (!file || !file->writer) return kAviErrBadParam;
  int number = -1;
  AviResult r = file->writer->AddStream(info, &number);
  if (r != kAviOk) return r;
  *stream = new AviStreamObject{nullptr, nullptr, file->writer, number};
  // The handle shares the writer, so the file is finished only after this stream is released too.
  return kAviOk;
}

AviResult AviStreamSetFormat(AviStreamHandle stream, int32_t, const void* format, int32_t size) {
  // A size of at least 1 matters to the writer, which takes an empty format to mean that none was
  // set.
  if (!stream || !stream->writer || !format || size <= 0 || uint32_t(size) > kMaxFormat) return kAviErrBadParam;
  return stream->writer->SetFormat(stream->number, format, size);
}

AviResult AviStreamWrite(AviStreamHandle stream, int32_t start, const void* buffer, int32_t size,
                         unsigned flags) {
  // An empty sample is allowed and may come with a null buffer; it still takes a chunk and a
  // number.
  if (!stream || !stream->writer || size < 0 || (size > 0 && !buffer)) return kAviErrBadParam;
  if (FaultHit(FaultOp::kWrite, nullptr)) return kAviErrOther;
  return stream->writer->Write(stream->number, start, buffer, size, flags);
}

}  // namespace kxp
