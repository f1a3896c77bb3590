/*
 * Implements the File class on win32 handles. Open either hands the path to an in-memory file or
 * translates the flags and calls CreateFileA; afterwards the operations go to memory_ when it is
 * set and otherwise to handle_. On the handle side they first refuse a closed file, and opening,
 * reading, writing and seeking also pass a fault point that can make them fail on purpose. Errors
 * travel through the thread's last error into the optional FileError, so it has to be read before
 * another system call changes it.
 */
#include "platform/file.h"

#include <windows.h>

#include "platform/fault.h"
#include "platform/memory_file.h"
#include "platform/path.h"
#include "platform/win32/file_win32.h"

namespace kxp {
namespace win32 {

FileError LastError() { return ErrorOf(::GetLastError()); }

FileError ErrorOf(DWORD code) { return MakeFileError(static_cast<int32_t>(code)); }

bool Injected(FaultOp op, FileError* err) {
  FileError e;
  if (!FaultHit(op, &e)) return false;
  ::SetLastError(static_cast<DWORD>(e.osError));
  if (err) *err = e;
  return true;
}

}  // namespace win32

using namespace win32;

namespace {

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Call this directly after the failing system call: it reads the thread's last error. It returns
// false so that callers can return its result.
bool Fail(FileError* err) {
  if (err) *err = LastError();
  return false;
}

}  // namespace

File::~File() { Close(nullptr); }

bool File::Open(const std::string& path, uint32_t flags, FileError* err) {
  if (IsOpen()) {
    if (err) *err = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  // Comes before the in-memory test, so opening an in-memory file passes this fault point as well.
  if (Injected(FaultOp::kOpen, err)) return false;
  if (MemoryOpen::Names(path)) return OpenInMemory(path, flags, err);
  DWORD access;
  // The two lowest bits select the access; a pattern without a case is an invalid parameter.
  switch (flags & 0x3) {
    case kModeRead: access = GENERIC_READ; break;
    case kModeWrite: access = GENERIC_WRITE; break;
    case kModeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default:
      if (err) *err = ErrorOf(ERROR_INVALID_PARAMETER);
      return false;
  }
  DWORD share;
  // Bits 4 to 6 select what other openers may do. The flags name what is denied while win32 names
  // what is shared, so denying writes becomes FILE_SHARE_READ.
  switch (flags & 0x70) {
    case kShareCompat:
    case kShareExclusive: share = 0; break;
    case kShareDenyWrite: share = FILE_SHARE_READ; break;
    case kShareDenyRead: share = FILE_SHARE_WRITE; break;
    case kShareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default:
      if (err) *err = ErrorOf(ERROR_INVALID_PARAMETER);
      return false;
  }
  // Child processes inherit the handle unless kModeNoInherit is set.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, (flags & kModeNoInherit) ? FALSE : TRUE};
  DWORD disposition = OPEN_EXISTING;
  // CREATE_ALWAYS empties an existing file and OPEN_ALWAYS keeps its content. Without kModeCreate
  // the file must exist, and kModeNoTruncate has no effect.
  if (flags & kModeCreate) disposition = (flags & kModeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
  std::string native;
  ToNativePath(path, &native);
  // Wine run as root opens read-only files for writing and overwrites hidden
  // and system files; Windows refuses both.
  if (access & GENERIC_WRITE) {
    DWORD a = ::GetFileAttributesA(native.c_str());
    // Directories are left for CreateFileA to answer. Hidden and system files are refused only
    // when they would be emptied; opening them without truncation is allowed.
    bool refused = a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) &&
                   ((a & FILE_ATTRIBUTE_READONLY) ||
                    (disposition == CREATE_ALWAYS && (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))));
    if (refused) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      if (err) *err = ErrorOf(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  HANDLE h = ::CreateFileA(native.c_str(), access, share, &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(err);
  // The object changes only after success, so a failed open leaves it closed and ready for another
  // try.
  handle_ = reinterpret_cast<intptr_t>(h);
  flags_ = flags;
  path_ = path;
  return true;
}

bool File::Read(void* buffer, uint32_t size, uint32_t* done, FileError* err) {
  if (memory_) return memory_->Read(buffer, size, done, err);
  if (done) *done = 0;
  if (!IsOpen()) {
    if (err) *err = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  if (Injected(FaultOp::kRead, err)) return false;
  if (size == 0) return true;
  DWORD got = 0;
  if (!::ReadFile(H(handle_), buffer, size, &got, nullptr)) {
    // The writing end of a pipe has been closed: this is the end of the data, reported as success
    // with 0 bytes.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return true;
    return Fail(err);
  }
  if (done) *done = got;
  return true;
}

// Reads until size bytes are there or the file ends, and a short read at the end is a success.
// Reading 10 bytes at offset 95 of a 100-byte file gets 5, then meets the end at offset 100 and
// returns true with *done = 5.
bool File::ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* done, FileError* err) {
  if (memory_) return memory_->ReadAt(offset, buffer, size, done, err);
  if (done) *done = 0;
  if (!IsOpen()) {
    if (err) *err = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  if (Injected(FaultOp::kRead, err)) return false;
  if (size == 0) return true;
  uint32_t total = 0;
  while (total < size) {
    // On a synchronous handle the read happens at the overlapped offset.
    OVERLAPPED at = {};
    const uint64_t from = offset + total;
    // The 64-bit offset is passed in halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD got = 0;
    if (!::ReadFile(H(handle_), static_cast<char*>(buffer) + total, size - total, &got, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      // Bytes read before the failure are still reported.
      if (done) *done = total;
      return Fail(err);
    }
    if (got == 0) break;
    total += got;
  }
  if (done) *done = total;
  return true;
}

bool File::Write(const void* buffer, uint32_t size, FileError* err) {
  if (memory_) return memory_->Write(buffer, size, err);
  if (!IsOpen()) {
    if (err) *err = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  if (Injected(FaultOp::kWrite, err)) return false;
  if (size == 0) return true;
  DWORD put = 0;
  if (!::WriteFile(H(handle_), buffer, size, &put, nullptr)) return Fail(err);
  // The system may report success for a write it cut short; that is passed on as a full disk.
  if (put != size) {
    if (err) *err = ErrorOf(ERROR_DISK_FULL);
    return false;
  }
  return true;
}

bool File::Seek(int64_t offset, int origin, uint64_t* position, FileError* err) {
  if (memory_) return memory_->Seek(offset, origin, position, err);
  if (!IsOpen()) {
    if (err) *err = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  if (Injected(FaultOp::kSeek, err)) return false;
  // Runs before the origin is checked and before the pointer moves, so a seek that then fails has
  // been noted too.
  NoteSeek(offset, origin);
  DWORD method;
  switch (origin) {
    case 0: method = FILE_BEGIN; break;
    case 1: method = FILE_CURRENT; break;
    case 2: method = FILE_END; break;
    default:
      if (err) *err = ErrorOf(ERROR_INVALID_PARAMETER);
      return false;
  }
  LARGE_INTEGER move, now;
  // The offset is signed, so it can go backwards from the current position or the end; the new
  // position is counted from the start of the file.
  move.QuadPart = offset;
  if (!::SetFilePointerEx(H(handle_), move, &now, method)) return Fail(err);
  if (position) *position = static_cast<uint64_t>(now.QuadPart);
  return true;
}

bool File::GetPosition(uint64_t* position, FileError* err) {
  if (memory_) return memory_->GetPosition(position, err);
  if (!IsOpen()) {
    if (err) *err = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  LARGE_INTEGER zero, now;
  zero.QuadPart = 0;
  // Moving by 0 from the current position reports the pointer without changing it.
  if (!::SetFilePointerEx(H(handle_), zero, &now, FILE_CURRENT)) return Fail(err);
  if (position) *position = static_cast<uint64_t>(now.QuadPart);
  return true;
}

bool File::GetIdentity(FileIdentity* identity, FileError* err) {
  if (memory_) return memory_->GetIdentity(err);
  if (!IsOpen()) {
    if (err) *err = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(H(handle_), &info)) return Fail(err);
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  // Joins the halves of a FILETIME into one count of 100-nanosecond units.
  auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  identity->writeTime = ticks(info.ftLastWriteTime);
  // The structure filled by GetFileInformationByHandle has no change time, so the field is set to
  // 0.
  identity->changeTime = 0;
  // 10000 units make a millisecond: a difference of 50000000 is 5000 ms. The subtraction is
  // signed, so a write time in the future gives a negative age.
  identity->writeAgeMs = (int64_t(ticks(now)) - int64_t(identity->writeTime)) / 10000;
  return true;
}

bool File::GetLength(uint64_t* length, FileError* err) {
  if (memory_) return memory_->GetLength(length, err);
  if (!IsOpen()) {
    if (err) *err = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(H(handle_), &size)) return Fail(err);
  if (length) *length = static_cast<uint64_t>(size.QuadPart);
  return true;
}

bool File::SetLength(uint64_t length, FileError* err) {
  if (memory_) return memory_->SetLength(length, err);
  if (!IsOpen()) {
    if (err) *err = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  // SetEndOfFile works at the file pointer; put it back afterwards.
  LARGE_INTEGER zero, saved, target;
  zero.QuadPart = 0;
  if (!::SetFilePointerEx(H(handle_), zero, &saved, FILE_CURRENT)) return Fail(err);
  target.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFilePointerEx(H(handle_), target, nullptr, FILE_BEGIN)) return Fail(err);
  BOOL ok = ::SetEndOfFile(H(handle_));
  // Saved now, because putting the pointer back can replace the last error. The pointer returns to
  // its old place even if that is past the new end: at 800 with the length cut to 500, it is 800
  // again.
  DWORD code = ::GetLastError();
  ::SetFilePointerEx(H(handle_), saved, nullptr, FILE_BEGIN);
  if (!ok) {
    if (err) *err = ErrorOf(code);
    return false;
  }
  return true;
}

bool File::Flush(FileError* err) {
  if (memory_) return memory_->Flush(err);
  if (!IsOpen()) {
    if (err) *err = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  // The system wants a handle with write access here, so flushing a file opened only for reading
  // fails.
  if (!::FlushFileBuffers(H(handle_))) return Fail(err);
  return true;
}

bool File::LockRange(uint64_t position, uint64_t count, FileError* err) {
  if (memory_) return memory_->LockRange(position, count, err);
  if (!IsOpen()) {
    if (err) *err = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  // Fails at once instead of waiting when another handle holds part of the range. The range may
  // lie beyond the end of the file.
  if (!::LockFile(H(handle_), static_cast<DWORD>(position), static_cast<DWORD>(position >> 32),
                  static_cast<DWORD>(count), static_cast<DWORD>(count >> 32)))
    return Fail(err);
  return true;
}

bool File::UnlockRange(uint64_t position, uint64_t count, FileError* err) {
  if (memory_) return memory_->UnlockRange(position, count, err);
  if (!IsOpen()) {
    if (err) *err = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  // The range must be the one given to LockRange; part of a locked range cannot be unlocked.
  if (!::UnlockFile(H(handle_), static_cast<DWORD>(position), static_cast<DWORD>(position >> 32),
                    static_cast<DWORD>(count), static_cast<DWORD>(count >> 32)))
    return Fail(err);
  return true;
}

bool File::Close(FileError* err) {
  if (memory_) return CloseInMemory();
  if (!IsOpen()) return true;
  HANDLE h = H(handle_);
  // Cleared before the system call, so the object counts as closed even if CloseHandle fails, and
  // the destructor does not close the handle a second time.
  handle_ = kInvalid;
  flags_ = 0;
  if (!::CloseHandle(h)) return Fail(err);
  return true;
}

}  // namespace kxp
