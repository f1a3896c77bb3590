// The reader-independent index of one open media file: up to two blocks of
// streams (video, time text, position), their frame chunks, key frames and
// per-frame wall-clock times, and the clip's span and time tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/critical_section.h"
#include "base/system_time.h"
#include "media/time_tag.h"

class KX_File;

// The clip span; empty when either end is empty.
struct MediaSpan {
  KX_SystemTime start;
  KX_SystemTime end;

  bool IsEmpty() const { return start.IsEmpty() || end.IsEmpty(); }
  void Clear() {
    start.Clear();
    end.Clear();
  }
};

// The video stream's bitmap information header (40 bytes in the file).
struct KX_BitmapInfo {
  uint32_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t colorsUsed = 0;
  uint32_t colorsImportant = 0;

  static constexpr size_t kBytes = 40;
  static KX_BitmapInfo FromBytes(const uint8_t* p);
};

// A stream header (up to 56 bytes in the file; missing bytes read as 0).
struct KX_AviStreamHeader {
  uint32_t type = 0;
  uint32_t handler = 0;
  uint32_t flags = 0;
  uint16_t priority = 0;
  uint16_t language = 0;
  uint32_t initialFrames = 0;
  uint32_t scale = 0;
  uint32_t rate = 0;
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t suggestedBufferSize = 0;
  uint32_t quality = 0;
  uint32_t sampleSize = 0;
  int16_t frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;

  static constexpr size_t kBytes = 56;
  static KX_AviStreamHeader FromBytes(const uint8_t* p, size_t size);
};

// One frame's chunks as the index gives them (offsets as in the index).
struct KX_FrameEntry {
  int32_t key;
  int32_t videoLength, videoOffset;
  int32_t textLength, textOffset;
  int32_t gpsLength, gpsOffset;
};
static_assert(sizeof(KX_FrameEntry) == 28, "frame entry is seven 32-bit values");

// Stream kinds of a block.
enum KX_StreamKind : int { kStreamVideo = 0, kStreamText = 1, kStreamGps = 2, kStreamIgnored = 3 };

// The kind a stream header describes: "vids", "txts" with "TXH." (either
// byte order) or "GPS.", anything else ignored.
int KX_StreamKindOf(const KX_AviStreamHeader& header);

class KX_StreamData {
 public:
  static constexpr int kMaxFrames = 108000;
  static constexpr int kIndexSpare = 256;
  static constexpr int kMinTimeTable = 20000;

  KX_StreamData() { Reset(); }

  // Allocates frameIndex and, with allocate, the per-frame time and
  // position tables. False (traced) for a bad frame count or no memory.
  bool Open(bool allocate);
  void Reset();

  bool HasStream(int kind) const { return kind >= 0 && kind < 3 && streams[kind] >= 0; }
  bool HasAnyStream() const { return HasStream(0) || HasStream(1) || HasStream(2); }

  // Takes the stream when it is of a kind this block has not yet; returns its kind.
  int SetStreamIndex(int number, const KX_AviStreamHeader& header);
  // One index entry (16 bytes) of the stream with that number; counters per
  // kind. 0 when the number is none of this block's streams.
  int SetInfo(int number, const uint8_t* entry, int counters[3]);
  // The kind of this block's stream with that number, or -1.
  int KindOf(int number) const {
    if (number < 0) return -1;
    return number == streams[0] ? 0 : number == streams[1] ? 1 : number == streams[2] ? 2 : -1;
  }
  // How many entries of a kind SetInfo stores: the frames the index has room for.
  int32_t EntryLimit() const {
    return frameIndex.size() < static_cast<size_t>(frames) ? static_cast<int32_t>(frameIndex.size()) : frames;
  }
  // SetInfo's store of an entry as frame n of its kind (n below EntryLimit).
  static void PutEntry(KX_FrameEntry* row, int kind, const uint8_t* entry) {
    const int32_t offset = static_cast<int32_t>(uint32_t(entry[8]) | uint32_t(entry[9]) << 8 |
                                                uint32_t(entry[10]) << 16 | uint32_t(entry[11]) << 24);
    const int32_t length = static_cast<int32_t>(uint32_t(entry[12]) | uint32_t(entry[13]) << 8 |
                                                uint32_t(entry[14]) << 16 | uint32_t(entry[15]) << 24);
    if (kind == kStreamVideo) {
      const char a = static_cast<char>(entry[2]), b = static_cast<char>(entry[3]);
      row->key = (a == 'd' || a == 'D') && (b == 'b' || b == 'B') ? 1 : 0;
      row->videoLength = length;
      row->videoOffset = offset;
    } else if (kind == kStreamText) {
      row->textLength = length;
      row->textOffset = offset;
    } else {
      row->gpsLength = length;
      row->gpsOffset = offset;
    }
  }
  // Length and offset of that kind's chunk of the frame; false when unknown.
  bool GetInfo(int kind, int frame, int32_t* length, int32_t* offset) const;

