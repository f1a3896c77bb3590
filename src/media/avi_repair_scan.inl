// The walk of ScanDamagedAvi, generic over the reader so that the fuzz
// target runs it over memory.
#pragma once

#include <cstring>

namespace kx {

template <typename ReadAt>
AviRepairScan ScanDamagedAvi(int64_t length, ReadAt read) {
  AviRepairScan s;
  int64_t at = 2048;  // a chunk identifier
  // Frame 0's own chunk says whether it is a key frame.
  uint8_t first[4];
  if (read(at, 4, first) && std::memcmp(first, "00db", 4) == 0) s.keyFrames.push_back(0);
  for (;;) {
    uint8_t size[4];
    if (!read(at + 4, 4, size)) break;
    const int64_t m = int64_t(uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16 |
                              uint32_t(size[3]) << 24);
    if (length < at + m) break;
    // The text chunk of stream 01 follows, behind up to 3 padding bytes.
    uint8_t next[8] = {};
    const bool haveNext = read(at + 8 + m, 8, next);
    int pad = -1;
    for (int p = 0; haveNext && p < 4 && pad < 0; ++p)
      if (std::memcmp(next + p, "01d", 3) == 0) pad = p;
    if (pad < 0) {
      s.validLength = at + 24;
      break;
    }
    const int64_t textData = at + 16 + m + pad;
    // The next video chunk or the index lies within 64 bytes of the text. A
    // chunk of a third stream ends the walk: the rebuilt header has two.
    int64_t found = -1;
    bool index = false;
    uint8_t window[68];
    const int64_t avail = length - textData < int64_t(sizeof window) ? length - textData : int64_t(sizeof window);
    const bool haveWindow = avail >= 4 && read(textData, uint32_t(avail), window);
    for (int shift = 0; haveWindow && shift <= 64 && shift + 4 <= avail && found < 0; ++shift) {
      const uint8_t* id = window + shift;
      const bool streamChunk = id[0] >= '0' && id[0] <= '9' && id[1] >= '0' && id[1] <= '9' && id[2] == 'd' &&
                               (id[3] == 'b' || id[3] == 'c');
      if (streamChunk && std::memcmp(id, "00", 2) != 0 && std::memcmp(id, "01", 2) != 0) break;
      if (std::memcmp(id, "00d", 3) == 0) {
        found = textData + shift;
      } else if (std::memcmp(id, "idx1", 4) == 0) {
        found = textData + shift;
        index = true;
      }
    }
    if (found < 0) {
      s.validLength = textData;
      break;
    }
    at = found;
    s.validLength = at;
    ++s.frames;
    if (index) {
      s.indexSeen = true;
      break;
    }
    if (window[found - textData + 3] == 'b') s.keyFrames.push_back(s.frames);
  }
  if (s.validLength > length) s.validLength = length;
  return s;
}

}  // namespace kx
