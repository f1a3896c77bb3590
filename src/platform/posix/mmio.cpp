/*
 * Gives a regular file and a caller's memory block one read interface, and walks RIFF chunks on
 * top of it. Opening sets up one of the two sources, and the lower helpers choose between them by
 * whether the memory pointer is set. Reading, seeking, descending and ascending share one position
 * in the handle, with no lock around it. A walk descends to a chunk, reads its data, then ascends
 * to stand at the next sibling.
 */
#include "platform/mmio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/path.h"

namespace kxp {

struct MmioObject {
  int fd = -1;                       // a file, or
  const uint8_t* memory = nullptr;   // a memory file
  int64_t memorySize = 0;
  int64_t pos = 0;
};

namespace {
constexpr uint32_t kRiff = MmioFourCC('R', 'I', 'F', 'F');
constexpr uint32_t kList = MmioFourCC('L', 'I', 'S', 'T');

int64_t Size(const MmioObject* h) {
  if (!h->memory) {
    struct stat st;
    return fstat(h->fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  }
  return h->memorySize;
}

// Reads at the position without moving it.
int32_t ReadAt(MmioObject* h, int64_t at, void* buffer, int32_t size) {
  if (at < 0) return -1;
  if (h->memory) {
    if (at >= h->memorySize) return 0;
    int64_t n = h->memorySize - at < size ? h->memorySize - at : size;
    std::memcpy(buffer, h->memory + at, static_cast<size_t>(n));
    return static_cast<int32_t>(n);
  }
  int32_t done = 0;
  while (done < size) {
    ssize_t n = pread(h->fd, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(size - done),
                      static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    // Bytes already read outrank the error: the caller gets a short count, and -1 only if nothing
    // was read.
    if (n < 0) return done ? done : -1;
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

uint32_t MmioStringToFourCC(const char* text) {
  if (!text) return 0;
  char id[4] = {' ', ' ', ' ', ' '};
  // Short text keeps its trailing spaces, so "fmt" becomes 'fmt '; anything past four characters
  // is ignored.
  for (int i = 0; i < 4 && text[i]; ++i) id[i] = text[i];
  return MmioFourCC(id[0], id[1], id[2], id[3]);
}

MmioHandle MmioOpenRead(const std::string& path) {
  std::string native;
  if (!ToNativePath(path, &native)) return nullptr;
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  MmioObject* h = new MmioObject;
  h->fd = fd;
  return h;
}

MmioHandle MmioOpenMemory(const void* data, uint32_t size) {
  if (!data || size == 0) return nullptr;
  MmioObject* h = new MmioObject;
  // The block is borrowed, not copied: it must outlive the handle, and MmioClose does not free it.
  h->memory = static_cast<const uint8_t*>(data);
  h->memorySize = size;
  return h;
}

void MmioClose(MmioHandle handle) {
  if (!handle) return;
  if (handle->fd >= 0) close(handle->fd);
  delete handle;
}

int32_t MmioRead(MmioHandle handle, void* buffer, int32_t size) {
  if (!handle || !buffer || size < 0) return -1;
  int32_t n = ReadAt(handle, handle->pos, buffer, size);
  if (n > 0) handle->pos += n;
  return n;
}

int32_t MmioSeek(MmioHandle handle, int32_t offset, int origin) {
  if (!handle) return -1;
  int64_t base = origin == 0 ? 0 : origin == 1 ? handle->pos : origin == 2 ? Size(handle) : -1;
  if (base < 0) return -1;
  int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return -1;
  // Memory may be positioned at its end but not beyond; a file may go beyond, where reads return
  // 0.
  if (handle->memory && target > handle->memorySize) return -1;
  handle->pos = target;
  return static_cast<int32_t>(target);
}

bool MmioDescend(MmioHandle handle, MmioChunk* chunk, const MmioChunk* parent, unsigned flags) {
  if (!handle || !chunk) return false;
  uint32_t wantId = 0, wantType = 0;
  if (flags & kMmioFindChunk) wantId = chunk->id;
  if (flags & kMmioFindList) {
    wantId = kList;
    wantType = chunk->formType;
  }
  // Tested last, so RIFF wins when several flags are set; with none, zero wants match the first
  // chunk met.
  if (flags & kMmioFindRiff) {
    wantId = kRiff;
    wantType = chunk->formType;
  }
  int64_t end = INT64_MAX;
  // Sizes count from dataOffset, form type included: a RIFF at 0 with size 36 ends at 8 + 36 = 44.
  if (parent) end = int64_t(parent->dataOffset) + parent->size;
  int64_t at = handle->pos;
  for (;;) {
    if (at + 8 > end) return false;
    uint8_t head[12];
    int32_t n = ReadAt(handle, at, head, 12);
    if (n < 8) return false;
    MmioChunk found;
    found.id = Le32(head);
    found.size = Le32(head + 4);
    found.dataOffset = static_cast<uint32_t>(at + 8);
    const bool form = found.id == kRiff || found.id == kList;
    found.formType = form && n >= 12 ? Le32(head + 8) : 0;
    if ((!wantId || wantId == found.id) && (!wantType || wantType == found.formType)) {
      handle->pos = at + 8 + (form ? 4 : 0);
      *chunk = found;
      return true;
    }
    // Data is padded to an even length: from 12, a size of 5 leads to 12 + 8 + 6 = 26. Widening
    // first keeps a size of 0xFFFFFFFF from wrapping to 0.
    at += 8 + ((int64_t(found.size) + 1) & ~int64_t(1));
    if (at > INT32_MAX) return false;
  }
}

bool MmioAscend(MmioHandle handle, MmioChunk* chunk) {
  if (!handle || !chunk) return false;
  // Computed from the chunk alone, so it works wherever reading stopped.
  int64_t end = int64_t(chunk->dataOffset) + chunk->size;
  if (chunk->size & 1) ++end;
  if (end > INT32_MAX) return false;
  handle->pos = end;
  return true;
}

}  // namespace kxp
