// Codec numbers of video stream handlers: the small number the event item
// keeps for its clip's video stream and callers pass on.
#pragma once

#include <cstdint>

namespace kx {

// Number for unknown handlers.
constexpr int kCodecUnknown = 99;
// Number of handler codes the table knows.
constexpr int kCodecTableSize = 57;

// The codec number of a stream handler (four characters, little-endian as
// the stream header stores them), compared without regard to case; 99 when
// the handler is not in the table.
int CodecNumberOfHandler(uint32_t handler);

// Entry i of the table (i < kCodecTableSize): its four characters and number.
struct CodecEntry {
  char code[5];
  int number;
};
const CodecEntry& CodecTableEntry(int i);

}  // namespace kx
