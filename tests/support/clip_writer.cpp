/*
 * Builds AVI and WAV test clips in memory as byte vectors, from small helpers that append
 * little-endian numbers and four-character ids. RecorderClip and RecorderWav turn a short
 * description into an AviClip or WavClip, which BuildAvi and BuildWav then write out chunk by
 * chunk. Sizes that depend on later content start as zero and are patched once that content is in
 * place. An optional size or count replaces just the stored number, not the bytes, which is how
 * mismatching headers are made. BuildAvi also records where the chunks landed, so a test can
 * change chosen bytes with PutU32 or PutText.
 */
#include "support/clip_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/bytes.h"
#include "support/civil_days.h"

namespace kxtest {
namespace {

void Put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Pads a short id with spaces and drops characters after the fourth, so the fields behind it keep
// their offsets.
void PutId(Bytes* b, const std::string& id) {
  for (size_t i = 0; i < 4; ++i) b->push_back(i < id.size() ? static_cast<uint8_t>(id[i]) : ' ');
}

void PutBytes(Bytes* b, const Bytes& data) { b->insert(b->end(), data.begin(), data.end()); }

// A NUL-terminated text in a zeroed field of the given width.
void PutField(Bytes* b, size_t offset, size_t width, const std::string& text) {
  // The buffer must already reach offset + width. A NUL follows the text only when it is shorter
  // than the field; longer text is cut at width.
  for (size_t i = 0; i < width && i < text.size(); ++i) (*b)[offset + i] = static_cast<uint8_t>(text[i]);
}

void PutS32At(Bytes* b, size_t offset, int32_t v) { PutU32(b, offset, static_cast<uint32_t>(v)); }

// Packs an id with its first character in the lowest byte, so that Put32 of the result writes the
// same four bytes as PutId. "00db" becomes 0x62643030.
uint32_t FourCC(const std::string& id) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t(i < id.size() ? uint8_t(id[i]) : ' ') << (8 * i);
  return v;
}

Bytes MainHeader(const AviClip& clip) {
  Bytes h;
  uint32_t frames = 0, width = 0, height = 0, rate = 300, scale = 10;
  // The first video stream supplies the clip-wide values. Without one, the frame count and picture
  // size stay 0 and the default rate remains.
  for (const AviStream& s : clip.streams) {
    if (s.type == "vids") {
      frames = static_cast<uint32_t>(s.samples.size());
      width = static_cast<uint32_t>(s.width);
      height = static_cast<uint32_t>(s.height);
      rate = s.rate;
      scale = s.scale;
      break;
    }
  }
  // The 64-bit constant keeps the product from overflowing, and a zero rate is stored as 0 instead
  // of dividing by it. Rate 300 with scale 10 gives 10000000 / 300 = 33333.
  Put32(&h, rate ? static_cast<uint32_t>(1000000ull * scale / rate) : 0);  // microseconds per frame
  Put32(&h, 0);      // max bytes per second
  Put32(&h, 0);      // padding granularity
  Put32(&h, clip.writeIndex ? 0x110u : 0x100u);  // has index, interleaved
  Put32(&h, frames);
  Put32(&h, 0);      // initial frames
  Put32(&h, clip.streamCount ? *clip.streamCount : static_cast<uint32_t>(clip.streams.size()));
  Put32(&h, width * height * 3);
  Put32(&h, width);
  Put32(&h, height);
  for (int i = 0; i < 4; ++i) Put32(&h, 0);
  return h;
}

// Builds one "strl" list: the 56-byte stream header, then a format block of 40 bytes for video or
// 4 for other types.
Bytes StreamList(const AviStream& s) {
  const bool video = s.type == "vids";
  Bytes strh;
  PutId(&strh, s.type);
  PutId(&strh, s.handler);
  Put32(&strh, 0);  // flags
  Put16(&strh, 0);  // priority
  Put16(&strh, 0);  // language
  Put32(&strh, 0);  // initial frames
  Put32(&strh, s.scale);
  Put32(&strh, s.rate);
  Put32(&strh, 0);  // start
  Put32(&strh, s.length ? *s.length : static_cast<uint32_t>(s.samples.size()));
  Put32(&strh, video ? s.imageSize : 32);
  Put32(&strh, 0);  // quality
  Put32(&strh, 0);  // sample size
  Put16(&strh, 0);
  Put16(&strh, 0);
  Put16(&strh, static_cast<uint16_t>(video ? s.width : 0));
  Put16(&strh, static_cast<uint16_t>(video ? s.height : 0));

  Bytes strf;
  if (video) {
    Put32(&strf, 40);
    Put32(&strf, static_cast<uint32_t>(s.width));
    Put32(&strf, static_cast<uint32_t>(s.height));
    Put16(&strf, 1);   // planes
    Put16(&strf, 24);  // bits per pixel
    PutId(&strf, s.compression);
    Put32(&strf, s.imageSize);
    for (int i = 0; i < 4; ++i) Put32(&strf, 0);
  } else {
    Put32(&strf, 4);
  }

  Bytes list;
  PutId(&list, "LIST");
  // Counts what follows this field: the "strl" id, then two chunks of 8 header bytes plus data.
  // For video that is 4 + 8 + 56 + 8 + 40 = 116. It uses the real lengths, so a headerSize
  // override leaves the outer list consistent.
  Put32(&list, static_cast<uint32_t>(4 + 8 + strh.size() + 8 + strf.size()));
  PutId(&list, "strl");
  PutId(&list, "strh");
  Put32(&list, s.headerSize ? *s.headerSize : static_cast<uint32_t>(strh.size()));
  PutBytes(&list, strh);
  PutId(&list, "strf");
  Put32(&list, static_cast<uint32_t>(strf.size()));
  PutBytes(&list, strf);
  return list;
}

std::string TwoDigits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n % 100);
  return buf;
}

}  // namespace

