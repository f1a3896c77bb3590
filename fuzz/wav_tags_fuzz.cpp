// The WAV tag reader over an in-memory file.
#include <cstddef>
#include <cstdint>

#include "media/wav_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KX_WaveTags tags;
  if (tags.ReadMemory(data, size) && !tags.end.IsEmpty()) {
    // The end must come from the start and the samples that are there.
    if (tags.dataSize > size) __builtin_trap();
  }
  return 0;
}
