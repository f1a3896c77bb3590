/*
 * Wraps a file base class that throws in calls that report by return value: exceptions are caught,
 * traced and turned into 0, false or an empty string. Reads, writes and position calls first check
 * that the file is open, then hold the read or write side of an optional drive lock around the
 * base call. Open with a lock stores both the lock and the drive it is asked for, so it must come
 * before locked access. The seek-and-transfer calls build on the checked seek and the plain
 * transfers. The free functions treat paths the same way, and can repeat an open while another
 * user holds the file.
 */
#include "base/kx_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/trace.h"
#include "platform/codepage.h"
#include "platform/clock.h"
#include "platform/fs.h"

// Holds the read-side drive lock for the span of one access; released also
// when the access fails.
class KX_File::ReadSide {
 public:
  // The last argument 1 takes the lock and 0 gives it back; without a driveLock nothing happens.
  // Both calls read driveLock and drive from the file afresh, so neither may change while this
  // object lives, or the release would go to another lock or drive.
  explicit ReadSide(const KX_File* f) : f_(f) {
    if (f_->driveLock) f_->driveLock->LockForRead(f_->drive.c_str(), 1);
  }
  ~ReadSide() {
    if (f_->driveLock) f_->driveLock->LockForRead(f_->drive.c_str(), 0);
  }
  ReadSide(const ReadSide&) = delete;
  ReadSide& operator=(const ReadSide&) = delete;

 private:
  const KX_File* f_;
};

// The write-side twin, under the same rule that driveLock and drive stay fixed during its life.
class KX_File::WriteSide {
 public:
  explicit WriteSide(const KX_File* f) : f_(f) {
    if (f_->driveLock) f_->driveLock->LockForWrite(f_->drive.c_str(), 1);
  }
  ~WriteSide() {
    if (f_->driveLock) f_->driveLock->LockForWrite(f_->drive.c_str(), 0);
  }
  WriteSide(const WriteSide&) = delete;
  WriteSide& operator=(const WriteSide&) = delete;

 private:
  const KX_File* f_;
};

KX_File::KX_File(KX_DriveLock* lock) : driveLock(lock) {}

KX_File::~KX_File() {
  if (!IsOpen()) return;
  try {
    KX_FileBase::Close();
  } catch (...) {
    // A destructor has nobody to tell.
  }
}

// Leaves driveLock and drive as they were. A null name returns before openError is touched, so the
// details of an earlier failure can still be in it.
int KX_File::Open(const char* name, unsigned flags) {
  if (!name) return 0;
  try {
    return KX_FileBase::Open(name, flags, &openError) ? 1 : 0;
  } catch (...) {
    kx::Trace("$$$ [ 235-KX_File ] Open - Fail !\n");
    return 0;
  }
}

int KX_File::Open(const wchar_t* name, unsigned flags, KX_DriveLock* lock) {
  if (!name) return 0;
  char narrow[260];
  if (kxp::WideToSystem(name, narrow, sizeof narrow) == kxp::kTextTooLong) {
    // Cut, the name would open or create another file.
    openError.Clear();
    // The base open never runs on this path, so the error fields are filled by hand for callers
    // that look there for the cause.
    openError.cause = kxp::kCauseBadPath;
    openError.osError = kxp::kErrFilenameTooLong;
    kx::Trace("$$$ [ 235-KX_File ] Open - Fail !\n");
    return 0;
  }
  return Open(narrow, flags, lock);
}

int KX_File::Open(const char* name, unsigned flags, KX_DriveLock* lock) {
  if (!Open(name, flags)) return 0;
  // Set after a successful open only, so a failed attempt keeps the earlier lock and drive.
  driveLock = lock;
  // The first character names the drive for the lock: D:\rec\a.dat gives "D".
  char first[2] = {name[0], 0};
  drive = first;
  return 1;
}

void KX_File::Close() {
  if (!IsOpen()) return;
  try {
    KX_FileBase::Close();
  } catch (...) {
    kx::Trace("$$$ [ 235-KX_File ] Close - Fail !\n");
  }
}

// Succeeds on a short read: asking for 100 bytes with 40 left returns 1 and stores 40 in read.
// When read is given it is written on every path, with 0 for a closed file, bad arguments or a
// failure.
int KX_File::ReadBuf(void* buffer, unsigned size, unsigned* read) {
  unsigned got = 0;
  if (IsOpen() && buffer && size) {
    ReadSide hold(this);
    try {
      got = KX_FileBase::Read(buffer, size);
    } catch (...) {
      got = 0;
      kx::Trace("$$$ [ 235-KX_File ] ReadBuf - Fail !\n");
    }
  }
  if (read) *read = got;
  return got > 0 ? 1 : 0;
}

