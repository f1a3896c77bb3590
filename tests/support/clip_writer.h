// Clip fixtures: AVI and WAV files in the recorder's layout, built byte by
// byte, plus the damaged forms the readers must survive.
//
// AVI layout written here: RIFF "AVI ", LIST "hdrl" (avih, one LIST "strl" per
// stream), a JUNK chunk that pads the header area so that the frame list
// starts at 2036 ("LIST", size, "movi" at 2044), the frame chunks interleaved
// frame by frame, "idx1" (offsets counted from the "movi" identifier), then
// the time-tag chunks, unpadded, to the end of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// WriteFileBytes (path, bytes) writes a clip to a Windows path.
#include "support/db_writer.h"

namespace kxtest {

using Bytes = std::vector<uint8_t>;

// A wall-clock time with milliseconds, independent of the library's own
// time type so that fixtures do not depend on the code they test.
struct ClipTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;

  // "YYYYMMDDHHMMSSmmm"; anything else gives the zero value.
  static ClipTime Parse(const std::string& text17);
  std::string Text() const;  // "YYYYMMDDHHMMSSmmm"
  ClipTime PlusMs(int64_t ms) const;  // calendar carries both ways
  bool operator==(const ClipTime& o) const { return Text() == o.Text(); }
};

// The recorder's time-text samples: frame 0 carries the date.
std::string FirstTextSample(const ClipTime& t, const std::string& prefix = "Cam01");
std::string TextSample(const ClipTime& t, const std::string& prefix = "Cam01");
// Time of frame n of a clip starting at t: 33, 33, 34 ms per step.
ClipTime FrameTime(const ClipTime& start, int frame);

// ---- AVI -------------------------------------------------------------------

constexpr uint32_t kIndexKeyFrame = 0x10;  // idx1 flag of key frames

struct AviSample {
  std::string type;  // two characters: "db", "dc", ...
  Bytes data;
  std::optional<uint32_t> indexFlags;  // default: kIndexKeyFrame for "db", else 0
};

struct AviStream {
  std::string type = "vids";     // "vids", "txts", "auds", ...
  std::string handler = "KESV";  // "KESV", "TXH.", "GPS." ...
  uint32_t scale = 10, rate = 300;
  std::optional<uint32_t> length;      // strh length; default: number of samples
  std::optional<uint32_t> headerSize;  // strh size field; default 56
  // Video streams get a 40-byte bitmap header (strf); others the 4-byte text format.
  int32_t width = 352, height = 240;
  std::string compression = "KESV";
  uint32_t imageSize = 352 * 240 * 3;
  // Sample i belongs to frame i; a missing sample leaves no chunk for that frame.
  std::vector<std::optional<AviSample>> samples;
};

struct AviTag {
  std::string id;  // "TIME", "KXTZ", "KXTL", anything
  Bytes data;
  std::optional<uint32_t> size;  // size field; default data.size()
};

struct AviClip {
  std::vector<AviStream> streams;
  std::vector<AviTag> tags;
  bool writeIndex = true;
  std::optional<uint32_t> mainHeaderSize;  // avih size field; default 56
  std::optional<uint32_t> streamCount;     // avih stream count; default streams.size()
  std::optional<uint32_t> moviSize;        // frame-list size M
  std::optional<uint32_t> indexSize;       // idx1 size N
  // The RIFF size normally covers the whole file, tags included.
  std::optional<uint32_t> riffSize;
  uint32_t chunkAlign = 2;  // frame chunks padded to this many bytes
  bool absoluteOffsets = false;  // idx1 offsets from the start of the file
};

struct AviChunkPos {
  int stream = 0;
  int sample = 0;
  uint32_t offset = 0;  // file offset of the chunk header
  uint32_t length = 0;  // data length
};

// Where things ended up, so tests can damage a file precisely.
struct AviLayout {
  uint32_t moviPos = 2044;  // the "movi" identifier
  uint32_t idx1Pos = 0;     // the "idx1" identifier (0 without index)
  uint32_t tagsPos = 0;     // first tag chunk (= file size without tags)
  std::vector<AviChunkPos> chunks;  // in file order
};

struct AviBuilt {
  Bytes bytes;
  AviLayout layout;
};

AviBuilt BuildAvi(const AviClip& clip);
// File offset of the chunk header of a stream's sample; 0 when there is none.
uint32_t ChunkAt(const AviLayout& layout, int stream, int sample);

// Tag payloads in their documented sizes (36, 112, >= 140 bytes).
Bytes TimeTag(const std::string& start, const std::string& end);
Bytes ZoneTag(int32_t version, int32_t zone1, int32_t zone2, const std::string& start,
              const std::string& end, uint8_t daylight = 0);
Bytes TimeLineTag(int32_t zone1, int32_t zone2, const std::string& start, const std::string& end,
                  size_t size = 140);

// What a recorder clip should hold; RecorderClip turns it into streams.
struct ClipSpec {
  ClipTime start = ClipTime::Parse("20240228235959000");
  int frames = 90;
  int keyEvery = 30;  // frame 0, keyEvery, 2 * keyEvery ... are "db"
  uint32_t rate = 300, scale = 10;
  int width = 352, height = 240;
  std::string compression = "KESV";
  size_t videoBytes = 64;  // per frame, filled with a frame-dependent pattern
  bool text = true;
  bool gps = false;
  bool secondBlock = false;  // a second video/text(/gps) set
  std::string prefix = "Cam01";
  std::string textType = "dc";  // chunk type of text and position samples
};

AviClip RecorderClip(const ClipSpec& spec);
// The data RecorderClip puts into the video chunk of frame n.
Bytes VideoPayload(int frame, size_t size);
std::string GpsSample(int frame);

// Damage helpers.
Bytes Truncated(const Bytes& bytes, size_t size);
void PutU32(Bytes* bytes, size_t offset, uint32_t value);
void PutText(Bytes* bytes, size_t offset, const std::string& text);  // no terminator
uint32_t GetU32(const Bytes& bytes, size_t offset);

// ---- WAV -------------------------------------------------------------------

struct WavChunk {
  std::string id;
  Bytes data;
  std::optional<uint32_t> size;
};

// The 16-byte time value of the "KES " chunk.
Bytes TimeValue(int year, int month, int day, int hour, int minute, int second, int ms,
                int dayOfWeek = 0);

struct WavClip {
  uint16_t formatTag = 1, channels = 1, blockAlign = 2, bitsPerSample = 16;
  uint32_t sampleRate = 8000, avgBytesPerSec = 16000;
  std::vector<WavChunk> listChunks;  // inside the first LIST
  std::string listType = "INFO";
  bool writeList = true;
  bool listAfterData = false;
  std::vector<WavChunk> extraChunks;  // after everything else (e.g. a second LIST)
  uint32_t dataBytes = 16000;
  std::optional<uint32_t> dataSize;  // size field of "data"
  std::optional<uint32_t> riffSize;
};

Bytes BuildWav(const WavClip& clip);
// A WAV clip as the recorder writes it: "KXTZ" and "KES " inside the LIST.
WavClip RecorderWav(const ClipTime& start, uint32_t seconds, uint32_t avgBytesPerSec = 16000);
// A LIST's payload (form type first) for extraChunks.
Bytes ListPayload(const std::string& type, const std::vector<WavChunk>& chunks);

}  // namespace kxtest