  // One text sample of the time-text stream; frame 0's carries the date.
  bool ParserTime(bool withDate, int referenceHour, const char* text, KX_SystemTime* out) const;

  // Key frames: fills keyFrames from the frame entries; the count.
  int GetAllKey();
  int GetPrevKey(int frame) const;
  int GetNextKey(int frame) const;
  int GetNearestKey(int frame) const;
  int GetLastKey() const;
  bool IsKey(int frame) const;

  // Entry n of the per-frame tables, or null when absent or out of range.
  KX_SystemTime* TextTime(int frame);
  std::string* GpsText(int frame);
  const KX_FrameEntry* Entry(int frame) const;

  int32_t fps;
  int32_t videoFrames;
  int32_t frames;
  int32_t windowFirst, windowLast;
  KX_SystemTime baseDate;
  std::vector<KX_SystemTime> textTimes;  // empty: none
  std::vector<std::string> gpsTexts;     // empty: none
  KX_BitmapInfo format;
  std::vector<int32_t> keyFrames;
  int32_t streams[3];                  // video, text, position; -1 none
  std::vector<KX_FrameEntry> frameIndex;  // empty: none

 private:
  int ScanPrev(int frame) const;  // down from frame itself
  int ScanNext(int frame) const;  // up from frame itself
};

class KX_StreamDataMan : public KX_CriticalSection, public MediaSpan {
 public:
  explicit KX_StreamDataMan(int mode);
  ~KX_StreamDataMan() override;

  // The common open, run by the readers after their own: time tags, clip
  // span, the blocks' base dates and tables. Always 1.
  virtual int Open(const char* name, bool allocate, const KX_TimeRange* argument);
  virtual void Close(int flag);
  virtual int HasStream(int block);
  virtual int HasStream(int kind, int block);
  virtual void SetRange(const KX_TimeRange* range);
  virtual int GetAllKey(int count, int32_t* keys, int block);
  virtual int GetAllKey(int count, uint16_t* keys, int block);
  virtual int GetAllKey(std::vector<int32_t>* keys, int block);
  virtual int GetAllKey(const KX_TimeRange* range, int block);
  virtual int GetCount(int block);
  virtual int GetInfo(int* frames, int32_t* zone1, int32_t* zone2, KX_BitmapInfo* format, int block);
  virtual int GetInfo(bool* anySlot, int* frames, int* fps, KX_BitmapInfo* format, int block);
  virtual int GetInfo(int* frames, int* width, int* height, int* compression, int block);
  virtual int GetPrevKey(int frame, int block);
  virtual int GetNextKey(int frame, int block);
  virtual int GetNearestKey(int frame, int block);
  virtual int GetLastKey(int block);
  virtual int IsKey(int frame, int block);
  virtual int GetFrameTime(int frame, KX_SystemTime* out, int block);
  virtual int GetTimeFromTextStream(int frame, KX_SystemTime* out, int block);
  virtual int GetRangeFromTextStream();
  // The "TIME" tag into a 136-byte record buffer.
  virtual int GetTimeFromTimeTag(uint8_t* record);
  // The file's time-tag record (the best of its tags), or null; sets the span.
  virtual std::unique_ptr<TimeTagRecord> GetTimeFromTimeTag();
  virtual int IsOpen();
  virtual int GetMode();
  virtual int GetStreamCount();
  virtual KX_File* GetFile();
  virtual const TimeTagRecord* GetTimeTag();
  virtual int GetTimeFromTimeZoneTag(uint8_t* record);
  virtual std::unique_ptr<TimeTagRecord> GetTimeFromTimeLineTag();
  virtual int ReadAllFrames();
  virtual int ReadData(int kind, int frame, int size, void* buffer, int block);

  KX_StreamData& Block(int block) { return blocks[block]; }

  int32_t mode;
  std::unique_ptr<TimeTagRecord> timeTag;
  KX_StreamData blocks[2];

 protected:
  // Open state and a block number (with a video stream when video is set);
  // traces "<op> - UnOpen !" or "<op> - Index ! ( block )" otherwise.
  bool CheckBlock(const char* op, int block, bool video);
  bool CheckVideo(const char* op, int block) { return CheckBlock(op, block, true); }
  // The block's key frames, searched when not known yet; null, traced, when
  // there is no video or no key frame.
  const std::vector<int32_t>* KeyFrames(int block);
  static bool ValidBlock(int block) { return block == 0 || block == 1; }
  // Parses the record's start and end into the span.
  void SetSpanFromRecord(const TimeTagRecord& record);
};
