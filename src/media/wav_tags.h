// The time tags of a WAV clip: "KXTZ" and "KES " inside the first "LIST"
// chunk of the RIFF "WAVE" form, and the clip end from the "data" size and
// the format's average bytes per second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/system_time.h"
#include "platform/mmio.h"

struct KX_WaveTags {
  // "KXTZ" (the 112-byte zone tag).
  bool hasZoneTag = false;
  int32_t version = 0;
  int32_t zoneValue1 = 0;
  int32_t zoneValue2 = 0;
  std::string zoneStart, zoneEnd;  // full-time texts as written
  uint8_t daylight = 0;

  // "KES ": the clip start as a 16-byte time value.
  bool hasStart = false;
  KX_SystemTime start;

  // "fmt " and "data".
  bool hasFormat = false;
  uint32_t avgBytesPerSec = 0;
  bool hasData = false;
  uint32_t dataSize = 0;

  // start + dataSize / avgBytesPerSec whole seconds; empty when any part is
  // missing or the rate is 0.
  KX_SystemTime end;

  // Reads a file (Windows path) or a memory image; false, traced, when it is
  // not a WAVE form. Tags that are missing or too short are left unset.
  bool Read(const std::string& path);
  bool ReadMemory(const void* data, size_t size);
  // The same over an open handle, without a trace: the caller that opened it
  // says what failed, if anything.
  bool Read(kxp::MmioHandle handle);
};