// ---- times -----------------------------------------------------------------

ClipTime ClipTime::Parse(const std::string& t) {
  ClipTime c;
  if (t.size() != 17) return c;
  auto num = [&](size_t pos, size_t len) { return std::stoi(t.substr(pos, len)); };
  c.year = num(0, 4);
  c.month = num(4, 2);
  c.day = num(6, 2);
  c.hour = num(8, 2);
  c.minute = num(10, 2);
  c.second = num(12, 2);
  c.ms = num(14, 3);
  return c;
}

std::string ClipTime::Text() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03d", year, month, day, hour, minute,
                second, ms);
  return buf;
}

// Turns the date and time into one millisecond count, adds delta and splits the sum again, so that
// month ends and leap days come out of the day conversion. 20240228235959000 plus 1000 gives
// 20240229000000000.
ClipTime ClipTime::PlusMs(int64_t delta) const {
  const int64_t dayMs = 86400000;
  int64_t total = DaysFromCivil(year, month, day) * dayMs +
                  ((hour * 60 + minute) * 60 + second) * 1000LL + ms + delta;
  int64_t days = total / dayMs;
  int64_t rest = total % dayMs;
  // Division truncates toward zero, so a negative total leaves a negative rest. A total of -1
  // gives day 0 and rest -1, which becomes day -1 and rest 86399999, the last millisecond of the
  // day before.
  if (rest < 0) {
    rest += dayMs;
    --days;
  }
  ClipTime c;
  int64_t year = 0;
  CivilFromDays(days, &year, &c.month, &c.day);
  c.year = static_cast<int>(year);
  c.ms = static_cast<int>(rest % 1000);
  rest /= 1000;
  c.second = static_cast<int>(rest % 60);
  rest /= 60;
  c.minute = static_cast<int>(rest % 60);
  c.hour = static_cast<int>(rest / 60);
  return c;
}

std::string FirstTextSample(const ClipTime& t, const std::string& prefix) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s-%02d:%02d:%02d (%04d/%02d/%02d)", prefix.c_str(), t.hour,
                t.minute, t.second, t.year, t.month, t.day);
  return buf;
}

std::string TextSample(const ClipTime& t, const std::string& prefix) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s-%02d:%02d:%02d.%03d", prefix.c_str(), t.hour, t.minute,
                t.second, t.ms);
  return buf;
}

ClipTime FrameTime(const ClipTime& start, int frame) {
  // 100 ms per three frames: steps of 33, 33, 34.
  const int64_t ms = int64_t(frame / 3) * 100 + (frame % 3) * 33;
  // Counting from the start instead of adding steps up keeps rounding from piling up: frame 5 is
  // at 100 + 66 = 166 ms, frame 6 at 200 and frame 30 at exactly 1000.
  return start.PlusMs(ms);
}

// ---- AVI -------------------------------------------------------------------

uint32_t ChunkAt(const AviLayout& layout, int stream, int sample) {
  for (const AviChunkPos& c : layout.chunks)
    if (c.stream == stream && c.sample == sample) return c.offset;
  // 0 can mean "none" because the file begins with the RIFF header; the first frame chunk is at
  // 2048 at the earliest.
  return 0;
}