// A 0 can mean the end of the file, a failure or bad arguments.
unsigned KX_File::Read(void* buffer, unsigned count) {
  unsigned got = 0;
  ReadBuf(buffer, count, &got);
  return got;
}

// Turns a short read into a failure: 512 bytes asked with 300 left returns 0, although the buffer
// already holds the 300.
int KX_File::ReadExact(void* buffer, unsigned size) {
  unsigned got = 0;
  return ReadBuf(buffer, size, &got) && got == size ? 1 : 0;
}

int KX_File::ReadExactAt(uint64_t offset, void* buffer, unsigned size) {
  if (!IsOpen() || !buffer || !size) return 0;
  unsigned got = 0;
  // One hold covers both the offset and the transfer, whereas SeekAndRead takes the lock once to
  // seek and again to read.
  ReadSide hold(this);
  try {
    got = KX_FileBase::ReadAt(offset, buffer, size);
  } catch (...) {
    kx::Trace("$$$ [ 235-KX_File ] ReadBuf - Fail !\n");
    return 0;
  }
  return got == size ? 1 : 0;
}

// A size of 0 returns 0, not success. lastError is set on failure only, so after a successful
// write it can still hold an older cause; test the result first.
int KX_File::WriteBuf(const void* buffer, unsigned size) {
  if (!IsOpen() || !buffer || !size) return 0;
  WriteSide hold(this);
  try {
    KX_FileBase::Write(buffer, size);
    return 1;
  } catch (const KX_FileException& e) {
    lastError = e.cause;
  } catch (...) {
    lastError = kxp::kCauseGeneric;
  }
  kx::Trace("$$$ [ 235-KX_File ] WriteBuf - Fail ! ( Err : %d )\n", lastError);
  return 0;
}

// Drops the result; callers that must know whether the bytes went out use WriteBuf.
void KX_File::Write(const void* buffer, unsigned count) { WriteBuf(buffer, count); }

// An empty file, a closed one and a failed query all give 0.
uint64_t KX_File::GetLength() const {
  if (!IsOpen()) return 0;
  ReadSide hold(this);
  try {
    return KX_FileBase::GetLength();
  } catch (...) {
    kx::Trace("$$$ [ 235-KX_File ] GetLength - Fail !\n");
    return 0;
  }
}

uint64_t KX_File::GetPosition() const {
  if (!IsOpen()) return 0;
  ReadSide hold(this);
  try {
    return KX_FileBase::GetPosition();
  } catch (...) {
    kx::Trace("$$$ [ 235-KX_File ] GetPosition - Fail !\n");
    return 0;
  }
}

// The bool separates a failed seek from one that landed at 0, which the position alone cannot do.
bool KX_File::SeekChecked(int64_t offset, unsigned from, uint64_t* position) {
  *position = 0;
  if (!IsOpen()) return false;
  // The position query and the seek form one access.
  ReadSide hold(this);
  try {
    // The current position is needed only to turn a seek from the beginning into a relative one or
    // to answer a pure position query; other seeks skip the query.
    if (from == fromBegin || (from == fromCurrent && offset == 0)) {
      uint64_t now = KX_FileBase::GetPosition();
      if (from == fromBegin && offset >= 0) {
        uint64_t target = static_cast<uint64_t>(offset);
        // Relative when the target is ahead, or behind by no more than the
        // target itself.
        if (target >= now || now - target <= target) {
          // At 1000, a target of 900 is 100 behind, no more than 900, so it becomes -100 from the
          // current position; the unsigned difference wraps and the cast restores the sign. A
          // target of 300 is 700 behind, more than 300, and stays a seek from the beginning.
          offset = static_cast<int64_t>(target - now);
          from = fromCurrent;
        }
      }
      // Also reached when the target equals the current position, since the step above made the
      // offset 0; no seek is issued then.
      if (from == fromCurrent && offset == 0) {
        *position = now;
        return true;
      }
    }
    *position = KX_FileBase::Seek(offset, from);
    return true;
  } catch (...) {
    kx::Trace("$$$ [ 235-KX_File ] Seek - Fail !\n");
    *position = 0;
    return false;
  }
}

uint64_t KX_File::Seek(int64_t offset, unsigned from) {
  uint64_t position = 0;
  SeekChecked(offset, from, &position);
  return position;
}

