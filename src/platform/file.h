// Files opened with the framework's open flags, with sharing modes and
// byte-range locks as Windows has them. Failures are reported by result: the
// framework's file-exception cause plus the Windows system error code (the
// posix backend reports the Windows code it stands for, so both builds agree).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxp {

// Open flags (bit values of the framework's file class).
enum : uint32_t {
  kModeRead = 0x0000,
  kModeWrite = 0x0001,
  kModeReadWrite = 0x0002,
  kShareCompat = 0x0000,
  kShareExclusive = 0x0010,
  kShareDenyWrite = 0x0020,
  kShareDenyRead = 0x0030,
  kShareDenyNone = 0x0040,
  kModeNoInherit = 0x0080,
  kModeCreate = 0x1000,
  kModeNoTruncate = 0x2000,
  kTypeText = 0x4000,
  kTypeBinary = 0x8000,
};

// File-exception causes of the framework.
enum FileCause : int {
  kCauseNone = 0,
  kCauseGeneric = 1,
  kCauseFileNotFound = 2,
  kCauseBadPath = 3,
  kCauseTooManyOpenFiles = 4,
  kCauseAccessDenied = 5,
  kCauseInvalidFile = 6,
  kCauseRemoveCurrentDir = 7,
  kCauseDirectoryFull = 8,
  kCauseBadSeek = 9,
  kCauseHardIO = 10,
  kCauseSharingViolation = 11,
  kCauseLockViolation = 12,
  kCauseDiskFull = 13,
  kCauseEndOfFile = 14,
};

// Windows system error codes the layer reports.
enum : int32_t {
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrInvalidDrive = 15,
  kErrCurrentDirectory = 16,
  kErrNotSameDevice = 17,
  kErrNoMoreFiles = 18,
  kErrWriteProtect = 19,
  kErrNotReady = 21,
  kErrSeek = 25,
  kErrWriteFault = 29,
  kErrReadFault = 30,
  kErrGenFailure = 31,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrHandleEof = 38,
  kErrHandleDiskFull = 39,
  kErrNotSupported = 50,
  kErrFileExists = 80,
  kErrCannotMake = 82,
  kErrInvalidParameter = 87,
  kErrDiskFull = 112,
  kErrInsufficientBuffer = 122,
  kErrInvalidName = 123,
  kErrNegativeSeek = 131,
  kErrSeekOnDevice = 132,
  kErrDirNotEmpty = 145,
  kErrNotLocked = 158,
  kErrBadPathname = 161,
  kErrAlreadyExists = 183,
  kErrFilenameTooLong = 206,
  kErrDirectory = 267,
};

class MemoryOpen;

struct FileError {
  int cause = kCauseNone;
  int32_t osError = -1;  // -1: no system error
};

// The framework's cause for a Windows system error code.
int CauseFromOsError(int32_t osError);
inline FileError MakeFileError(int32_t osError) { return FileError{CauseFromOsError(osError), osError}; }

// What tells one state of an open file from another: which file it is, its
// length and its last change, with the age of that change.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;       // inode / file index
  uint64_t size = 0;
  uint64_t writeTime = 0;   // last write, in the system's units
  uint64_t changeTime = 0;  // last change of the inode (posix; 0 on win32)
  int64_t writeAgeMs = 0;   // now minus the last write (negative: in the future)
  bool operator==(const FileIdentity& o) const {
    return volume == o.volume && index == o.index && size == o.size && writeTime == o.writeTime &&
           changeTime == o.changeTime;
  }
};

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens a Windows path. Fails (invalidFile) when this object is already open.
  // Sharing: compat and exclusive deny every other open; an open fails with
  // sharingViolation when it asks for access another open denies, or denies
  // access another open already has.
  bool Open(const std::string& path, uint32_t flags, FileError* err);
  bool IsOpen() const { return handle_ != kInvalid || memory_ != nullptr; }
  // The path as given to Open.
  const std::string& Path() const { return path_; }

  // Reads up to size bytes; *done < size only at the end of the file.
  bool Read(void* buffer, uint32_t size, uint32_t* done, FileError* err);
  // Reads up to size bytes at offset in one call, without a seek of its own
  // (pread; ReadFile at an overlapped offset). *done < size only at the end
  // of the file. Where the file position is left afterwards is unspecified.
  bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* done, FileError* err);
  // Writes all size bytes or fails (a short write is diskFull).
  bool Write(const void* buffer, uint32_t size, FileError* err);
  // origin: 0 begin, 1 current, 2 end. A resulting position before 0 is badSeek.
  bool Seek(int64_t offset, int origin, uint64_t* position, FileError* err);
  bool GetPosition(uint64_t* position, FileError* err);
  bool GetLength(uint64_t* length, FileError* err);
  bool GetIdentity(FileIdentity* identity, FileError* err);
  bool SetLength(uint64_t length, FileError* err);
  bool Flush(FileError* err);
  // Exclusive lock of a byte range: no other handle may lock an overlapping
  // range (lockViolation), nor this one twice. Unlock names exactly a range
  // this handle locked. Reads and writes are not checked against locks (as
  // under wine; Windows itself also refuses other handles' access).
  bool LockRange(uint64_t position, uint64_t count, FileError* err);
  bool UnlockRange(uint64_t position, uint64_t count, FileError* err);
  // Closing a closed file succeeds.
  bool Close(FileError* err);

 private:
  // A path put with PutMemoryFile (memory_file.h) opens in memory.
  bool OpenInMemory(const std::string& path, uint32_t flags, FileError* err);
  bool CloseInMemory();

  static constexpr intptr_t kInvalid = -1;
  intptr_t handle_ = kInvalid;  // fd on posix, HANDLE on win32
  uint32_t flags_ = 0;
  std::string path_;
  std::vector<std::pair<uint64_t, uint64_t>> locks_;  // posix: ranges this handle holds
  MemoryOpen* memory_ = nullptr;  // owned; set while open in memory
};

}  // namespace kxp