// Writes the file front to back in one pass, noting positions as it goes. The size fields at 4 and
// 2040 are filled in later, when the bytes they cover have been appended.
AviBuilt BuildAvi(const AviClip& clip) {
  AviBuilt out;
  Bytes& f = out.bytes;

  Bytes hdrl;
  PutId(&hdrl, "hdrl");
  PutId(&hdrl, "avih");
  Put32(&hdrl, clip.mainHeaderSize ? *clip.mainHeaderSize : 56);
  PutBytes(&hdrl, MainHeader(clip));
  for (const AviStream& s : clip.streams) PutBytes(&hdrl, StreamList(s));

  PutId(&f, "RIFF");
  Put32(&f, 0);  // patched below
  PutId(&f, "AVI ");
  PutId(&f, "LIST");
  Put32(&f, static_cast<uint32_t>(hdrl.size()));
  PutBytes(&f, hdrl);
  // JUNK up to the frame list at 2036.
  if (f.size() + 8 <= 2036) {
    PutId(&f, "JUNK");
    // The size already includes the "JUNK" id here, so only the 4 bytes of this field are still to
    // be taken off. With one default video stream the header ends at 212, the id brings it to 216,
    // and 2036 - 216 - 4 = 1816 bytes of filler remain.
    Put32(&f, static_cast<uint32_t>(2036 - f.size() - 4));
    f.resize(2036, 0);
  } else {
    f.resize(2036, 0);  // header area overflowed; keep the fixed frame-list position
  }

  PutId(&f, "LIST");
  Put32(&f, 0);  // M, patched below
  PutId(&f, "movi");

  // Frame chunks, interleaved frame by frame in stream order.
  struct Entry {
    uint32_t id, flags, offset, length;
  };
  std::vector<Entry> index;
  size_t rows = 0;
  // The longest stream sets the number of rounds; shorter streams simply drop out of the later
  // ones.
  for (const AviStream& s : clip.streams) rows = std::max(rows, s.samples.size());
  // An alignment of 0 would make the padding loop below divide by zero, so it counts as 1, which
  // adds no padding.
  const uint32_t align = clip.chunkAlign ? clip.chunkAlign : 1;
  for (size_t frame = 0; frame < rows; ++frame) {
    for (size_t si = 0; si < clip.streams.size(); ++si) {
      const AviStream& s = clip.streams[si];
      // A missing sample leaves neither a chunk nor an index entry, but the later samples of the
      // stream keep their frame numbers.
      if (frame >= s.samples.size() || !s.samples[frame]) continue;
      const AviSample& sample = *s.samples[frame];
      const std::string id = TwoDigits(static_cast<int>(si)) + sample.type;
      // Taken before the id is written, since both the index and the layout refer to the chunk
      // header and not to its data.
      const uint32_t pos = static_cast<uint32_t>(f.size());
      PutId(&f, id);
      // Holds the data length without the padding that follows. Padding goes by the position in
      // the file, not by the length of the data.
      Put32(&f, static_cast<uint32_t>(sample.data.size()));
      PutBytes(&f, sample.data);
      while (f.size() % align) f.push_back(0);
      uint32_t flags = sample.indexFlags ? *sample.indexFlags
                                         : (sample.type == "db" ? kIndexKeyFrame : 0u);
      // Relative offsets count from the "movi" id at 2044, so the first chunk, at 2048, gets
      // offset 4.
      index.push_back({FourCC(id), flags, clip.absoluteOffsets ? pos : pos - 2044,
                       static_cast<uint32_t>(sample.data.size())});
      out.layout.chunks.push_back({static_cast<int>(si), static_cast<int>(frame), pos,
                                   static_cast<uint32_t>(sample.data.size())});
    }
  }
  // Must come before the index is appended, because the end of the vector is still the end of the
  // frame list here. The count starts at the "movi" id, so a list without chunks has size 4.
  PutU32(&f, 2040, clip.moviSize ? *clip.moviSize : static_cast<uint32_t>(f.size() - 2044));

  if (clip.writeIndex) {
    out.layout.idx1Pos = static_cast<uint32_t>(f.size());
    PutId(&f, "idx1");
    // An index entry is four 32-bit values, 16 bytes. A different indexSize changes this number,
    // while all the entries are still written.
    Put32(&f, clip.indexSize ? *clip.indexSize : static_cast<uint32_t>(index.size() * 16));
    for (const Entry& e : index) {
      Put32(&f, e.id);
      Put32(&f, e.flags);
      Put32(&f, e.offset);
      Put32(&f, e.length);
    }
  }

  out.layout.tagsPos = static_cast<uint32_t>(f.size());
  for (const AviTag& tag : clip.tags) {
    PutId(&f, tag.id);
    // No padding follows the data, so after a tag of odd length the next one starts at an odd
    // offset.
    Put32(&f, tag.size ? *tag.size : static_cast<uint32_t>(tag.data.size()));
    PutBytes(&f, tag.data);
  }
  // Patched last so that index and tags are counted; the 8 bytes of the "RIFF" id and this field
  // are not.
  PutU32(&f, 4, clip.riffSize ? *clip.riffSize : static_cast<uint32_t>(f.size() - 8));
  return out;
}