void KX_File::SeekToBegin() {
  if (!IsOpen()) return;
  ReadSide hold(this);
  try {
    KX_FileBase::Seek(0, fromBegin);
  } catch (...) {
    kx::Trace("$$$ [ 235-KX_File ] SeekToBegin - Fail !\n");
  }
}

// The returned position is the file's length, with 0 also for a closed file or a failure.
uint64_t KX_File::SeekToEnd() {
  if (!IsOpen()) return 0;
  ReadSide hold(this);
  try {
    return KX_FileBase::Seek(0, fromEnd);
  } catch (...) {
    kx::Trace("$$$ [ 235-KX_File ] SeekToEnd - Fail !\n");
    return 0;
  }
}

// expected is the absolute position the seek must land on, whatever the origin. In a file of 1000
// bytes, -128 from the end must land on 872; if the file has grown to 1100 it lands on 972 and
// nothing is read.
int KX_File::SeekAndRead(int64_t position, uint64_t expected, unsigned origin, unsigned size, void* buffer) {
  uint64_t now = 0;
  // A failed seek must not read at wherever the file happens to be, even
  // when the expected position is 0.
  if (!SeekChecked(position, origin, &now) || now != expected) return 0;
  return ReadExact(buffer, size);
}

int KX_File::SeekAndWrite(int64_t position, uint64_t expected, unsigned origin, unsigned size,
                          const void* buffer) {
  uint64_t now = 0;
  // The same check guards the write, so a file of unexpected length is not overwritten at the
  // wrong place.
  if (!SeekChecked(position, origin, &now) || now != expected) return 0;
  return WriteBuf(buffer, size);
}

std::string KX_File::GetFileName() const {
  if (!IsOpen()) return std::string();
  try {
    return KX_FileBase::GetFileName();
  } catch (...) {
    kx::Trace("$$$ [ 235-KX_File ] GetFileName - Fail !\n");
    return std::string();
  }
}

std::string KX_File::GetFileTitle() const {
  if (!IsOpen()) return std::string();
  try {
    return KX_FileBase::GetFileTitle();
  } catch (...) {
    kx::Trace("$$$ [ 235-KX_File ] GetFileTitle - Fail !\n");
    return std::string();
  }
}

std::string KX_File::GetFilePath() const {
  if (!IsOpen()) return std::string();
  try {
    return KX_FileBase::GetFilePath();
  } catch (...) {
    kx::Trace("$$$ [ 235-KX_File ] GetFilePath - Fail !\n");
    return std::string();
  }
}

