/*
 * Holds what is known about a recorded AVI clip in two blocks, with one video, one text and one
 * GPS slot each, and answers key-frame, format and time queries from them. A derived reader
 * supplies the file access by overriding IsOpen, ReadData and the time-record hooks, whose base
 * forms report nothing. The order of calls matters: SetStreamIndex takes the stream headers and
 * sets the frame count, Open sizes the tables from it, and SetInfo fills the index that the later
 * queries read. Times come from a stored record, the text samples, or an estimate counted on from
 * an earlier known frame.
 */
#include "media/stream_data_man.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "base/trace.h"

namespace {

// Builds the value byte by byte, so p needs no alignment and the result does not depend on the
// host's byte order.
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Puts the first letter in the lowest byte, the same order Le32 gives for four characters read
// from the file, so the tags below compare directly with header fields.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t kVids = FourCC('v', 'i', 'd', 's');
constexpr uint32_t kTxts = FourCC('t', 'x', 't', 's');
constexpr uint32_t kAuds = FourCC('a', 'u', 'd', 's');
constexpr uint32_t kTxh = FourCC('T', 'X', 'H', '.');
// The same four characters in the opposite byte order; KX_StreamKindOf takes either form as a text
// stream.
constexpr uint32_t kTxhReversed = FourCC('.', 'H', 'X', 'T');
constexpr uint32_t kGps = FourCC('G', 'P', 'S', '.');

// atoi over [from, to): optional blanks and sign, then digits; held to int.
int Number(const char* from, const char* to) {
  const char* p = from;
  while (p < to && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < to && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t v = 0;
  while (p < to && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    // Clamping inside the loop keeps v small enough that the next multiplication by ten cannot
    // overflow 64 bits, however long the run of digits is.
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<int>(negative ? -v : v);
}

const char* End(const char* s) { return s + std::strlen(s); }

}  // namespace

// ---- plain records ----------------------------------------------------------

KX_BitmapInfo KX_BitmapInfo::FromBytes(const uint8_t* p) {
  KX_BitmapInfo b;
  b.size = Le32(p);
  b.width = static_cast<int32_t>(Le32(p + 4));
  b.height = static_cast<int32_t>(Le32(p + 8));
  b.planes = Le16(p + 12);
  b.bitCount = Le16(p + 14);
  b.compression = Le32(p + 16);
  b.imageSize = Le32(p + 20);
  b.xPelsPerMeter = static_cast<int32_t>(Le32(p + 24));
  b.yPelsPerMeter = static_cast<int32_t>(Le32(p + 28));
  b.colorsUsed = Le32(p + 32);
  b.colorsImportant = Le32(p + 36);
  return b;
}

KX_AviStreamHeader KX_AviStreamHeader::FromBytes(const uint8_t* bytes, size_t size) {
  uint8_t p[kBytes] = {};
  // A header shorter than kBytes is completed with zeros and a longer one is cut, so the fixed
  // offsets below stay inside p for whatever size is given.
  std::memcpy(p, bytes, size < kBytes ? size : kBytes);
  KX_AviStreamHeader h;
  h.type = Le32(p);
  h.handler = Le32(p + 4);
  h.flags = Le32(p + 8);
  h.priority = Le16(p + 12);
  h.language = Le16(p + 14);
  h.initialFrames = Le32(p + 16);
  h.scale = Le32(p + 20);
  h.rate = Le32(p + 24);
  h.start = Le32(p + 28);
  h.length = Le32(p + 32);
  h.suggestedBufferSize = Le32(p + 36);
  h.quality = Le32(p + 40);
  h.sampleSize = Le32(p + 44);
  h.frameLeft = static_cast<int16_t>(Le16(p + 48));
  h.frameTop = static_cast<int16_t>(Le16(p + 50));
  h.frameRight = static_cast<int16_t>(Le16(p + 52));
  h.frameBottom = static_cast<int16_t>(Le16(p + 54));
  return h;
}

// The handler is looked at only for text-type streams, since samples of time and of position share
// that type and differ only there. A text stream with another handler is ignored.
int KX_StreamKindOf(const KX_AviStreamHeader& h) {
  if (h.type == kVids) return kStreamVideo;
  if (h.type == kTxts && (h.handler == kTxh || h.handler == kTxhReversed)) return kStreamText;
  if (h.type == kTxts && h.handler == kGps) return kStreamGps;
  return kStreamIgnored;
}

// ---- one block --------------------------------------------------------------

bool KX_StreamData::Open(bool allocate) {
  // A header length above 2147483647 turns negative when SetStreamIndex casts it, so both ends are
  // tested before the value is used as a size.
  if (videoFrames < 0 || videoFrames > kMaxFrames) {
    kx::Trace("$$$ [ 235-KX_StreamData ] Open - TotalFrm ! ( Length : %d )\n", videoFrames);
    return false;
  }
  try {
    const size_t entries = static_cast<size_t>(videoFrames) + kIndexSpare;
    frameIndex.assign(entries, KX_FrameEntry{});
    if (allocate) {
      const size_t times = std::max<size_t>(entries, kMinTimeTable);
      textTimes.assign(times, KX_SystemTime());
      gpsTexts.assign(times, std::string());
    }
  } catch (const std::bad_alloc&) {
    // All three tables are emptied together, so a failure halfway does not leave an index without
    // its time slots. Later queries take an empty index as "no tables".
    frameIndex.clear();
    textTimes.clear();
    gpsTexts.clear();
    kx::Trace("$$$ [ 235-KX_StreamData ] Open - Exception ! ( Length : %d )\n", videoFrames);
    return false;
  }
  return true;
}

void KX_StreamData::Reset() {
  fps = 30;
  videoFrames = frames = windowFirst = windowLast = 0;
  baseDate.Clear();
  // Swapping with an empty vector gives the memory back, which clear() need not do; these tables
  // grow with the length of the clip.
  std::vector<KX_SystemTime>().swap(textTimes);
  std::vector<std::string>().swap(gpsTexts);
  std::vector<KX_FrameEntry>().swap(frameIndex);
  format = KX_BitmapInfo();
  keyFrames.clear();
  // -1 marks a free slot, because 0 is a valid stream number and SetStreamIndex treats any value
  // from 0 up as taken.
  streams[0] = streams[1] = streams[2] = -1;
}

// Returns the kind of the stream even when it was not stored: a second stream of a kind leaves the
// first in place, and a zero-length one leaves the slot free. To learn whether the block really
// has the stream, ask HasStream.
int KX_StreamData::SetStreamIndex(int number, const KX_AviStreamHeader& h) {
  const int kind = KX_StreamKindOf(h);
  if (kind == kStreamIgnored) {
    if (h.type != kAuds)
      kx::Trace("$$$ [ 235-KX_StreamData ] SetStreamIndex - UnKnow ! ( Type : %d )\n",
                static_cast<int>(h.type));
    return kStreamIgnored;
  }
  if (streams[kind] >= 0) return kind;  // the block has one already
  if (h.length == 0) {
    static const char* const kWhat[] = {"Video", "Text", "GPS"};
    kx::Trace("$$$ [ 235-KX_StreamData ] SetStreamIndex - Length ! ( %s )\n", kWhat[kind]);
    return kind;
  }
  if (kind == kStreamVideo) {
    // A header without a scale keeps the default rate class.
    if (h.scale != 0) {
      // The division drops the fraction and the result is then put into one of three classes:
      // 30000/1001 gives 29 and becomes 30, 24 becomes 25, and 50 becomes 60.
      const uint32_t rate = h.rate / h.scale;
      fps = rate > 30 ? 60 : rate < 26 ? 25 : 30;
    }
    videoFrames = frames = windowLast = static_cast<int32_t>(h.length);
  }
  streams[kind] = number;
  return kind;
}

// Stores one index entry as the next chunk of its stream. The caller keeps one running counter per
// kind, so the nth text entry lands in the same row as the nth video entry, and that row is what
// pairs a frame with its time. A result of 0 means the stream number is not one of this block's; 1
// means it is, even when the entry was dropped.
int KX_StreamData::SetInfo(int number, const uint8_t* entry, int counters[3]) {
  const int kind = KindOf(number);
  if (kind < 0) return 0;
  if (frameIndex.empty()) return 1;
  int& n = counters[kind];
  // The counter does not advance for a dropped entry, so once the limit is reached every further
  // entry of that kind is dropped too.
  if (n < 0 || n >= EntryLimit()) {
    if (kind == kStreamVideo)
      kx::Trace("$$$ [ 235-KX_StreamData ] SetInfo - Video ! ( Total : %d )\n", frames);
    else if (kind == kStreamText)
      kx::Trace("$$$ [ 235-KX_StreamData ] SetInfo - Text ! ( Total : %d )\n", frames);
    else
      kx::Trace("$$$ [ 235-KX_StreamData ] SetInfo - Text ! ( GPS : %d )\n", frames);
    return 1;
  }
  PutEntry(&frameIndex[static_cast<size_t>(n)], kind, entry);
  ++n;
  return 1;
}

bool KX_StreamData::GetInfo(int kind, int frame, int32_t* length, int32_t* offset) const {
  *length = 0;
  *offset = 0;
  if (frameIndex.empty() || !HasStream(kind)) return false;
  // The frame count and the index size are tested separately because GetRangeFromTextStream can
  // raise frames after the index was sized.
  if (frame < 0 || frame >= frames || static_cast<size_t>(frame) >= frameIndex.size()) {
    kx::Trace("$$$ [ 235-KX_StreamData ] GetInfo - Index ! ( %d )\n", frame);
    return false;
  }
  const KX_FrameEntry& e = frameIndex[static_cast<size_t>(frame)];
  if (kind == kStreamVideo) {
    *length = e.videoLength;
    *offset = e.videoOffset;
  } else if (kind == kStreamText) {
    *length = e.textLength;
    *offset = e.textOffset;
  } else {
    *length = e.gpsLength;
    *offset = e.gpsOffset;
  }
  return true;
}

// Reads a sample's time into out, which is left untouched on failure. A dated sample such as
// "-23:59:58(2024/01/31)" brings its own day; an undated one such as "-23:59:58.040" takes the day
// from baseDate, which must be set beforehand. Each separator is searched for after the one before
// it, so a missing one fails with the name of the field instead of reading a wrong part of the
// text.
bool KX_StreamData::ParserTime(bool withDate, int referenceHour, const char* text,
                               KX_SystemTime* out) const {
  if (!text || !out) return false;
  auto fail = [&](const char* field) {
    kx::Trace("$$$ [ 235-KX_StreamData ] ParserTime - %s ! ( String : %s )\n", field, text);
    return false;
  };
  KX_SystemTime t;
  if (withDate) {
    const char* open = std::strchr(text, '(');
    if (!open) return fail("Hour");
    const char* slash1 = std::strchr(open + 1, '/');
    if (!slash1) return fail("Month");
    const char* slash2 = std::strchr(slash1 + 1, '/');
    if (!slash2) return fail("Day");
    const char* close = std::strchr(slash2 + 1, ')');
    if (!close) return fail("Date");
    const char* dash = std::strchr(text, '-');
    if (!dash) return fail("Hour");
    const char* colon1 = std::strchr(dash + 1, ':');
    if (!colon1) return fail("Minute");
    const char* colon2 = std::strchr(colon1 + 1, ':');
    if (!colon2) return fail("Second");
    t.year = static_cast<uint16_t>(Number(open + 1, slash1));
    t.month = static_cast<uint16_t>(Number(slash1 + 1, slash2));
    t.day = static_cast<uint16_t>(Number(slash2 + 1, close));
    t.hour = static_cast<uint16_t>(Number(dash + 1, colon1));
    t.minute = static_cast<uint16_t>(Number(colon1 + 1, colon2));
    // The date may stand before or after the time. When its bracket follows the seconds it ends
    // them; otherwise they run to the end of the text.
    t.second = static_cast<uint16_t>(Number(colon2 + 1, open > colon2 ? open : End(colon2)));
    t.milliseconds = 0;
  } else {
    const char* dash = std::strchr(text, '-');
    if (!dash) return fail("Hour");
    const char* colon1 = std::strchr(dash + 1, ':');
    if (!colon1) return fail("Minute");
    const char* colon2 = std::strchr(colon1 + 1, ':');
    if (!colon2) return fail("Second");
    t.year = baseDate.year;
    t.month = baseDate.month;
    t.day = baseDate.day;
    t.hour = static_cast<uint16_t>(Number(dash + 1, colon1));
    t.minute = static_cast<uint16_t>(Number(colon1 + 1, colon2));
    if (const char* dot = std::strchr(colon2 + 1, '.')) {
      t.second = static_cast<uint16_t>(Number(colon2 + 1, dot));
      // The digits after the dot are taken as a whole number of milliseconds, so ".040" is 40.
      t.milliseconds = static_cast<uint16_t>(Number(dot + 1, End(dot)));
    } else {
      // Without a dot the seconds must be closed by a bracket; a sample with neither is refused
      // here without a trace.
      const char* open = std::strchr(colon2 + 1, '(');
      if (!open) return false;
      t.second = static_cast<uint16_t>(Number(colon2 + 1, open));
      t.milliseconds = 0;
    }
  }
  t.dayOfWeek = 0;
  // A sample earlier in the day than the clip start lies after midnight.
  if (t.hour < referenceHour) t.Add_Day(1);
  *out = t;
  return true;
}

// Rebuilds the list from the key flags in the index and returns its length. Frames are visited in
// rising order, so the list is sorted, which the binary searches in the key queries rely on.
int KX_StreamData::GetAllKey() {
  keyFrames.clear();
  if (frameIndex.empty()) {
    kx::Trace("$$$ [ 235-KX_StreamData ] GetAllKey - NULL !\n");
    return 0;
  }
  const int n = std::min<int>(frames, static_cast<int>(frameIndex.size()));
  for (int f = 0; f < n; ++f)
    if (frameIndex[static_cast<size_t>(f)].key) keyFrames.push_back(f);
  return static_cast<int>(keyFrames.size());
}

// Walks back from frame itself, so a key frame finds itself. The caller must pass a frame inside
// frameIndex, as the upper bound is not tested here.
int KX_StreamData::ScanPrev(int frame) const {
  for (int f = frame; f >= 0; --f)
    if (frameIndex[static_cast<size_t>(f)].key) return f;
  return -1;
}

int KX_StreamData::ScanNext(int frame) const {
  const int n = std::min<int>(frames, static_cast<int>(frameIndex.size()));
  for (int f = frame; f < n; ++f)
    if (frameIndex[static_cast<size_t>(f)].key) return f;
  return -1;
}

namespace {
bool OutOfRange(const char* op, int frame, int frames) {
  if (frame >= 0 && frame < frames) return false;
  kx::Trace("$$$ [ 235-KX_StreamData ] %s - Index ! ( %d )\n", op, frame);
  return true;
}
// With keys 0, 30 and 60 and frame 45, upper_bound stops at 60 and the entry before it, 30, is the
// answer. A frame that is itself a key is returned unchanged.
int KeyAtOrBefore(const std::vector<int32_t>& keys, int frame) {
  auto it = std::upper_bound(keys.begin(), keys.end(), frame);
  return it == keys.begin() ? -1 : *(it - 1);
}
int KeyAtOrAfter(const std::vector<int32_t>& keys, int frame) {
  auto it = std::lower_bound(keys.begin(), keys.end(), frame);
  return it == keys.end() ? -1 : *it;
}
// The nearer of two candidates, the earlier on a tie; -1 for none.
int Nearer(int frame, int before, int after) {
  if (before < 0) return after;
  if (after < 0) return before;
  // With frame 45 between keys 30 and 60 both distances are 15, and the strict comparison keeps
  // 30.
  return after - frame < frame - before ? after : before;
}
}  // namespace

// Uses the sorted list when GetAllKey has built one and otherwise scans the index flags, so it
// works before the list exists. The result is -1 for a frame out of range, a missing index or no
// key at or before the frame.
int KX_StreamData::GetPrevKey(int frame) const {
  if (OutOfRange("GetPrevKey", frame, frames)) return -1;
  if (!keyFrames.empty()) return KeyAtOrBefore(keyFrames, frame);
  if (frameIndex.empty()) {
    kx::Trace("$$$ [ 235-KX_StreamData ] GetPrevKey - NULL !\n");
    return -1;
  }
  return ScanPrev(frame);
}

int KX_StreamData::GetNextKey(int frame) const {
  if (OutOfRange("GetNextKey", frame, frames)) return -1;
  if (!keyFrames.empty()) return KeyAtOrAfter(keyFrames, frame);
  if (frameIndex.empty()) {
    kx::Trace("$$$ [ 235-KX_StreamData ] GetNextKey - NULL !\n");
    return -1;
  }
  return ScanNext(frame + 1);
}

int KX_StreamData::GetNearestKey(int frame) const {
  if (OutOfRange("GetNearestKey", frame, frames)) return -1;
  if (!keyFrames.empty())
    return Nearer(frame, KeyAtOrBefore(keyFrames, frame), KeyAtOrAfter(keyFrames, frame));
  if (frameIndex.empty()) {
    kx::Trace("$$$ [ 235-KX_StreamData ] GetNearestKey - NULL !\n");
    return -1;
  }
  // The backward scan already covers frame itself, so the forward one starts a frame later. If
  // frame is a key, the distance back is 0 and it wins.
  return Nearer(frame, ScanPrev(frame), ScanNext(frame + 1));
}

int KX_StreamData::GetLastKey() const {
  if (!keyFrames.empty()) return keyFrames.back();
  if (frameIndex.empty()) {
    kx::Trace("$$$ [ 235-KX_StreamData ] GetLastKey - NULL !\n");
    return -1;
  }
  const int last = std::min<int>(frames, static_cast<int>(frameIndex.size())) - 1;
  const int f = last >= 0 ? ScanPrev(last) : -1;
  // When an index exists but no frame in it is flagged, the result is the frame count, one past
  // the last frame, and not -1.
  return f >= 0 ? f : frames;
}

bool KX_StreamData::IsKey(int frame) const {
  if (OutOfRange("IsKey", frame, frames)) return false;
  if (!keyFrames.empty()) return std::binary_search(keyFrames.begin(), keyFrames.end(), frame);
  if (frameIndex.empty()) {
    kx::Trace("$$$ [ 235-KX_StreamData ] IsKey - NULL !\n");
    return false;
  }
  return static_cast<size_t>(frame) < frameIndex.size() && frameIndex[static_cast<size_t>(frame)].key != 0;
}

// The pointer leads into the table itself, so callers can store a time through it. It is null
// outside the table or when no time slots were allocated, and stops being valid once Open or Reset
// replaces the table.
KX_SystemTime* KX_StreamData::TextTime(int frame) {
  return frame >= 0 && static_cast<size_t>(frame) < textTimes.size() ? &textTimes[static_cast<size_t>(frame)]
                                                                     : nullptr;
}

std::string* KX_StreamData::GpsText(int frame) {
  return frame >= 0 && static_cast<size_t>(frame) < gpsTexts.size() ? &gpsTexts[static_cast<size_t>(frame)]
                                                                     : nullptr;
}

const KX_FrameEntry* KX_StreamData::Entry(int frame) const {
  return frame >= 0 && static_cast<size_t>(frame) < frameIndex.size() ? &frameIndex[static_cast<size_t>(frame)]
                                                                      : nullptr;
}

// ---- the manager ------------------------------------------------------------

KX_StreamDataMan::KX_StreamDataMan(int m) : mode(m) {}

KX_StreamDataMan::~KX_StreamDataMan() = default;

// The common gate of the public queries. The block number is tested before blocks is indexed, and
// the order of the two operands keeps a bad number away from the array.
bool KX_StreamDataMan::CheckBlock(const char* op, int block, bool video) {
  if (!IsOpen()) {
    kx::Trace("$$$ [ 235-KX_StreamDataMan ] %s - UnOpen !\n", op);
    return false;
  }
  if (!ValidBlock(block) || (video && !blocks[block].HasStream(kStreamVideo))) {
    kx::Trace("$$$ [ 235-KX_StreamDataMan ] %s - Index ! ( %d )\n", op, block);
    return false;
  }
  return true;
}

// Builds the list on first use. The returned pointer is to the block's own list, so a rebuild or
// Close changes what it shows, and callers copy out what they want to keep. Null covers both a
// refused block and a clip without key frames.
const std::vector<int32_t>* KX_StreamDataMan::KeyFrames(int block) {
  if (!CheckVideo("GetAllKey", block)) return nullptr;
  KX_StreamData& b = blocks[block];
  if (b.keyFrames.empty()) b.GetAllKey();
  if (b.keyFrames.empty()) {
    kx::Trace("$$$ [ 235-KX_StreamData ] GetAllKey - Fail !\n");
    return nullptr;
  }
  return &b.keyFrames;
}

void KX_StreamDataMan::SetSpanFromRecord(const TimeTagRecord& record) {
  start.Parse(record.StartText());
  end.Parse(record.EndText());
}

// Completes the opening once a derived reader has entered the streams in the blocks. The time
// record is read first because its start decides the day that undated text samples belong to; only
// without a span is the file name searched for one. The result is 1 even if a block's tables could
// not be allocated, and such a block is left without an index.
int KX_StreamDataMan::Open(const char* name, bool allocate, const KX_TimeRange* /*argument*/) {
  timeTag = GetTimeFromTimeTag();
  if (!MediaSpan::IsEmpty()) {
    for (KX_StreamData& b : blocks) {
      b.baseDate = start;
      // baseDate carries only the day; the time of day comes from each sample.
      b.baseDate.SetTimeOfDay(0, 0, 0, 0);
    }
  } else {
    std::string lower = name ? name : "";
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const size_t event = lower.find("\\event"), dst = lower.find("\\kxdst");
    if (event == std::string::npos && dst == std::string::npos) {
      kx::Trace("$$$ [ 235-KX_StreamDataMan ] Open - File ! ( Name : '%s' )\n", name ? name : "");
    } else {
      // If both markers occur in the path, the later one is used, as it is nearer to the file
      // name. Both are six characters long, hence the step of 6 past the marker.
      size_t at = event == std::string::npos ? dst : dst == std::string::npos ? event : std::max(event, dst);
      // The clip's start time follows the kind prefix in its name.
      const std::string text = name ? std::string(name).substr(std::min(at + 6, lower.size()), 17) : "";
      for (KX_StreamData& b : blocks) {
        b.baseDate.Parse(text);
        b.baseDate.SetTimeOfDay(0, 0, 0, 0);
      }
    }
  }
  for (KX_StreamData& b : blocks)
    if (b.HasStream(kStreamText) && !b.Open(allocate))
      kx::Trace("$$$ [ 235-KX_StreamDataMan ] Open - Alloc !\n");
  return 1;
}

// Clears only the state kept here. The block numbers and sizes go back to their starting values so
// that the object can take another clip.
void KX_StreamDataMan::Close(int /*flag*/) {
  MediaSpan::Clear();
  timeTag.reset();
  blocks[0].Reset();
  blocks[1].Reset();
}

int KX_StreamDataMan::HasStream(int block) {
  return CheckBlock("HasStream", block, false) && blocks[block].HasAnyStream() ? 1 : 0;
}

int KX_StreamDataMan::HasStream(int kind, int block) {
  return CheckBlock("HasStream", block, false) && blocks[block].HasStream(kind) ? 1 : 0;
}

void KX_StreamDataMan::SetRange(const KX_TimeRange* range) {
  GetAllKey(range, 0);
  GetAllKey(range, 1);
}

// Returns the full number of key frames, not the number copied. A caller can pass null for keys to
// learn the size, then call again with a large enough array.
int KX_StreamDataMan::GetAllKey(int count, int32_t* keys, int block) {
  const std::vector<int32_t>* known = KeyFrames(block);
  if (!known) return 0;
  const int n = static_cast<int>(known->size());
  for (int i = 0; keys && i < n && i < count; ++i) keys[i] = (*known)[static_cast<size_t>(i)];
  return n;
}

int KX_StreamDataMan::GetAllKey(int count, uint16_t* keys, int block) {
  const std::vector<int32_t>* known = KeyFrames(block);
  if (!known) return 0;
  const int n = static_cast<int>(known->size());
  // Frame numbers above 65535 wrap, as the 16-bit form always did.
  for (int i = 0; keys && i < n && i < count; ++i) keys[i] = static_cast<uint16_t>((*known)[static_cast<size_t>(i)]);
  return n;
}

int KX_StreamDataMan::GetAllKey(std::vector<int32_t>* keys, int block) {
  if (keys) keys->clear();
  const std::vector<int32_t>* known = KeyFrames(block);
  if (!known) return 0;
  if (keys) *keys = *known;
  return static_cast<int>(known->size());
}

// Refreshes the key list and, given a range, also sets the block's playing window. With keys at 0,
// 30, 60 and 90 and a range covering frames 40 to 70, the walk sets last to 71 at frame 70, lowers
// first to 40, and at frame 39 moves first back to key 30, giving the window 30 to 71. Decoding
// can then start on a complete picture.
int KX_StreamDataMan::GetAllKey(const KX_TimeRange* range, int block) {
  if (!CheckVideo("GetAllKey", block)) return 0;
  KX_StreamData& b = blocks[block];
  const int count = b.GetAllKey();
  if (range && !range->IsEmpty()) {
    // Walk back from the last frame: the window ends after the last frame in
    // the range and starts at the key frame before its first one. The new
    // window is set after the walk, since the walk reads frames through the
    // old one.
    int first = b.windowFirst, last = 0;
    for (int f = b.videoFrames - 1; f >= 0; --f) {
      KX_SystemTime t;
      GetFrameTime(f, &t, block);
      if (range->Contains(t)) {
        first = f;
        if (last == 0) last = f + 1;
      } else if (t < range->start) {
        // GetPrevKey gives -1 when no key lies before the frame, and the window then starts at
        // frame 0.
        first = b.IsKey(f) ? f : std::max(0, b.GetPrevKey(f));
        break;
      }
    }
    b.windowFirst = first;
    b.windowLast = last;
  }
  return count;
}

int KX_StreamDataMan::GetCount(int block) {
  if (!CheckVideo("GetCount", block)) return 0;
  return blocks[block].frames;
}

// The outputs get their defaults before any test, so they are defined even when the result is 0.
// Each pointer may be null. The zone values stay 0 when the clip has no time record.
int KX_StreamDataMan::GetInfo(int* frames, int32_t* zone1, int32_t* zone2, KX_BitmapInfo* format,
                              int block) {
  if (frames) *frames = 0;
  if (zone1) *zone1 = 0;
  if (zone2) *zone2 = 0;
  if (format) *format = KX_BitmapInfo();
  if (!CheckVideo("GetInfo( int&, long&, long&, data&, int )", block)) return 0;
  const KX_StreamData& b = blocks[block];
  if (frames) *frames = b.frames;
  if (timeTag) {
    if (zone1) *zone1 = timeTag->ZoneValue1();
    if (zone2) *zone2 = timeTag->ZoneValue2();
  }
  if (format) *format = b.format;
  return 1;
}

int KX_StreamDataMan::GetInfo(bool* anySlot, int* frames, int* fps, KX_BitmapInfo* format, int block) {
  if (anySlot) *anySlot = false;
  if (frames) *frames = 0;
  if (fps) *fps = 30;
  if (format) *format = KX_BitmapInfo();
  if (!CheckVideo("GetInfo( bool&, int&, int&, data*, int )", block)) return 0;
  const KX_StreamData& b = blocks[block];
  if (anySlot) *anySlot = b.streams[0] != 0 || b.streams[1] != 0 || b.streams[2] != 0;
  if (frames) *frames = b.frames;
  if (fps) *fps = b.fps;
  if (format) *format = b.format;
  return 1;
}

int KX_StreamDataMan::GetInfo(int* frames, int* width, int* height, int* compression, int block) {
  if (frames) *frames = 0;
  if (width) *width = 0;
  if (height) *height = 0;
  if (compression) *compression = 0;
  if (!CheckVideo("GetInfo( int&, int&, int&, int&, int )", block)) return 0;
  const KX_StreamData& b = blocks[block];
  if (frames) *frames = b.frames;
  if (width) *width = b.format.width;
  if (height) *height = b.format.height;
  if (compression) *compression = static_cast<int>(b.format.compression);
  return 1;
}

int KX_StreamDataMan::GetPrevKey(int frame, int block) {
  return CheckVideo("GetPrevKey", block) ? blocks[block].GetPrevKey(frame) : -1;
}

int KX_StreamDataMan::GetNextKey(int frame, int block) {
  return CheckVideo("GetNextKey", block) ? blocks[block].GetNextKey(frame) : -1;
}

int KX_StreamDataMan::GetNearestKey(int frame, int block) {
  return CheckVideo("GetNearestKey", block) ? blocks[block].GetNearestKey(frame) : -1;
}

int KX_StreamDataMan::GetLastKey(int block) {
  return CheckVideo("GetLastKey", block) ? blocks[block].GetLastKey() : -1;
}

int KX_StreamDataMan::IsKey(int frame, int block) {
  return CheckVideo("IsKey", block) && blocks[block].IsKey(frame) ? 1 : 0;
}

// Answers from the remembered time if there is one and otherwise reads and parses the frame's text
// chunk, then remembers the result. It never estimates; that is left to GetFrameTime. A null out
// is accepted and still fills the slot.
int KX_StreamDataMan::GetTimeFromTextStream(int frame, KX_SystemTime* out, int block) {
  KX_SystemTime none;
  if (!out) out = &none;
  out->Clear();
  if (!IsOpen() || !ValidBlock(block) || !blocks[block].HasStream(kStreamText)) return 0;
  KX_StreamData& b = blocks[block];
  if (frame < 0 || frame >= b.frames) {
    kx::Trace("$$$ [ 235-KX_StreamDataMan ] GetTimeFromTextStream - Frame ! ( %d )\n", frame);
    return 0;
  }
  // Frames beyond the video count are the ones added by GetRangeFromTextStream. They have no chunk
  // of their own and stand for the end of the clip.
  if (b.frames != b.videoFrames && frame >= b.videoFrames) {
    *out = end;
    return 1;
  }
  KX_SystemTime* known = b.TextTime(frame);
  if (known && !known->IsEmpty()) {
    *out = *known;
    return 1;
  }
  // One byte more than the 300 asked for, which leaves room for the closing zero the parser needs.
  char text[301];
  const int n = ReadData(kStreamText, frame, 300, text, block);
  if (n <= 0) return 0;
  text[n] = '\0';
  KX_SystemTime t;
  // Frame 0 is parsed as a dated sample and the others as time only. The clip's start hour lets a
  // sample from after midnight fall on the next day: with a start at 23, a sample at hour 0 gets
  // one day added.
  if (!b.ParserTime(frame == 0, start.hour, text, &t)) return 0;
  if (known) *known = t;
  *out = t;
  return 1;
}

// Tries the text sample first, then the span's start for frame 0 and its end for the last frame.
// Any other frame is estimated from the nearest earlier frame with a known time. The result is 0,
// with out cleared, when nothing earlier has one.
int KX_StreamDataMan::GetFrameTime(int frame, KX_SystemTime* out, int block) {
  KX_SystemTime none;
  if (!out) out = &none;
  if (GetTimeFromTextStream(frame, out, block)) return 1;
  out->Clear();
  if (!ValidBlock(block)) return 0;
  KX_StreamData& b = blocks[block];
  if (frame < 0 || frame >= b.frames) return 0;
  if (frame == 0) {
    *out = start;
    return start.IsEmpty() ? 0 : 1;
  }
  if (frame == b.frames - 1 && !end.IsEmpty()) {
    *out = end;
    return 1;
  }
  // Without a text stream no earlier frame has a time to count from (and the
  // header's frame count is then not bounded).
  if (!b.HasStream(kStreamText)) return 0;
  // The own readers read chunks through the index: without it (a frame
  // count the tables were refused for) only stored times can answer.
  if (mode != 0 && b.frameIndex.empty() && b.textTimes.empty()) return 0;
  int known = frame - 1;
  // Frames past the index have no chunk to read.
  if (!b.frameIndex.empty() && known >= int(b.frameIndex.size())) known = int(b.frameIndex.size()) - 1;
  KX_SystemTime t;
  // Frames whose index entry has no text chunk are passed over without a
  // read: on a clip that lost its text samples each lookup stays one pass
  // over memory instead of one read per frame.
  for (; known >= 0; --known) {
    const KX_FrameEntry* e = b.Entry(known);
    const KX_SystemTime* slot = b.TextTime(known);
    if (e && e->textLength <= 0 && !(slot && !slot->IsEmpty())) continue;
    if (GetTimeFromTextStream(known, &t, block)) break;
  }
  if (known < 0) return 0;
  // 100 ms per three frames: 33, 33, 34.
  if (b.textTimes.empty()) {
    // The closed form equals the stepwise sum: from frame 10 to frame 15 it gives 33 * 5 + 5 / 3 =
    // 166 ms, as does 33 + 33 + 34 + 33 + 33.
    const int steps = frame - known;
    t.Add_MilliSec(33 * steps + steps / 3);
  } else {
    for (int step = 1; known + step <= frame; ++step) {
      t.Add_MilliSec(step % 3 == 0 ? 34 : 33);
      // The frames passed over are remembered as well, so a later query near here finds its time
      // at once. None of them had a readable sample, so no parsed time is overwritten.
      if (KX_SystemTime* slot = b.TextTime(known + step)) *slot = t;
    }
  }
  *out = t;
  return 1;
}

// Works out the span from the text samples when no record or earlier call gave one, then makes
// frame counts and remembered times agree with it. With two blocks the span runs from the earliest
// start to the latest end. A block whose first sample cannot be read adds nothing to it.
int KX_StreamDataMan::GetRangeFromTextStream() {
  if (MediaSpan::IsEmpty()) {
    if (!IsOpen()) {
      kx::Trace("$$$ [ 235-KX_StreamDataMan ] GetRangeFromTextStream - UnOpen !\n");
      return 0;
    }
    for (int i = 0; i < 2; ++i) {
      KX_StreamData& b = blocks[i];
      if (!b.HasStream(kStreamText)) {
        b.baseDate.Clear();
        continue;
      }
      KX_SystemTime first, last;
      if (!GetTimeFromTextStream(0, &first, i)) {
        kx::Trace("$$$ [ 235-KX_StreamDataMan ] GetRangeFromTextStream - Start !\n");
        continue;
      }
      // The first sample is dated and sets the day here, before the undated later samples are
      // parsed against it.
      b.baseDate = first;
      b.baseDate.SetTimeOfDay(0, 0, 0, 0);
      // The first time is the reference hour of the later samples, so that
      // a clip that runs past midnight ends on the next day.
      const KX_SystemTime saved = start;
      if (start.IsEmpty()) start = first;
      // A clip may end in frames without a readable sample, so the search steps back until one
      // answers.
      for (int f = b.frames - 1; f >= 0 && !GetTimeFromTextStream(f, &last, i); --f) {
      }
      // The borrowed start is taken back so that the merge below compares against the span found
      // so far and not this block's own first time.
      start = saved;
      if (first.IsEmpty() || last.IsEmpty()) continue;
      if (start.IsEmpty() || first < start) start = first;
      if (end.IsEmpty() || last > end) end = last;
    }
    if (MediaSpan::IsEmpty()) {
      kx::Trace("$$$ [ 235-KX_StreamDataMan ] GetTimeFromTextStream - Empty !\n");
      return 0;
    }
  }
  // A clip whose samples all show one moment would have no length. It is given 33 ms, about one
  // frame at 30 per second, and one more frame to carry the new end.
  if (start == end) {
    end.Add_MilliSec(33);
    for (KX_StreamData& b : blocks)
      if (b.HasStream(kStreamVideo) && b.frames < INT32_MAX) ++b.frames;
  } else {
    for (int i = 0; i < 2; ++i) {
      KX_StreamData& b = blocks[i];
      if (!b.HasStream(kStreamText) || b.frames <= 0) continue;
      KX_SystemTime last;
      // A block that stops before the common end gets one extra frame that answers with that end.
      // With 100 frames, frame 100 is added and lies past videoFrames, so it returns end. A
      // repeated call finds the last time equal to end and adds nothing.
      if (b.frames < INT32_MAX && GetTimeFromTextStream(b.frames - 1, &last, i) && !last.IsEmpty() && last < end)
        ++b.frames;
    }
  }
  for (KX_StreamData& b : blocks) {
    if (!b.HasStream(kStreamText) || b.frames <= 0 || b.textTimes.empty()) continue;
    // The outer slots are set to the span itself, so a query for the first or last frame agrees
    // exactly with the reported start and end.
    if (KX_SystemTime* first = b.TextTime(0)) *first = start;
    if (KX_SystemTime* last = b.TextTime(b.frames - 1)) *last = end;
  }
  return 1;
}

int KX_StreamDataMan::GetTimeFromTimeTag(uint8_t* /*record*/) { return 0; }

// Looks for a stored record in order of preference: the time-line record, then the time-zone hook,
// then the plain one. The first is accepted only if it gives both start and end; otherwise the
// search goes on. As a side effect the span is set from the record found. The caller owns the
// result, which is null when no hook has anything.
std::unique_ptr<TimeTagRecord> KX_StreamDataMan::GetTimeFromTimeTag() {
  if (std::unique_ptr<TimeTagRecord> line = GetTimeFromTimeLineTag()) {
    SetSpanFromRecord(*line);
    if (!start.IsEmpty() && !end.IsEmpty()) return line;
    kx::Trace("$$$ [ 235-KX_StreamDataMan ] GetTimeFromTimeTag - KXTL !\n");
  }
  uint8_t buffer[kx::kRecordBuildSize] = {};
  if (!GetTimeFromTimeZoneTag(buffer) && !GetTimeFromTimeTag(buffer)) return nullptr;
  std::unique_ptr<TimeTagRecord> record;
  try {
    record.reset(new TimeTagRecord());
  } catch (const std::bad_alloc&) {
    kx::Trace("$$$ [ 235-KX_StreamDataMan ] GetTimeFromTimeTag - Alloc !\n");
    return nullptr;
  }
  std::memcpy(record->data(), buffer, sizeof buffer);
  SetSpanFromRecord(*record);
  // An incomplete record is traced but still returned, since its zone values can be used without
  // the span.
  if (start.IsEmpty() || end.IsEmpty())
    kx::Trace("$$$ [ 235-KX_StreamDataMan ] GetTimeFromTimeTag - KXTZ !\n");
  return record;
}

// The base class has no file, so it reports itself closed and CheckBlock refuses its queries. A
// derived reader must override this.
int KX_StreamDataMan::IsOpen() { return 0; }
int KX_StreamDataMan::GetMode() { return mode; }

int KX_StreamDataMan::GetStreamCount() {
  // The second block alone is enough for 2, so the result is the number of block positions to
  // visit, not of blocks in use.
  if (blocks[1].HasAnyStream()) return 2;
  return blocks[0].HasAnyStream() ? 1 : 0;
}

KX_File* KX_StreamDataMan::GetFile() { return nullptr; }
const TimeTagRecord* KX_StreamDataMan::GetTimeTag() { return timeTag.get(); }
int KX_StreamDataMan::GetTimeFromTimeZoneTag(uint8_t* /*record*/) { return 0; }
std::unique_ptr<TimeTagRecord> KX_StreamDataMan::GetTimeFromTimeLineTag() { return nullptr; }
int KX_StreamDataMan::ReadAllFrames() { return 0; }
// A negative length tells GetTimeFromTextStream that there is no sample, and it then gives up
// without parsing.
int KX_StreamDataMan::ReadData(int, int, int, void*, int) { return -1; }
