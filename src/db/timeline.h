// The per-second timeline of one date: which seconds of the day have
// recordings, and which of them are protected, as a playback client draws
// them. The session builds it from an event array and keeps it until
// another date or kind is asked for.
#pragma once

#include <cstddef>
#include <cstdint>

class KX_TimeLineInfo {
 public:
  static constexpr size_t kSeconds = 86400;
  // The two forms handed out: one 32-bit word per second, or one byte.
  static constexpr size_t kWordFormBytes = kSeconds * 4;  // 345 600
  static constexpr size_t kByteFormBytes = kSeconds;      // 86 400
  // Bits of a mark word.
  static constexpr uint32_t kRecorded = 1;
  static constexpr uint32_t kProtected = 2;

  // Copies the marks out in the form the buffer fits: the words for 345 600
  // bytes or more, bit 0 of each word as a byte for 86 400 or more. 0 (traced)
  // without a buffer or for a smaller one.
  int GetTimeLine(size_t size, void* buffer) const;

  int32_t arrayKind = 0;  // 0 ordinary events, 1 daylight-saving clips
  int32_t date = 0;       // YYYYMMDD; 0 while nothing is built
  uint32_t marks[kSeconds] = {};
};

static_assert(sizeof(KX_TimeLineInfo) == 345608, "kind, date and 86 400 words");
