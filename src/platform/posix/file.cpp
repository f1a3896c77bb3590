/*
 * Implements File on POSIX descriptors, with Windows-style sharing modes, range locks and error
 * codes. Open checks the path and flags, opens the descriptor, claims the sharing markers and only
 * then truncates and fills in the object's state. Sharing markers and range locks are both fcntl
 * locks owned by the open file description: markers sit at kMarkerBase and up, ranges below it,
 * and a short flock guards each check-and-take. When memory_ is set, the methods hand the call to
 * it instead of the descriptor. Errno values are translated to the kErr codes before they reach
 * the caller.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/fault.h"
#include "platform/memory_file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/posix/file_posix.h"

namespace kxp {
namespace posix {

FileError ErrnoError(int e, const std::string& nativePath) {
  int32_t code;
  switch (e) {
    case ENOENT: {
      code = kErrFileNotFound;
      // Windows tells a missing folder on the way from a missing file.
      size_t slash = nativePath.find_last_of('/');
      // With /a/b/c.txt, a missing /a/b gives kErrPathNotFound, while an existing /a/b leaves
      // kErrFileNotFound. A file directly under the root, or a call without a path, skips the test
      // because there is no parent name to look up.
      if (slash != std::string::npos && slash > 0) {
        struct stat st;
        std::string parent = nativePath.substr(0, slash);
        if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) code = kErrPathNotFound;
      }
      break;
    }
    case ENOTDIR: code = kErrPathNotFound; break;
    case ENAMETOOLONG: code = kErrFilenameTooLong; break;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY: code = kErrAccessDenied; break;
    case EROFS: code = kErrWriteProtect; break;
    case EEXIST: code = kErrFileExists; break;
    case EMFILE:
    case ENFILE: code = kErrTooManyOpenFiles; break;
    case EBADF: code = kErrInvalidHandle; break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: code = kErrDiskFull; break;
    case ESPIPE: code = kErrSeekOnDevice; break;
    case EINVAL: code = kErrInvalidParameter; break;
    case ENOTEMPTY: code = kErrDirNotEmpty; break;
    case EXDEV: code = kErrNotSameDevice; break;
    case EAGAIN: code = kErrLockViolation; break;
    case ELOOP: code = kErrBadPathname; break;
    case EOPNOTSUPP: code = kErrNotSupported; break;
    default: code = kErrGenFailure; break;
  }
  return MakeFileError(code);
}

// Converts a path for the system calls. An empty path and one that cannot be converted both report
// kErrPathNotFound.
bool Native(const std::string& path, std::string* native, FileError* err) {
  if (path.empty()) {
    FailOs(err, kErrPathNotFound);
    return false;
  }
  if (!ToNativePath(path, native)) {
    FailOs(err, kErrPathNotFound);
    return false;
  }
  return true;
}

bool MarkerHeldByOthers(int fd, int marker) {
  // The open-description lock commands require l_pid to be zero, which this initializer provides.
  struct flock fl = {};
  // Asking about a write lock finds a holder of either kind, including the read locks that
  // TakeMarker places. Locks held through fd itself are not reported, so an opener does not
  // collide with its own markers.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase + marker;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Opens its own description, so a File open in this same process counts as a user too. A file that
// cannot be opened is reported as not in use.
bool FileInUse(const std::string& nativePath) {
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO.
  int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  bool used = MarkerHeldByOthers(fd, kHasRead) || MarkerHeldByOthers(fd, kHasWrite);
  ::close(fd);
  return used;
}

}  // namespace posix

using namespace posix;

namespace {

// The attribute bits are kept as hexadecimal text in this extended attribute of the file.
const char kAttribXattr[] = "user.kxdbman.attrib";

bool TakeMarker(int fd, int marker) {
  struct flock fl = {};
  // Read locks can overlap, so several openers can hold the same marker at once, for example many
  // readers on kHasRead.
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase + marker;
  fl.l_len = 1;
  // The lock belongs to the open description, not the process. Two opens in one process therefore
  // see each other, and closing some other descriptor of the file does not drop the lock, as it
  // would with F_SETLK.
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Holds flock(LOCK_EX) on a descriptor: the check-and-take of sharing
// markers and range locks must not interleave with another opener's.
class Guard {
 public:
  explicit Guard(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // The descriptor stays open after the check, so the flock must be released here or the next
  // opener would wait until the file is closed.
  ~Guard() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

bool AcquireSharing(int fd, bool wantRead, bool wantWrite, bool denyRead, bool denyWrite) {
  Guard guard(fd);
  // Each wanted access is tested against the denials of others, and each denial against the access
  // others already have. If a reader holds kDeniesWrite, a second opener asking for read and write
  // fails on the wantWrite test, while one that only reads and denies nothing passes.
  if ((wantRead && MarkerHeldByOthers(fd, kDeniesRead)) ||
      (wantWrite && MarkerHeldByOthers(fd, kDeniesWrite)) ||
      (denyRead && MarkerHeldByOthers(fd, kHasRead)) ||
      (denyWrite && MarkerHeldByOthers(fd, kHasWrite)))
    return false;
  // Markers are read locks, so a descriptor without read access cannot
  // hold them; such opens only take part in the check above.
  bool ok = true;
  if (wantRead) ok = TakeMarker(fd, kHasRead) && ok;
  if (wantWrite) ok = TakeMarker(fd, kHasWrite) && ok;
  if (denyRead) ok = TakeMarker(fd, kDeniesRead) && ok;
  if (denyWrite) ok = TakeMarker(fd, kDeniesWrite) && ok;
  (void)ok;
  return true;
}

// True when another open description holds a range lock overlapping
// [position, position + count).
bool RangeLockedByOthers(int fd, uint64_t position, uint64_t count) {
  // fcntl takes a zero length as "to the end of the file", which would also cover the sharing
  // markers.
  if (count == 0) return false;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(position);
  fl.l_len = static_cast<off_t>(count);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool HasHiddenOrSystem(const std::string& native) {
  char text[32];
  // getxattr adds no terminator, so one byte is kept for it. A missing attribute, or one too long
  // for the buffer, counts as neither hidden nor system.
  ssize_t n = ::getxattr(native.c_str(), kAttribXattr, text, sizeof text - 1);
  if (n <= 0) return false;
  text[n] = 0;
  return (std::strtoul(text, nullptr, 16) & (kAttrHidden | kAttrSystem)) != 0;
}

// Range locks must stay below the sharing markers.
bool ValidRange(uint64_t position, uint64_t count) {
  uint64_t limit = static_cast<uint64_t>(kMarkerBase);
  // Subtracting instead of adding keeps a huge count from overflowing. A range starting at limit -
  // 1 may be one byte long, not two.
  return position < limit && count <= limit - position;
}

}  // namespace

namespace posix {
// Makes the sharing claim of File::Open available for a descriptor opened elsewhere. The markers
// last as long as the open description behind fd.
bool ClaimSharing(int fd, bool wantRead, bool wantWrite, bool denyRead, bool denyWrite) {
  return AcquireSharing(fd, wantRead, wantWrite, denyRead, denyWrite);
}
}  // namespace posix

// A close error is lost here; call Close first to learn of it.
File::~File() { Close(nullptr); }

bool File::Open(const std::string& path, uint32_t flags, FileError* err) {
  if (IsOpen()) {
    FailOs(err, kErrInvalidHandle);
    return false;
  }
  if (FaultHit(FaultOp::kOpen, err)) return false;
  // In-memory names are handled before the conversion to a native path, since they do not name a
  // file on disk.
  if (MemoryOpen::Names(path)) return OpenInMemory(path, flags, err);
  std::string native;
  if (!Native(path, &native, err)) return false;
  uint32_t access = flags & 0x3;
  if (access == 0x3) {
    FailOs(err, kErrInvalidParameter);
    return false;
  }
  // Access other than write-only includes reading, and access other than read-only includes
  // writing, so read-write sets both.
  bool wantRead = access != kModeWrite;
  bool wantWrite = access != kModeRead;
  bool denyRead = false, denyWrite = false;
  switch (flags & 0x70) {
    case kShareCompat:
    case kShareExclusive: denyRead = denyWrite = true; break;
    case kShareDenyWrite: denyWrite = true; break;
    case kShareDenyRead: denyRead = true; break;
    case kShareDenyNone: break;
    default: FailOs(err, kErrInvalidParameter); return false;
  }
  bool create = (flags & kModeCreate) != 0;
  // Creating empties an existing file unless kModeNoTruncate is given; without kModeCreate that
  // flag has no effect here.
  bool truncate = create && !(flags & kModeNoTruncate);

  struct stat st;
  // A name ending in a slash cannot be opened as a file. The stat only decides whether the error
  // speaks of an existing folder or a bad name.
  if (!native.empty() && native.back() == '/') {
    bool folder = ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    FailOs(err, folder ? kErrAccessDenied : kErrInvalidName);
    return false;
  }
  // The branch for a missing file reads the errno of this stat, so no other call may come between
  // them.
  bool existed = ::stat(native.c_str(), &st) == 0;
  if (existed) {
    // The read-only attribute binds every account, root included. Only
    // regular files are opened: the open of a FIFO would wait for a writer.
    if (!S_ISREG(st.st_mode) || (wantWrite && IsReadOnlyMode(st.st_mode))) {
      FailOs(err, kErrAccessDenied);
      return false;
    }
    // Overwriting a hidden or system file without asking for those
    // attributes is refused.
    if (truncate && HasHiddenOrSystem(native)) {
      FailOs(err, kErrAccessDenied);
      return false;
    }
  } else if (!create || errno != ENOENT) {
    FailErrno(err, errno, native);
    return false;
  }
  // Handles are never inherited across exec: nothing in the suite starts
  // processes that inherit handles, and an inherited descriptor would keep
  // its sharing markers alive in the child.
  int oflags = O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
  // Write-only opens still read the descriptor's own markers.
  int fd = ::open(native.c_str(), oflags | (wantWrite ? O_RDWR : O_RDONLY), 0666);
  // A file with write but no read permission refuses O_RDWR. Only a write-only request can fall
  // back to O_WRONLY; a read-write one needs the read access.
  if (fd < 0 && errno == EACCES && access == kModeWrite) fd = ::open(native.c_str(), oflags | O_WRONLY, 0666);
  if (fd < 0) {
    FailErrno(err, errno, native);
    return false;
  }
  // The path may have been replaced since the stat above, so the type is tested again on the
  // descriptor that was really opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    FailOs(err, kErrAccessDenied);
    return false;
  }
  if (!AcquireSharing(fd, wantRead, wantWrite, denyRead, denyWrite)) {
    ::close(fd);
    FailOs(err, kErrSharingViolation);
    return false;
  }
  // Truncation waits until sharing is granted. With O_TRUNC in the open call, a file in use
  // elsewhere would be emptied before the refusal.
  if (truncate && existed) {
    if (::ftruncate(fd, 0) != 0) {
      // The error is translated before close, which may change errno.
      FileError e = ErrnoError(errno, native);
      ::close(fd);
      Fail(err, e);
      return false;
    }
    // An overwritten file is a new file: archive only.
    ::removexattr(native.c_str(), kAttribXattr);
  }
  // State is stored only after every step has succeeded, so a failed open leaves the File closed.
  handle_ = fd;
  flags_ = flags;
  path_ = path;
  locks_.clear();
  return true;
}

bool File::Read(void* buffer, uint32_t size, uint32_t* done, FileError* err) {
  if (memory_) return memory_->Read(buffer, size, done, err);
  // Cleared first, so that a failure before any transfer reports zero bytes.
  if (done) *done = 0;
  if (!IsOpen()) {
    FailOs(err, kErrInvalidHandle);
    return false;
  }
  if (FaultHit(FaultOp::kRead, err)) return false;
  if ((flags_ & 0x3) == kModeWrite) {
    FailOs(err, kErrAccessDenied);
    return false;
  }
  if (size == 0) return true;
  if (!buffer) {
    FailOs(err, kErrInvalidParameter);
    return false;
  }
  int fd = static_cast<int>(handle_);
  uint32_t total = 0;
  char* out = static_cast<char*>(buffer);
  // A single read may return fewer bytes than asked, so the loop runs until the buffer is full or
  // the file ends. Reaching the end is success with a short count: asking for 100 bytes with 60
  // left returns true and sets done to 60.
  while (total < size) {
    ssize_t n = ::read(fd, out + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailErrno(err, errno);
      // Bytes read before the error are in the buffer and the file position has moved past them,
      // so the count is reported.
      if (done) *done = total;
      return false;
    }
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
  }
  if (done) *done = total;
  return true;
}

bool File::ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* done, FileError* err) {
  if (memory_) return memory_->ReadAt(offset, buffer, size, done, err);
  if (done) *done = 0;
  if (!IsOpen()) {
    FailOs(err, kErrInvalidHandle);
    return false;
  }
  if (FaultHit(FaultOp::kRead, err)) return false;
  if ((flags_ & 0x3) == kModeWrite) {
    FailOs(err, kErrAccessDenied);
    return false;
  }
  if (size == 0) return true;
  // Keeps offset + size within INT64_MAX, so the offsets computed in the loop fit a signed off_t.
  if (!buffer || offset > static_cast<uint64_t>(INT64_MAX) - size) {
    FailOs(err, kErrInvalidParameter);
    return false;
  }
  int fd = static_cast<int>(handle_);
  uint32_t total = 0;
  char* out = static_cast<char*>(buffer);
  while (total < size) {
    // pread leaves the file position alone, so ReadAt can be mixed with Read and Seek.
    ssize_t n = ::pread(fd, out + total, size - total, static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      FailErrno(err, errno);
      if (done) *done = total;
      return false;
    }
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
  }
  if (done) *done = total;
  return true;
}

// Writes at the current position until all bytes are out. On failure, part of the data may already
// be in the file and the position moved, and the caller gets no count.
bool File::Write(const void* buffer, uint32_t size, FileError* err) {
  if (memory_) return memory_->Write(buffer, size, err);
  if (!IsOpen()) {
    FailOs(err, kErrInvalidHandle);
    return false;
  }
  if (FaultHit(FaultOp::kWrite, err)) return false;
  if ((flags_ & 0x3) == kModeRead) {
    FailOs(err, kErrAccessDenied);
    return false;
  }
  if (size == 0) return true;
  if (!buffer) {
    FailOs(err, kErrInvalidParameter);
    return false;
  }
  int fd = static_cast<int>(handle_);
  uint32_t total = 0;
  const char* in = static_cast<const char*>(buffer);
  while (total < size) {
    ssize_t n = ::write(fd, in + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailErrno(err, errno);
      return false;
    }
    // A zero result makes no progress and would repeat the loop forever, so it ends as a full
    // disk.
    if (n == 0) {
      FailOs(err, kErrDiskFull);
      return false;
    }
    total += static_cast<uint32_t>(n);
  }
  return true;
}

bool File::Seek(int64_t offset, int origin, uint64_t* position, FileError* err) {
  if (memory_) return memory_->Seek(offset, origin, position, err);
  if (!IsOpen()) {
    FailOs(err, kErrInvalidHandle);
    return false;
  }
  if (FaultHit(FaultOp::kSeek, err)) return false;
  NoteSeek(offset, origin);
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: FailOs(err, kErrInvalidParameter); return false;
  }
  // A negative absolute offset is refused before the system call. Relative ones depend on the
  // current position or length and are left to lseek.
  if (whence == SEEK_SET && offset < 0) {
    FailOs(err, kErrNegativeSeek);
    return false;
  }
  off_t r = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
  if (r < 0) {
    // lseek gives EINVAL when the target falls before the start, such as moving by -10 from
    // position 4.
    FailOs(err, errno == EINVAL ? kErrNegativeSeek : ErrnoError(errno).osError);
    return false;
  }
  if (position) *position = static_cast<uint64_t>(r);
  return true;
}

bool File::GetPosition(uint64_t* position, FileError* err) {
  if (memory_) return memory_->GetPosition(position, err);
  if (!IsOpen()) {
    FailOs(err, kErrInvalidHandle);
    return false;
  }
  // Moving by zero from the current position returns it without changing it.
  off_t r = ::lseek(static_cast<int>(handle_), 0, SEEK_CUR);
  if (r < 0) {
    FailErrno(err, errno);
    return false;
  }
  if (position) *position = static_cast<uint64_t>(r);
  return true;
}

bool File::GetLength(uint64_t* length, FileError* err) {
  if (memory_) return memory_->GetLength(length, err);
  if (!IsOpen()) {
    FailOs(err, kErrInvalidHandle);
    return false;
  }
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    FailErrno(err, errno);
    return false;
  }
  if (length) *length = static_cast<uint64_t>(st.st_size);
  return true;
}

bool File::GetIdentity(FileIdentity* identity, FileError* err) {
  if (memory_) return memory_->GetIdentity(err);
  if (!IsOpen()) {
    FailOs(err, kErrInvalidHandle);
    return false;
  }
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    FailErrno(err, errno);
    return false;
  }
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto ns = [](const struct timespec& t) { return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec); };
  // Device and inode together identify the file, and they stay the same when it is renamed within
  // its filesystem.
  identity->volume = uint64_t(st.st_dev);
  identity->index = uint64_t(st.st_ino);
  identity->size = uint64_t(st.st_size);
  identity->writeTime = ns(st.st_mtim);
  identity->changeTime = ns(st.st_ctim);
  // The subtraction is signed because a write time ahead of the clock gives a negative age. A file
  // written 2.5 seconds ago gives 2500.
  identity->writeAgeMs = (int64_t(ns(now)) - int64_t(identity->writeTime)) / 1000000;
  return true;
}

// Cuts or extends the file without moving the position; an extended part reads as zeros.
bool File::SetLength(uint64_t length, FileError* err) {
  if (memory_) return memory_->SetLength(length, err);
  if (!IsOpen()) {
    FailOs(err, kErrInvalidHandle);
    return false;
  }
  if ((flags_ & 0x3) == kModeRead) {
    FailOs(err, kErrAccessDenied);
    return false;
  }
  // A larger value would turn negative when cast to off_t.
  if (length > static_cast<uint64_t>(LLONG_MAX)) {
    FailOs(err, kErrInvalidParameter);
    return false;
  }
  int r;
  do {
    r = ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    FailErrno(err, errno);
    return false;
  }
  return true;
}

bool File::Flush(FileError* err) {
  if (memory_) return memory_->Flush(err);
  if (!IsOpen()) {
    FailOs(err, kErrInvalidHandle);
    return false;
  }
  // Flushing needs write access, as on Windows.
  if ((flags_ & 0x3) == kModeRead) {
    FailOs(err, kErrAccessDenied);
    return false;
  }
  if (::fsync(static_cast<int>(handle_)) != 0) {
    FailErrno(err, errno);
    return false;
  }
  return true;
}

bool File::LockRange(uint64_t position, uint64_t count, FileError* err) {
  if (memory_) return memory_->LockRange(position, count, err);
  if (!IsOpen()) {
    FailOs(err, kErrInvalidHandle);
    return false;
  }
  // This check comes first because it also keeps the end sums in the loop below from overflowing.
  if (!ValidRange(position, count)) {
    FailOs(err, kErrInvalidParameter);
    return false;
  }
  // The kernel reports no conflict between locks of one open description, so overlaps within this
  // File are found in locks_. With 100 to 149 held, a request at 149 conflicts, while one at 150
  // only touches the end and passes.
  for (const auto& held : locks_) {
    if (position < held.first + held.second && held.first < position + count) {
      FailOs(err, kErrLockViolation);
      return false;
    }
  }
  if (count == 0) {
    // An empty range conflicts with nothing (and a zero length would mean
    // "to the end" to fcntl).
    locks_.emplace_back(position, count);
    return true;
  }
  int fd = static_cast<int>(handle_);
  // Held until return, so that the check and the lock below act as one step against other openers
  // using the guard.
  Guard guard(fd);
  if (RangeLockedByOthers(fd, position, count)) {
    FailOs(err, kErrLockViolation);
    return false;
  }
  struct flock fl = {};
  // A read-only descriptor can only place a read lock; exclusivity comes
  // from the check above, made under the guard.
  fl.l_type = (flags_ & 0x3) == kModeRead ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(position);
  fl.l_len = static_cast<off_t>(count);
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    // fcntl may report a conflicting lock as either EAGAIN or EACCES.
    FailOs(err, errno == EAGAIN || errno == EACCES ? kErrLockViolation : ErrnoError(errno).osError);
    return false;
  }
  // Recorded only once the kernel lock is in place, so UnlockRange can rely on the entry.
  locks_.emplace_back(position, count);
  return true;
}

bool File::UnlockRange(uint64_t position, uint64_t count, FileError* err) {
  if (memory_) return memory_->UnlockRange(position, count, err);
  if (!IsOpen()) {
    FailOs(err, kErrInvalidHandle);
    return false;
  }
  for (auto it = locks_.begin(); it != locks_.end(); ++it) {
    // Only the exact range that was locked can be released: after locking 0 with count 100,
    // unlocking 0 with count 50 gives kErrNotLocked.
    if (it->first != position || it->second != count) continue;
    // An empty range has no kernel lock. Passing its zero length to fcntl would unlock everything
    // from position to the end, the sharing markers included.
    if (count == 0) {
      locks_.erase(it);
      return true;
    }
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(position);
    fl.l_len = static_cast<off_t>(count);
    if (::fcntl(static_cast<int>(handle_), F_OFD_SETLK, &fl) != 0) {
      FailErrno(err, errno);
      return false;
    }
    // The entry goes only after the kernel has let go, so a failed unlock can be tried again.
    locks_.erase(it);
    return true;
  }
  FailOs(err, kErrNotLocked);
  return false;
}

bool File::Close(FileError* err) {
  if (memory_) return CloseInMemory();
  // Closing a File that is not open succeeds, so the destructor can follow an explicit Close.
  if (!IsOpen()) return true;
  int fd = static_cast<int>(handle_);
  // The object is reset before close runs, so the File counts as closed even if the call fails and
  // the descriptor is not closed twice.
  handle_ = kInvalid;
  flags_ = 0;
  locks_.clear();
  // The descriptor is gone even when close reports an error; so are its locks.
  if (::close(fd) != 0 && errno != EINTR) {
    FailErrno(err, errno);
    return false;
  }
  return true;
}

}  // namespace kxp
