// The platform's AVI file library: open a file, take its streams, read their
// information, format and samples, and search key frames; create a file,
// create streams in it, set their formats and append samples.
//
// win32 calls avifil32. posix reads the same files itself: the RIFF "AVI "
// form, its stream lists and the "idx1" index (offsets from the "movi"
// identifier or absolute), or, without an index, the chunks of the frame list.
// Samples of a stream are its chunks in file order; key frames are the first
// sample of each stream and the index entries flagged 0x10.
// posix writes what avifil32 writes: the header area padded so that the frame
// list starts at 2036 ("movi" at 2044), the chunks in the order written, each
// named by stream number and "db" (key) or "dc" ("wb" for audio), then "idx1"
// with offsets from the "movi" identifier.
// A stream's length is the longer of its header's length and the samples
// found. Wine's avifil32 asserts when asked for a sample between the last one
// found and that length: callers stay within the samples that exist.
#pragma once

#include <cstdint>
#include <string>

namespace kxp {

struct AviFileObject;
struct AviStreamObject;
using AviFileHandle = AviFileObject*;
using AviStreamHandle = AviStreamObject*;

// Results, as the library reports them.
enum AviResult : int {
  kAviOk = 0,
  kAviErrFileOpen,       // the file cannot be opened
  kAviErrBadFormat,      // not an AVI file, or its headers do not hold together
  kAviErrNoData,         // no stream with that number, no sample at that position
  kAviErrBadParam,
  kAviErrBufferTooSmall,
  kAviErrFileRead,
  kAviErrOther,
};

// The stream information the library reads (the stream header, with the
// length as the library reports it).
struct AviStreamInfo {
  uint32_t type = 0;     // four characters, little-endian: "vids", "txts", "auds"
  uint32_t handler = 0;  // four characters
  uint32_t flags = 0;
  uint32_t scale = 0;
  uint32_t rate = 0;
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t suggestedBufferSize = 0;
  uint32_t quality = 0;
  uint32_t sampleSize = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

constexpr uint32_t AviFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// Opens a file (Windows path) for reading.
AviResult AviFileOpenRead(const std::string& path, AviFileHandle* file);
void AviFileRelease(AviFileHandle file);

// The stream with that number (0-based, any type). The stream stays usable
// after its file is released, until it is released itself.
AviResult AviFileGetStream(AviFileHandle file, int number, AviStreamHandle* stream);
void AviStreamRelease(AviStreamHandle stream);

AviResult AviStreamGetInfo(AviStreamHandle stream, AviStreamInfo* info);
int32_t AviStreamStart(AviStreamHandle stream);
int32_t AviStreamLength(AviStreamHandle stream);

// The stream format at a position. With no buffer *size receives the size
// needed; otherwise up to *size bytes are copied and *size gets the number.
AviResult AviStreamReadFormat(AviStreamHandle stream, int32_t position, void* buffer, int32_t* size);

// Reads one sample (streams of variable-size samples). With no buffer only the
// size is reported. At the stream's end it reads nothing and succeeds; before
// its start or past its end it fails. bytes and samples may be null.
AviResult AviStreamRead(AviStreamHandle stream, int32_t start, int32_t count, void* buffer,
                        int32_t bufferSize, int32_t* bytes, int32_t* samples);

// Sample search: a direction and a type, as the library's flags.
enum : unsigned {
  kAviFindNext = 0x0001,
  kAviFindPrev = 0x0004,
  kAviFindKey = 0x0010,
  kAviFindAny = 0x0020,
};
// The matching sample at or after (next) / at or before (prev) the position; -1 when none.
int32_t AviStreamFindSample(AviStreamHandle stream, int32_t position, unsigned flags);

// The library's key-frame queries, built on the search as the platform defines them.
inline int32_t AviStreamPrevKeyFrame(AviStreamHandle s, int32_t f) {
  return AviStreamFindSample(s, f - 1, kAviFindPrev | kAviFindKey);
}
inline int32_t AviStreamNextKeyFrame(AviStreamHandle s, int32_t f) {
  return AviStreamFindSample(s, f + 1, kAviFindNext | kAviFindKey);
}
inline int32_t AviStreamNearestKeyFrame(AviStreamHandle s, int32_t f) {
  return AviStreamFindSample(s, f, kAviFindPrev | kAviFindKey);
}
inline bool AviStreamIsKeyFrame(AviStreamHandle s, int32_t f) {
  return AviStreamNearestKeyFrame(s, f) == f;
}

// ---- Write side ------------------------------------------------------------
// A file opened for writing is written out when it and every stream taken
// from it are released; a failure then cannot be reported, so callers that
// must know read the file back.

// Creates (or truncates) a file for writing, shared with everyone.
AviResult AviFileOpenWrite(const std::string& path, AviFileHandle* file);

// A new stream with that information (type, handler, scale, rate, quality,
// sample size, frame rectangle; length and buffer size follow the samples).
AviResult AviFileCreateStream(AviFileHandle file, const AviStreamInfo& info, AviStreamHandle* stream);

// The stream's format, set once before the first sample.
AviResult AviStreamSetFormat(AviStreamHandle stream, int32_t position, const void* format, int32_t size);

enum : unsigned { kAviSampleKey = 0x10 };
// Appends one sample at the stream's end (start must be its length);
// flags kAviSampleKey marks a key frame.
AviResult AviStreamWrite(AviStreamHandle stream, int32_t start, const void* buffer, int32_t size,
                         unsigned flags);

}  // namespace kxp
