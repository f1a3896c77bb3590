/*
 * Reads RIFF-style chunked data from a file or a memory block through the Windows multimedia I/O
 * calls. Either open function yields a handle that reading, seeking and chunk navigation share,
 * along with its file position, until MmioClose frees it. Chunk descriptions are converted to the
 * system structure before a call and copied back only on success, so a failed call leaves the
 * caller's chunk unchanged.
 */
#include "platform/mmio.h"

#include <windows.h>
#include <mmsystem.h>

#include <vector>

namespace kxp {

struct MmioObject {
  HMMIO h;
};

namespace {
void ToSystem(const MmioChunk& in, MMCKINFO* out) {
  out->ckid = in.id;
  out->cksize = in.size;
  out->fccType = in.formType;
  out->dwDataOffset = in.dataOffset;
  out->dwFlags = in.flags;
}
void FromSystem(const MMCKINFO& in, MmioChunk* out) {
  out->id = in.ckid;
  out->size = in.cksize;
  out->formType = in.fccType;
  out->dataOffset = in.dwDataOffset;
  out->flags = in.dwFlags;
}
}  // namespace

uint32_t MmioStringToFourCC(const char* text) {
  return text ? mmioStringToFOURCCA(text, 0) : 0;
}

MmioHandle MmioOpenRead(const std::string& path) {
  // mmioOpenA takes a non-const string, so it gets a writable, terminated copy.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  HMMIO h = mmioOpenA(name.data(), nullptr, MMIO_READ | MMIO_DENYNONE);
  return h ? new MmioObject{h} : nullptr;
}

MmioHandle MmioOpenMemory(const void* data, uint32_t size) {
  if (!data || size == 0) return nullptr;
  MMIOINFO info;
  ZeroMemory(&info, sizeof info);
  info.fccIOProc = FOURCC_MEM;
  // The block is used in place, not copied, so the caller must keep it alive until MmioClose. The
  // const_cast relies on the handle being opened for reading only.
  info.pchBuffer = static_cast<HPSTR>(const_cast<void*>(data));
  info.cchBuffer = static_cast<LONG>(size);
  HMMIO h = mmioOpenA(nullptr, &info, MMIO_READ);
  return h ? new MmioObject{h} : nullptr;
}

void MmioClose(MmioHandle handle) {
  if (!handle) return;
  mmioClose(handle->h, 0);
  delete handle;
}

int32_t MmioRead(MmioHandle handle, void* buffer, int32_t size) {
  // Returns -1 for bad arguments, the same value mmioRead gives for a read error; 0 means end of
  // data.
  if (!handle || !buffer || size < 0) return -1;
  return mmioRead(handle->h, static_cast<HPSTR>(buffer), size);
}

int32_t MmioSeek(MmioHandle handle, int32_t offset, int origin) {
  if (!handle) return -1;
  return mmioSeek(handle->h, offset, origin);
}

bool MmioDescend(MmioHandle handle, MmioChunk* chunk, const MmioChunk* parent, unsigned flags) {
  if (!handle || !chunk) return false;
  MMCKINFO ck, pk;
  // The chunk is input as well as output: with a find flag, its id or form type says what to look
  // for.
  ToSystem(*chunk, &ck);
  if (parent) ToSystem(*parent, &pk);
  if (mmioDescend(handle->h, &ck, parent ? &pk : nullptr, flags) != MMSYSERR_NOERROR) return false;
  FromSystem(ck, chunk);
  return true;
}

bool MmioAscend(MmioHandle handle, MmioChunk* chunk) {
  if (!handle || !chunk) return false;
  MMCKINFO ck;
  ToSystem(*chunk, &ck);
  // Needs the chunk as MmioDescend filled it, since the target is computed from its data offset
  // and size. Offset 20 with size 15 leads to 36, as RIFF pads chunks to an even length.
  if (mmioAscend(handle->h, &ck, 0) != MMSYSERR_NOERROR) return false;
  FromSystem(ck, chunk);
  return true;
}

}  // namespace kxp
