/*
 * Reads and writes AVI files through the Video for Windows library, behind opaque handles and one
 * set of result codes. A file is opened for reading or writing, streams are fetched from it or
 * created in it, and the stream calls then take the stream handle until it is released. The
 * library's initialisation is counted: opening a file and obtaining a stream add one count each,
 * and the matching release gives it back, so the library stays up while either kind of handle
 * exists. Output handles are cleared before any work, so a failed call leaves null there.
 */
#include "platform/avi.h"

#include <windows.h>
#include <vfw.h>

#include "platform/fault.h"
#include "platform/file.h"

namespace kxp {

// Each handle keeps the library initialised while it lives.
struct AviFileObject {
  PAVIFILE file;
};
struct AviStreamObject {
  PAVISTREAM stream;
};

namespace {
// Turns library codes into the module's own. Codes without a case of their own end as
// kAviErrOther.
AviResult Map(HRESULT hr) {
  switch (hr) {
    case AVIERR_OK: return kAviOk;
    case AVIERR_FILEOPEN: return kAviErrFileOpen;
    // Two library codes share one result, so a caller cannot tell a damaged file from an
    // unsupported one.
    case AVIERR_BADFORMAT:
    case AVIERR_UNSUPPORTED: return kAviErrBadFormat;
    case AVIERR_NODATA: return kAviErrNoData;
    case AVIERR_BADPARAM: return kAviErrBadParam;
    case AVIERR_BUFFERTOOSMALL: return kAviErrBufferTooSmall;
    case AVIERR_FILEREAD: return kAviErrFileRead;
    default: return hr == S_OK ? kAviOk : kAviErrOther;
  }
}
}  // namespace

AviResult AviFileOpenRead(const std::string& path, AviFileHandle* file) {
  if (!file) return kAviErrBadParam;
  *file = nullptr;
  // The library has to be initialised before the open; a failed open gives this count back, a
  // successful one leaves it to AviFileRelease.
  AVIFileInit();
  PAVIFILE pf = nullptr;
  HRESULT hr = AVIFileOpenA(&pf, path.c_str(), OF_READ | OF_SHARE_DENY_NONE, nullptr);
  if (hr != AVIERR_OK || !pf) {
    AVIFileExit();
    AviResult r = Map(hr);
    // A success code with a null file pointer would map to kAviOk; it is turned into an error so
    // that kAviOk always comes with a usable handle.
    return r == kAviOk ? kAviErrFileOpen : r;
  }
  *file = new AviFileObject{pf};
  return kAviOk;
}

void AviFileRelease(AviFileHandle file) {
  if (!file) return;
  // The interface has to go before AVIFileExit, which may shut the library down when this was the
  // last count.
  AVIFileRelease(file->file);
  delete file;
  AVIFileExit();
}

AviResult AviFileGetStream(AviFileHandle file, int number, AviStreamHandle* stream) {
  if (!stream) return kAviErrBadParam;
  *stream = nullptr;
  if (!file || number < 0) return kAviErrBadParam;
  PAVISTREAM ps = nullptr;
  // The type argument 0 matches any stream type, so number counts through all streams of the file
  // from 0.
  HRESULT hr = AVIFileGetStream(file->file, &ps, 0, number);
  if (hr != AVIERR_OK || !ps) {
    AviResult r = Map(hr);
    return r == kAviOk ? kAviErrNoData : r;
  }
  // The stream's own count is taken only after success, so the failure path above has nothing to
  // undo.
  AVIFileInit();
  *stream = new AviStreamObject{ps};
  return kAviOk;
}

void AviStreamRelease(AviStreamHandle stream) {
  if (!stream) return;
  AVIStreamRelease(stream->stream);
  delete stream;
  AVIFileExit();
}

AviResult AviStreamGetInfo(AviStreamHandle stream, AviStreamInfo* info) {
  if (!stream || !info) return kAviErrBadParam;
  AVISTREAMINFOA si;
  ZeroMemory(&si, sizeof si);
  HRESULT hr = AVIStreamInfoA(stream->stream, &si, sizeof si);
  // On failure *info is left as the caller had it.
  if (hr != AVIERR_OK) return Map(hr);
  info->type = si.fccType;
  info->handler = si.fccHandler;
  info->flags = si.dwFlags;
  // Rate divided by scale gives samples per second: rate 30000 with scale 1001 is about 29.97.
  info->scale = si.dwScale;
  info->rate = si.dwRate;
  info->start = si.dwStart;
  info->length = si.dwLength;
  info->suggestedBufferSize = si.dwSuggestedBufferSize;
  info->quality = si.dwQuality;
  info->sampleSize = si.dwSampleSize;
  info->left = si.rcFrame.left;
  info->top = si.rcFrame.top;
  info->right = si.rcFrame.right;
  info->bottom = si.rcFrame.bottom;
  return kAviOk;
}

int32_t AviStreamStart(AviStreamHandle stream) {
  // A null stream gives -1, the same value the library uses for failure.
  return stream ? AVIStreamStart(stream->stream) : -1;
}

int32_t AviStreamLength(AviStreamHandle stream) {
  return stream ? AVIStreamLength(stream->stream) : -1;
}

AviResult AviStreamReadFormat(AviStreamHandle stream, int32_t position, void* buffer, int32_t* size) {
  if (!stream || !size) return kAviErrBadParam;
  // Without a buffer the call is a size query: 0 goes in and the library puts the size needed into
  // cb. *size is overwritten in either case, also when the call fails.
  LONG cb = buffer ? *size : 0;
  HRESULT hr = AVIStreamReadFormat(stream->stream, position, buffer, &cb);
  *size = cb;
  return Map(hr);
}

AviResult AviStreamRead(AviStreamHandle stream, int32_t start, int32_t count, void* buffer,
                        int32_t bufferSize, int32_t* bytes, int32_t* samples) {
  if (!stream) return kAviErrBadParam;
  LONG b = 0, s = 0;
  // A null buffer asks only how many bytes and samples a read would give. Both counts start at 0
  // and are handed out even on failure, so the caller never sees stale values.
  HRESULT hr = AVIStreamRead(stream->stream, start, count, buffer, buffer ? bufferSize : 0, &b, &s);
  if (bytes) *bytes = b;
  if (samples) *samples = s;
  return Map(hr);
}

int32_t AviStreamFindSample(AviStreamHandle stream, int32_t position, unsigned flags) {
  // The flags reach the library unchanged, so they must carry its own FIND_ values.
  return stream ? AVIStreamFindSample(stream->stream, position, static_cast<LONG>(flags)) : -1;
}

AviResult AviFileOpenWrite(const std::string& path, AviFileHandle* file) {
  if (!file) return kAviErrBadParam;
  *file = nullptr;
  // Tested before the library is initialised, so an injected failure has no count to give back.
  if (FaultHit(FaultOp::kOpen, nullptr)) return kAviErrFileOpen;
  AVIFileInit();
  PAVIFILE pf = nullptr;
  HRESULT hr = AVIFileOpenA(&pf, path.c_str(), OF_CREATE | OF_WRITE | OF_SHARE_DENY_NONE, nullptr);
  if (hr != AVIERR_OK || !pf) {
    AVIFileExit();
    AviResult r = Map(hr);
    return r == kAviOk ? kAviErrFileOpen : r;
  }
  *file = new AviFileObject{pf};
  return kAviOk;
}

AviResult AviFileCreateStream(AviFileHandle file, const AviStreamInfo& info, AviStreamHandle* stream) {
  if (!stream) return kAviErrBadParam;
  *stream = nullptr;
  if (!file) return kAviErrBadParam;
  AVISTREAMINFOA si;
  // The length and the suggested buffer size from info are not passed on; they stay 0 in the new
  // stream's header.
  ZeroMemory(&si, sizeof si);
  si.fccType = info.type;
  si.fccHandler = info.handler;
  si.dwFlags = info.flags;
  si.dwScale = info.scale;
  si.dwRate = info.rate;
  si.dwStart = info.start;
  si.dwQuality = info.quality;
  si.dwSampleSize = info.sampleSize;
  SetRect(&si.rcFrame, info.left, info.top, info.right, info.bottom);
  PAVISTREAM ps = nullptr;
  HRESULT hr = AVIFileCreateStreamA(file->file, &ps, &si);
  if (hr != AVIERR_OK || !ps) {
    AviResult r = Map(hr);
    return r == kAviOk ? kAviErrOther : r;
  }
  AVIFileInit();
  *stream = new AviStreamObject{ps};
  return kAviOk;
}

AviResult AviStreamSetFormat(AviStreamHandle stream, int32_t position, const void* format, int32_t size) {
  if (!stream || !format || size <= 0) return kAviErrBadParam;
  // The library takes a non-const pointer, hence the cast.
  return Map(AVIStreamSetFormat(stream->stream, position, const_cast<void*>(format), size));
}

AviResult AviStreamWrite(AviStreamHandle stream, int32_t start, const void* buffer, int32_t size,
                         unsigned flags) {
  // A size of 0 with a null buffer is accepted and writes an empty sample; a null buffer with a
  // positive size is not.
  if (!stream || size < 0 || (size > 0 && !buffer)) return kAviErrBadParam;
  if (FaultHit(FaultOp::kWrite, nullptr)) return kAviErrOther;
  LONG samples = 0, bytes = 0;
  HRESULT hr = AVIStreamWrite(stream->stream, start, 1, const_cast<void*>(buffer), size,
                              flags & kAviSampleKey ? AVIIF_KEYFRAME : 0, &samples, &bytes);
  AviResult r = Map(hr);
  // One call writes exactly one sample, so a success that reports any other count is treated as a
  // failure.
  return r == kAviOk && samples != 1 ? kAviErrOther : r;
}

}  // namespace kxp
