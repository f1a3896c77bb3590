/*
 * Turns the raw bytes of time tags into texts and numbers, and normalises them into one record
 * layout. The decoders cut fields at fixed offsets and check no length, so the caller must pass a
 * whole tag. Each build zeroes the record, compares start with end, and writes once the end is
 * settled, so a failed build leaves zeros.
 */
#include "media/time_tag.h"

#include <cstring>

#include "base/system_time.h"

namespace kx {

int32_t GetLe32(const uint8_t* p) {
  // Widening to unsigned first keeps the top shift defined; bytes FE FF FF FF give -2.
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}

void PutLe32(uint8_t* p, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string FieldText(const uint8_t* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n]) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

TimeTagFields DecodeTimeTag(const uint8_t* tag) { return {FieldText(tag, 18), FieldText(tag + 18, 18)}; }

ZoneTagFields DecodeZoneTag(const uint8_t* tag) {
  ZoneTagFields z;
  z.version = GetLe32(tag);
  z.zoneValue1 = GetLe32(tag + 4);
  z.zoneValue2 = GetLe32(tag + 8);
  z.start = FieldText(tag + 12, 18);
  z.end = FieldText(tag + 30, 18);
  z.daylight = tag[48];
  return z;
}

namespace {

// Record text fields are 20 bytes; the texts come from 18-byte tag fields.
void PutRecordText(uint8_t* record, size_t offset, const std::string& text) {
  // At most 19 bytes are copied after clearing 20, so a NUL closes the field.
  std::memset(record + offset, 0, 20);
  std::memcpy(record + offset, text.data(), text.size() < 19 ? text.size() : 19);
}

std::string Plus33(const std::string& start) {
  KX_SystemTime t(start);
  t.Add_MilliSec(33);
  return t.GetText();
}

}  // namespace

bool BuildRecordFromTimeTag(const uint8_t* tag, uint8_t* record) {
  std::memset(record, 0, kRecordBuildSize);
  const TimeTagFields t = DecodeTimeTag(tag);
  // This compares text, so it matches time order only while both texts share one fixed-width form,
  // largest unit first.
  const int order = t.start.compare(t.end);
  if (order > 0) return false;
  PutRecordText(record, 96, t.start);
  PutRecordText(record, 116, order == 0 ? Plus33(t.start) : t.end);
  return true;
}

bool BuildRecordFromZoneTag(const uint8_t* tag, uint8_t* record) {
  std::memset(record, 0, kRecordBuildSize);
  const ZoneTagFields z = DecodeZoneTag(tag);
  const int order = z.start.compare(z.end);
  std::string recordEnd;
  if (order < 0) {
    recordEnd = z.end;
  } else if (order == 0) {
    recordEnd = Plus33(z.start);
  } else {
    if (z.zoneValue2 == 0) return false;
    KX_SystemTime t(z.end);
    // With a zone value 2 of -60, subtracting moves an end of 01:10 to 02:10, past a start of
    // 01:50.
    t.Sub_Minute(z.zoneValue2);
    recordEnd = t.GetText();
  }
  PutLe32(record + 88, z.zoneValue1);
  PutLe32(record + 92, z.zoneValue2);
  PutRecordText(record, 96, z.start);
  PutRecordText(record, 116, recordEnd);
  return true;
}

}  // namespace kx

TimeTagRecord::TimeTagRecord(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  // The padding keeps the field reads, which go up to byte 136, in bounds.
  if (bytes_.size() < kx::kTimeLineTagSize) bytes_.resize(kx::kTimeLineTagSize, 0);
}
