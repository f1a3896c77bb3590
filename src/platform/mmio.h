// The platform's multimedia file services (RIFF chunk I/O), read side.
//
// win32 calls winmm's mmio functions. posix implements the same descent
// rules: a chunk is found from the current position, chunk data is padded to
// an even size, and a search stops at the end of the parent chunk when one is
// given. Wine's winmm does not stop at the parent's end: callers that must
// stay inside a chunk check the positions themselves.
#pragma once

#include <cstdint>
#include <string>

namespace kxp {

struct MmioObject;
using MmioHandle = MmioObject*;

struct MmioChunk {
  uint32_t id = 0;          // chunk identifier
  uint32_t size = 0;        // data size (for RIFF/LIST: form type included)
  uint32_t formType = 0;    // RIFF/LIST form type, else 0
  uint32_t dataOffset = 0;  // file offset of the data (for RIFF/LIST: of the form type)
  uint32_t flags = 0;
};

enum : unsigned {
  kMmioFindChunk = 0x0010,  // the chunk whose id is chunk->id
  kMmioFindRiff = 0x0020,   // a "RIFF" chunk of form chunk->formType
  kMmioFindList = 0x0040,   // a "LIST" chunk of form chunk->formType
};

constexpr uint32_t MmioFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// The identifier the services make of a text: up to four characters, padded
// with blanks ("KES" gives "KES ").
uint32_t MmioStringToFourCC(const char* text);

// Opens a file (Windows path) for reading; null on failure.
MmioHandle MmioOpenRead(const std::string& path);
// A read-only memory file over the caller's bytes, which must outlive it.
MmioHandle MmioOpenMemory(const void* data, uint32_t size);
void MmioClose(MmioHandle handle);

// Bytes read (0 at the end), or -1.
int32_t MmioRead(MmioHandle handle, void* buffer, int32_t size);
// origin 0 begin, 1 current, 2 end; the new position, or -1 (before the
// start, or past the end of a memory file).
int32_t MmioSeek(MmioHandle handle, int32_t offset, int origin);

// Descends into a chunk (see kMmioFind*; no flag: the chunk at the current
// position). On success the position is at the chunk's data, after the form
// type of a RIFF or LIST. On failure the position is undefined.
bool MmioDescend(MmioHandle handle, MmioChunk* chunk, const MmioChunk* parent, unsigned flags);
// Moves past the end of the chunk (padded to even).
bool MmioAscend(MmioHandle handle, MmioChunk* chunk);

}  // namespace kxp