Bytes TimeTag(const std::string& start, const std::string& end) {
  // Two fields of 18 bytes, each with room for a 17-character time and its NUL.
  Bytes b(36, 0);
  PutField(&b, 0, 18, start);
  PutField(&b, 18, 18, end);
  return b;
}

Bytes ZoneTag(int32_t version, int32_t zone1, int32_t zone2, const std::string& start,
              const std::string& end, uint8_t daylight) {
  Bytes b(112, 0);
  PutS32At(&b, 0, version);
  PutS32At(&b, 4, zone1);
  PutS32At(&b, 8, zone2);
  // The times take bytes 12 to 29 and 30 to 47, which puts the daylight byte at 48; the rest stays
  // zero.
  PutField(&b, 12, 18, start);
  PutField(&b, 30, 18, end);
  b[48] = daylight;
  return b;
}

Bytes TimeLineTag(int32_t zone1, int32_t zone2, const std::string& start, const std::string& end,
                  size_t size) {
  Bytes b(size, 0);
  // The last field ends at 116 + 20 = 136. A smaller tag is left all zero rather than partly
  // filled.
  if (size >= 136) {
    PutS32At(&b, 88, zone1);
    PutS32At(&b, 92, zone2);
    PutField(&b, 96, 20, start);
    PutField(&b, 116, 20, end);
  }
  return b;
}

Bytes VideoPayload(int frame, size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(frame * 7 + i * 13 + 1);
  // Overwrites the start of the pattern with the frame number, lowest byte first. The pattern
  // alone repeats every 256 frames, so frames 0 and 256 would otherwise be equal; now byte 1 tells
  // them apart.
  for (size_t i = 0; i < 4 && i < size; ++i) b[i] = static_cast<uint8_t>(frame >> (8 * i));
  return b;
}

std::string GpsSample(int frame) {
  char buf[64];
  // The remainders keep both numbers at four digits: frame 4000 gives 4000 and 12000 % 10000 =
  // 2000.
  std::snprintf(buf, sizeof buf, "GPS-N2503.%04d,E12134.%04d", frame % 10000, (frame * 3) % 10000);
  return buf;
}

// Makes one set of streams per block, in the order video, text, position. Streams that are
// switched off are left out, so the stream numbers of the second block depend on the spec: its
// video is stream 1, 2 or 3.
AviClip RecorderClip(const ClipSpec& spec) {
  AviClip clip;
  const int blocks = spec.secondBlock ? 2 : 1;
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  for (int block = 0; block < blocks; ++block) {
    AviStream video;
    video.type = "vids";
    video.handler = spec.compression;
    video.compression = spec.compression;
    video.rate = spec.rate;
    video.scale = spec.scale;
    video.width = spec.width;
    video.height = spec.height;
    video.imageSize = static_cast<uint32_t>(spec.width * spec.height * 3);
    AviStream txt;
    txt.type = "txts";
    txt.handler = "TXH.";
    txt.rate = spec.rate;
    txt.scale = spec.scale;
    AviStream gps;
    gps.type = "txts";
    gps.handler = "GPS.";
    gps.rate = spec.rate;
    gps.scale = spec.scale;
    for (int n = 0; n < spec.frames; ++n) {
      // A keyEvery of 0 or less gives no key frames, and the test before the remainder avoids
      // dividing by zero.
      const bool key = spec.keyEvery > 0 && n % spec.keyEvery == 0;
      // The second block counts its payloads from 1000, so its frame 0 differs from frame 0 of the
      // first block. Up to 1000 frames per block the numbers do not overlap.
      video.samples.push_back(AviSample{key ? "db" : "dc", VideoPayload(n + block * 1000, spec.videoBytes), {}});
      const ClipTime t = FrameTime(spec.start, n);
      txt.samples.push_back(AviSample{
          spec.textType, text(n == 0 ? FirstTextSample(t, spec.prefix) : TextSample(t, spec.prefix)), {}});
      gps.samples.push_back(AviSample{spec.textType, text(GpsSample(n)), {}});
    }
    clip.streams.push_back(video);
    if (spec.text) clip.streams.push_back(txt);
    if (spec.gps) clip.streams.push_back(gps);
  }
  return clip;
}