namespace kx {

int SetStatus(const char* name, const KX_FileStatus& status) {
  if (!name) return 0;
  try {
    KX_FileBase::SetStatus(name, status);
    return 1;
  } catch (const KX_FileException& e) {
    Trace("$$$ [ 235-KX_File ] SetStatus - Fail ! ( Err : %d )\n", e.cause);
  } catch (...) {
    Trace("$$$ [ 235-KX_File ] SetStatus - Fail ! ( Err : %d )\n", kxp::kCauseGeneric);
  }
  return 0;
}

int GetStatus(const char* name, KX_FileStatus& status) {
  if (!name) return 0;
  try {
    // A plain false from the base gives 0 without a trace; only exceptions are traced.
    return KX_FileBase::GetStatus(name, status) ? 1 : 0;
  } catch (const KX_FileException& e) {
    Trace("$$$ [ 235-KX_File ] GetStatus Fail - Err : %d.\n", e.cause);
  } catch (...) {
    Trace("$$$ [ 235-KX_File ] GetStatus Fail - Err : %d.\n", kxp::kCauseGeneric);
  }
  return 0;
}

int SetFileAttributesA(const char* name, uint32_t attributes) {
  if (!name) return 0;
  try {
    return kxp::SetAttributes(name, attributes, nullptr) ? 1 : 0;
  } catch (...) {
    Trace("$$$ [ 235-KX_File ] SetFileAttributesA - Fail ! ( Err : %d )\n", kxp::kCauseGeneric);
    return 0;
  }
}

uint32_t GetFileAttributesA(const char* name) {
  // 0 would read as a valid set with no attribute bits, so failure needs its own value.
  if (!name) return kxp::kInvalidAttributes;
  try {
    return kxp::GetAttributes(name, nullptr);
  } catch (...) {
    Trace("$$$ [ 235-KX_File ] GetFileAttributesA - Fail ! ( Err : %d )\n", kxp::kCauseGeneric);
    return kxp::kInvalidAttributes;
  }
}

int GetFileAttributesExA(const char* name, FileAttributeData* data) {
  if (!name || !data) return 0;
  try {
    kxp::FileStatus st;
    // Returns before data is touched, so the caller's structure keeps its old contents.
    if (!kxp::GetFileStatus(name, &st, nullptr)) return 0;
    data->attributes = st.attributes;
    data->creationTime = st.creationTime;
    data->lastAccessTime = st.accessTime;
    data->lastWriteTime = st.modificationTime;
    data->size = st.size;
    return 1;
  } catch (...) {
    Trace("$$$ [ 235-KX_File ] GetFileAttributesExA - Fail ! ( Err : %d )\n", kxp::kCauseGeneric);
    return 0;
  }
}

int DeleteFile(const char* name) {
  if (!name) return 0;
  // Zeroed, so the name is followed by the double terminator the shell's
  // file list needs.
  wchar_t wide[260];
  std::memset(wide, 0, sizeof wide);
  // The limit of 259 keeps the last of the 260 elements zero.
  if (kxp::SystemToWide(name, wide, 259) == kxp::kTextTooLong) {
    // Cut, the name could be a folder above the file meant, which the shell
    // would delete with everything in it.
    Trace("$$$ [ 235-KX_File ] SHFileOperationW or DeleteFileW - Fail !\n");
    return 0;
  }
  return DeleteFile(wide);
}

int DeleteFile(const wchar_t* name) {
  if (!name) return 0;
  try {
    std::wstring path(name);
    if (kxp::ShellDelete(path, nullptr)) return 1;
    // Tried only when the shell delete reports failure; an exception from it goes straight to the
    // catch and skips this second try.
    return kxp::PlainDelete(path, nullptr) ? 1 : 0;
  } catch (...) {
    Trace("$$$ [ 235-KX_File ] SHFileOperationW or DeleteFileW - Fail !\n");
    return 0;
  }
}

int FileIsExist(const char* nameOrPattern) {
  if (!nameOrPattern) return 0;
  try {
    bool found = false;
    // The entry itself is ignored, so whatever the search reports counts as existing. One hit
    // settles the answer.
    kxp::FindFiles(nameOrPattern, [&found](const kxp::FindEntry&) {
      found = true;
      return false;
    }, nullptr);
    return found ? 1 : 0;
  } catch (...) {
    Trace("$$$ [ 235-KX_File ] FileIsExist - Fail !\n");
    return 0;
  }
}

// The current folder belongs to the whole process, so relative paths in other threads are affected
// while it is changed, and stay so after success when restore is 0. The old folder has to be
// fetched before the change.
int ProbeFolder(const char* folder, int restore, unsigned size, char* previous) {
  if (!folder || !*folder) return 0;
  std::string before = kxp::GetCurrentFolder();
  int result = kxp::SetCurrentFolder(folder, nullptr) ? 1 : 0;
  if (restore) kxp::SetCurrentFolder(before, nullptr);
  if (previous && size > 0) {
    size_t n = before.size() < size - 1 ? before.size() : size - 1;
    std::memcpy(previous, before.data(), n);
    previous[n] = 0;
  }
  return result;
}

bool RetryWhileShared(uint32_t budgetMs, const std::function<bool(uint32_t& osError)>& attempt) {
  const uint32_t begun = kxp::TickCount();
  for (;;) {
    // Cleared for each attempt, so one that fails without giving a code ends the loop instead of
    // reusing the last code.
    uint32_t osError = 0;
    if (attempt(osError)) return true;
    if (osError != kxp::kErrSharingViolation) return false;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. The check comes after the attempt, so a budget of 0 still gets one try.
    const uint32_t spent = kxp::TickCount() - begun;
    if (spent >= budgetMs) return false;
    // Sleeps no longer than what is left: with a budget of 12 and 10 spent it asks for 2 ms, then
    // tries once more.
    kxp::SleepMs(std::min<uint32_t>(5, budgetMs - spent));
  }
}

bool OpenWhenShared(KX_File& file, const std::string& name, unsigned flags, KX_DriveLock* lock, uint32_t budgetMs) {
  return RetryWhileShared(budgetMs, [&](uint32_t& osError) {
    if (file.Open(name.c_str(), flags, lock)) return true;
    // Carries the cause out to the retry loop, which goes on for a sharing violation alone; a
    // missing file, for instance, fails at once.
    osError = file.openError.osError;
    return false;
  });
}

}  // namespace kx
