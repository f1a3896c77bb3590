// The time tags that the recorder writes behind a clip's index ("TIME",
// "KXTZ", "KXTL") and the record into which every one of them is normalised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx {

constexpr size_t kTimeTagSize = 36;       // "TIME": start text at 0, end at 18 (18 bytes each)
constexpr size_t kZoneTagSize = 112;      // "KXTZ": version, zone 1, zone 2, start at 12, end at 30
constexpr size_t kTimeLineTagSize = 140;  // "KXTL": at least this many bytes
constexpr size_t kRecordBuildSize = 136;  // the part of a record that the builds fill

// Little-endian fields of tag and record bytes.
int32_t GetLe32(const uint8_t* p);
void PutLe32(uint8_t* p, int32_t value);
// A NUL-terminated text inside a fixed field (all of it without a NUL).
std::string FieldText(const uint8_t* field, size_t width);

// The fields of a "TIME" tag (36 bytes) as written.
struct TimeTagFields {
  std::string start, end;
};
TimeTagFields DecodeTimeTag(const uint8_t* tag);

// The fields of a "KXTZ" tag (112 bytes) as written.
struct ZoneTagFields {
  int32_t version = 0;
  int32_t zoneValue1 = 0;
  int32_t zoneValue2 = 0;  // daylight-saving shift in minutes
  std::string start, end;
  uint8_t daylight = 0;
};
ZoneTagFields DecodeZoneTag(const uint8_t* tag);

// Fill a 136-byte record from a "TIME" tag. Start after end: the record is
// zeroed and the build fails. An end equal to the start becomes start + 33 ms.
bool BuildRecordFromTimeTag(const uint8_t* tag, uint8_t* record);
// Fill a 136-byte record from a "KXTZ" tag: as "TIME" while start <= end;
// with the end before the start (the clock was set back) the end moves by
// zone value 2 minutes, and a zone value 2 of 0 fails the build.
bool BuildRecordFromZoneTag(const uint8_t* tag, uint8_t* record);

}  // namespace kx

// The normal form of a clip's time tag: the "KXTL" layout (zone value 1 at
// 88, zone value 2 at 92, start text at 96, end text at 116, 20 bytes each).
// A "KXTL" chunk keeps its whole size.
class TimeTagRecord {
 public:
  TimeTagRecord() : bytes_(kx::kTimeLineTagSize, 0) {}
  // The bytes of a "KXTL" chunk or a built record; padded to 140 bytes.
  explicit TimeTagRecord(std::vector<uint8_t> bytes);

  int32_t ZoneValue1() const { return kx::GetLe32(bytes_.data() + 88); }
  int32_t ZoneValue2() const { return kx::GetLe32(bytes_.data() + 92); }
  std::string StartText() const { return kx::FieldText(bytes_.data() + 96, 20); }
  std::string EndText() const { return kx::FieldText(bytes_.data() + 116, 20); }

  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};