// A size beyond the end returns the whole input; nothing is added.
Bytes Truncated(const Bytes& bytes, size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size())));
}

void PutU32(Bytes* b, size_t offset, uint32_t v) {
  // Writing past the end grows the vector with zeros, so a value can also be placed behind the
  // current data.
  if (b->size() < offset + 4) b->resize(offset + 4, 0);
  PutLe32(b->data() + offset, v);
}

void PutText(Bytes* b, size_t offset, const std::string& text) {
  if (b->size() < offset + text.size()) b->resize(offset + text.size(), 0);
  std::memcpy(b->data() + offset, text.data(), text.size());
}

// Bytes beyond the end read as zero instead of failing: from the two bytes 01 02 the result is
// 0x0201.
uint32_t GetU32(const Bytes& b, size_t offset) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && offset + i < b.size(); ++i) v |= uint32_t(b[offset + i]) << (8 * i);
  return v;
}

// ---- WAV -------------------------------------------------------------------

Bytes TimeValue(int year, int month, int day, int hour, int minute, int second, int ms,
                int dayOfWeek) {
  Bytes b;
  // The day of the week stands between month and day, the field order of the Windows SYSTEMTIME
  // structure.
  for (int v : {year, month, dayOfWeek, day, hour, minute, second, ms}) Put16(&b, static_cast<uint16_t>(v));
  return b;
}

namespace {
void PutChunk(Bytes* b, const WavChunk& c) {
  PutId(b, c.id);
  Put32(b, c.size ? *c.size : static_cast<uint32_t>(c.data.size()));
  PutBytes(b, c.data);
  // Odd data gets a pad byte that the size field leaves out: 3 bytes are stored with size 3 and
  // take 8 + 3 + 1 = 12 bytes in the file.
  if (c.data.size() % 2) b->push_back(0);
}
}  // namespace

Bytes ListPayload(const std::string& type, const std::vector<WavChunk>& chunks) {
  Bytes b;
  PutId(&b, type);
  for (const WavChunk& c : chunks) PutChunk(&b, c);
  return b;
}

Bytes BuildWav(const WavClip& clip) {
  Bytes f;
  PutId(&f, "RIFF");
  Put32(&f, 0);
  PutId(&f, "WAVE");
  Bytes fmt;
  Put16(&fmt, clip.formatTag);
  Put16(&fmt, clip.channels);
  Put32(&fmt, clip.sampleRate);
  Put32(&fmt, clip.avgBytesPerSec);
  Put16(&fmt, clip.blockAlign);
  Put16(&fmt, clip.bitsPerSample);
  PutChunk(&f, WavChunk{"fmt ", fmt, {}});
  // The list is prepared once and then written on one side of the data chunk or the other, or not
  // at all when writeList is off.
  const WavChunk list{"LIST", ListPayload(clip.listType, clip.listChunks), {}};
  // The data is silence of dataBytes zeros; dataSize, when set, changes just the number in the
  // chunk header.
  const WavChunk data{"data", Bytes(clip.dataBytes, 0), clip.dataSize};
  if (clip.writeList && !clip.listAfterData) PutChunk(&f, list);
  PutChunk(&f, data);
  if (clip.writeList && clip.listAfterData) PutChunk(&f, list);
  for (const WavChunk& c : clip.extraChunks) PutChunk(&f, c);
  PutU32(&f, 4, clip.riffSize ? *clip.riffSize : static_cast<uint32_t>(f.size() - 8));
  return f;
}

WavClip RecorderWav(const ClipTime& start, uint32_t seconds, uint32_t avgBytesPerSec) {
  WavClip w;
  w.avgBytesPerSec = avgBytesPerSec;
  // Two bytes per sample, matching the 16-bit mono defaults of WavClip: 16000 bytes per second
  // give 8000 samples.
  w.sampleRate = avgBytesPerSec / 2;
  w.dataBytes = seconds * avgBytesPerSec;
  const ClipTime end = start.PlusMs(int64_t(seconds) * 1000);
  w.listChunks.push_back(WavChunk{"KXTZ", ZoneTag(8400, 480, 0, start.Text(), end.Text(), 0), {}});
  w.listChunks.push_back(WavChunk{
      "KES ", TimeValue(start.year, start.month, start.day, start.hour, start.minute, start.second, start.ms), {}});
  return w;
}

}  // namespace kxtest
