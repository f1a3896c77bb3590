/*
 * Carries out Windows file-system calls on a POSIX host, from attributes and times to copying,
 * deleting, searching and path building. A typical call turns a Windows path into a host path,
 * stats it and then acts, reporting failure as a Windows error code. Rules that POSIX does not
 * enforce, such as refusing to delete a read-only or open file, are checked by hand before the
 * system call. The copy, move and delete entry points ask FaultHit first and then hand over to
 * shared helpers. Attributes pass through one reader and one writer, so listings, status and
 * copies agree on them.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/codepage.h"
#include "platform/fault.h"
#include "platform/fs_internal.h"
#include "platform/path.h"
#include "platform/posix/file_posix.h"

namespace kxp {

// Attributes that POSIX lacks live in the extended attribute
// "user.kxdbman.attrib": the hidden (0x2), system (0x4) and archive (0x20)
// bits as ASCII hexadecimal without prefix, e.g. "24" for system + archive.
// Without it a file has archive and a folder nothing, as new ones have on
// Windows. Read-only is the absence of every write bit of the mode.
// A creation time set through SetFileStatus is kept in
// "user.kxdbman.btime" as "<seconds>.<nanoseconds>" since the epoch, since
// the birth time of an inode cannot be set.
namespace posix {
namespace {
const char kAttribXattr[] = "user.kxdbman.attrib";
const char kBirthXattr[] = "user.kxdbman.btime";
// Limits both directions: other bits are dropped before the text is written and ignored when it is
// read back.
constexpr uint32_t kExtraMask = kAttrHidden | kAttrSystem | kAttrArchive;
}  // namespace

// Expects st to describe nativePath, since the mode comes from st but the extra bits are read by
// path. The result is never 0: an object with no bit at all reports kAttrNormal.
uint32_t AttributesOf(const std::string& nativePath, const struct stat& st) {
  bool dir = S_ISDIR(st.st_mode);
  uint32_t a = dir ? static_cast<uint32_t>(kAttrDirectory) : 0u;
  if (IsReadOnlyMode(st.st_mode)) a |= kAttrReadOnly;
  if (!dir && !S_ISREG(st.st_mode)) a |= kAttrDevice;
  char text[32];
  ssize_t n = ::getxattr(nativePath.c_str(), kAttribXattr, text, sizeof text - 1);
  // A stored "0" has length 1 and so lands here, giving no extra bits; the archive default below
  // applies only when there is no readable text. "24" parses as 0x24, which is system plus
  // archive.
  if (n > 0) {
    text[n] = 0;
    a |= static_cast<uint32_t>(std::strtoul(text, nullptr, 16)) & kExtraMask;
  } else if (!dir) {
    a |= kAttrArchive;
  }
  return a ? a : kAttrNormal;
}

// Clearing all three bits writes "0" instead of removing the attribute, because AttributesOf would
// take a file without it as having archive. The n bytes written exclude the terminator, which the
// reader adds itself.
bool StoreExtraAttributes(const std::string& nativePath, uint32_t attributes, FileError* err) {
  char text[16];
  int n = std::snprintf(text, sizeof text, "%x", attributes & kExtraMask);
  if (::setxattr(nativePath.c_str(), kAttribXattr, text, static_cast<size_t>(n), 0) == 0) return true;
  FailErrno(err, errno, nativePath);
  return false;
}

void ToLocalSysTime(const struct timespec& ts, SysTime* out) {
  // localtime_r need not read TZ itself; do it once.
  static const bool zoneRead = (::tzset(), true);
  (void)zoneRead;
  time_t t = ts.tv_sec;
  struct tm tm;
  // A time the C library cannot express yields a value-initialized SysTime rather than an error,
  // as the function has no way to report one.
  if (!::localtime_r(&t, &tm)) {
    *out = SysTime{};
    return;
  }
  out->year = static_cast<uint16_t>(tm.tm_year + 1900);
  out->month = static_cast<uint16_t>(tm.tm_mon + 1);
  out->dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  out->day = static_cast<uint16_t>(tm.tm_mday);
  out->hour = static_cast<uint16_t>(tm.tm_hour);
  out->minute = static_cast<uint16_t>(tm.tm_min);
  // A leap second shows as 59, as Windows never reports 60.
  out->second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  // Cuts down to whole milliseconds: 1999999 ns becomes 1. A time that goes through SysTime and
  // back therefore loses its finer part.
  out->milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

// Reverse of ToLocalSysTime. On false, out is left untouched, which SetFileStatus relies on only
// in that it stops there. The first test covers ranges alone; whether the day exists in its month
// is settled after mktime.
bool FromLocalSysTime(const SysTime& t, struct timespec* out) {
  if (t.year < 1601 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 ||
      t.minute > 59 || t.second > 59 || t.milliseconds > 999)
    return false;
  struct tm tm = {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // Lets mktime work out whether daylight saving time applies on that date; SysTime does not carry
  // it.
  tm.tm_isdst = -1;
  time_t s = ::mktime(&tm);
  // -1 is both mktime's error value and the second before the epoch, so it is accepted as a time
  // only when the date is 31 December 1969.
  if (s == static_cast<time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) return false;
  // mktime normalizes tm instead of refusing it: 31 April comes back as 1 May, so day 1 no longer
  // matches the 31 asked for.
  if (tm.tm_mday != t.day || tm.tm_mon != t.month - 1) return false;  // 31 April and the like
  out->tv_sec = s;
  out->tv_nsec = static_cast<long>(t.milliseconds) * 1000000L;
  return true;
}

}  // namespace posix

using namespace posix;

namespace {

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Splits a Windows path at its last separator: folder part (with the
// separator) and name.
void SplitLast(const std::string& path, std::string* folder, std::string* name) {
  // Folder plus name gives back the path exactly in each branch, which lets ShellDelete put a
  // found name behind the folder part. "D:\Rec\*.dat" splits into "D:\Rec\" and "*.dat".
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) {
    // "C:name" is relative to the drive.
    if (path.size() >= 2 && path[1] == ':') {
      *folder = path.substr(0, 2);
      *name = path.substr(2);
    } else {
      folder->clear();
      *name = path;
    }
    return;
  }
  *folder = path.substr(0, cut + 1);
  *name = path.substr(cut + 1);
}

// Leaves out "." so that names in the current folder stay bare, and adds no second slash after the
// root folder "/".
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Host path for an object to be created at a Windows path: existing folders
// are matched without regard to case, the last name is kept as written.
bool NativeForNew(const std::string& path, std::string* out, FileError* err) {
  std::string folder, name;
  SplitLast(path, &folder, &name);
  // A trailing separator leaves no last name, so "D:\Rec\New\" is tried again as "D:\Rec\New". The
  // retry happens only when something was trimmed and something is left; a bare "D:" or a lone "\"
  // goes to Native instead, which also ends the recursion.
  if (name.empty()) {
    std::string trimmed = path;
    while (!trimmed.empty() && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
    if (trimmed.empty() || trimmed == path) return Native(path, out, err);
    return NativeForNew(trimmed, out, err);
  }
  std::string nativeFolder;
  if (folder.empty()) {
    nativeFolder = ".";
  } else if (!Native(folder, &nativeFolder, err)) {
    return false;
  }
  *out = Join(nativeFolder, name);
  return true;
}

// Tries three sources in order: the time stored by SetFileStatus, the birth time of the inode, and
// last a stand-by from st. The stored one must come first, or a creation time set by a caller
// would never show.
struct timespec BirthTime(const std::string& native, const struct stat& st) {
  char text[64];
  ssize_t n = ::getxattr(native.c_str(), kBirthXattr, text, sizeof text - 1);
  if (n > 0) {
    text[n] = 0;
    char* end = nullptr;
    long long sec = std::strtoll(text, &end, 10);
    // The digits after the dot are a plain count of nanoseconds, not a decimal fraction:
    // "86400.005000000" gives 86400 s and 5000000 ns. Base 10 is given outright so that the
    // leading zeros are not taken for octal.
    long nsec = (end && *end == '.') ? std::strtol(end + 1, nullptr, 10) : 0;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = nsec;
    return ts;
  }
  struct statx sx;
  // Success alone is not enough: statx also returns 0 on file systems without birth times and then
  // leaves the bit out of stx_mask.
  if (::statx(AT_FDCWD, native.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(sx.stx_btime.tv_sec);
    ts.tv_nsec = static_cast<long>(sx.stx_btime.tv_nsec);
    return ts;
  }
  // No birth time on this file system: the older of change and write times.
  return st.st_ctim.tv_sec < st.st_mtim.tv_sec ? st.st_ctim : st.st_mtim;
}

// Shared by GetFileStatus and FindFiles, so both report the same values for an object. The name is
// left to the caller, and a folder has size 0 whatever its inode says.
void FillEntry(const std::string& native, const struct stat& st, FindEntry* e) {
  e->attributes = AttributesOf(native, st);
  e->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  ToLocalSysTime(BirthTime(native, st), &e->creationTime);
  ToLocalSysTime(st.st_mtim, &e->modificationTime);
  ToLocalSysTime(st.st_atim, &e->accessTime);
}

bool StatPath(const std::string& native, struct stat* st, FileError* err) {
  if (::stat(native.c_str(), st) == 0) return true;
  FailErrno(err, errno, native);
  return false;
}

// Inode numbers are unique only within one device, so both must match. This recognizes one file
// under two spellings or hard links, which comparing paths would miss.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Resolves "." and links first, since a relative folder may also be a root. Only a path of the
// form "D:\" has length 3 with a colon in second place.
bool IsDriveRoot(const std::string& nativeFolder) {
  char resolved[PATH_MAX];
  if (!::realpath(nativeFolder.c_str(), resolved)) return false;
  std::string win = ToWindowsPath(resolved);
  return win.size() == 3 && win[1] == ':';
}

// Removes one file the way the plain delete does.
bool UnlinkFile(const std::string& native, const struct stat& st, FileError* err) {
  // unlink looks at the permissions of the folder, not of the file, so a read-only file would go
  // without this test.
  if (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode)) {
    FailOs(err, kErrAccessDenied);
    return false;
  }
  // POSIX would remove the name of an open file without complaint. FileInUse also answers false
  // when it cannot tell, in which case the delete goes ahead.
  if (S_ISREG(st.st_mode) && FileInUse(native)) {
    FailOs(err, kErrSharingViolation);
    return false;
  }
  if (::unlink(native.c_str()) != 0) {
    FailErrno(err, errno, native);
    return false;
  }
  return true;
}

// Removes a file, or a folder with everything in it; stops at the first
// failure, as the shell does.
bool RemoveTree(const std::string& native, FileError* err) {
  struct stat st;
  // lstat keeps a link to a folder from being followed: the link itself is removed and the folder
  // behind it keeps its contents.
  if (::lstat(native.c_str(), &st) != 0) {
    FailErrno(err, errno, native);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (S_ISLNK(st.st_mode)) {
      if (::unlink(native.c_str()) == 0) return true;
      FailErrno(err, errno, native);
      return false;
    }
    return UnlinkFile(native, st, err);
  }
  DIR* dir = ::opendir(native.c_str());
  if (!dir) {
    FailErrno(err, errno, native);
    return false;
  }
  // The names are gathered and the stream closed before anything is removed, so deletions do not
  // disturb readdir and a deep tree does not hold one descriptor per level.
  std::vector<std::string> names;
  while (struct dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.push_back(d->d_name);
  }
  ::closedir(dir);
  // What was removed before the failure stays removed; err describes the entry that stopped it.
  for (const std::string& n : names)
    if (!RemoveTree(Join(native, n), err)) return false;
  if (::rmdir(native.c_str()) != 0) {
    FailErrno(err, errno, native);
    return false;
  }
  return true;
}

// Takes Windows paths, as File::Open does, and works out the host paths for the checks and the
// final touches. All refusals based on the target's state come before it is opened, so they leave
// its contents alone.
bool CopyContents(const std::string& from, const std::string& to, bool failIfExists, FileError* err) {
  std::string nativeFrom, nativeTo;
  if (!Native(from, &nativeFrom, err)) return false;
  struct stat src;
  if (!StatPath(nativeFrom, &src, err)) return false;
  if (S_ISDIR(src.st_mode)) {
    FailOs(err, kErrAccessDenied);
    return false;
  }
  if (!Native(to, &nativeTo, err)) return false;
  struct stat dst;
  if (::stat(nativeTo.c_str(), &dst) == 0) {
    if (failIfExists) {
      FailOs(err, kErrFileExists);
      return false;
    }
    // Must come before the target is cut to length 0, which would empty the source as well.
    if (SameFile(src, dst)) {
      FailOs(err, kErrSharingViolation);
      return false;
    }
    if (S_ISDIR(dst.st_mode) || (AttributesOf(nativeTo, dst) & (kAttrReadOnly | kAttrHidden))) {
      FailOs(err, kErrAccessDenied);
      return false;
    }
  } else if (!NativeForNew(to, &nativeTo, err)) {
    return false;
  }
  uint32_t attributes = AttributesOf(nativeFrom, src);

  // Both ends are shared with everyone, as the system's copy opens them: only
  // an open that denies reading the source or writing the target stops it.
  File in, out;
  if (!in.Open(from, kModeRead | kShareDenyNone, err)) return false;
  // Opening without truncation and shortening afterwards keeps the old contents when the open is
  // refused, for instance because another open denies writing.
  if (!out.Open(to, kModeWrite | kShareDenyNone | kModeCreate | kModeNoTruncate, err) || !out.SetLength(0, err))
    return false;
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    uint32_t got = 0;
    if (!in.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got, err)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!out.Write(buffer.data(), got, err)) {
      ok = false;
      break;
    }
  }
  in.Close(nullptr);
  out.Close(nullptr);
  if (!ok) {
    // A half-written copy is worse than none.
    ::unlink(nativeTo.c_str());
    return false;
  }
  // Set after both files are closed, so that no write of the copy can move the modification time
  // again. The attributes follow last because they may take the write bits away. Failure of either
  // step does not fail the copy.
  struct timespec times[2] = {src.st_atim, src.st_mtim};
  ::utimensat(AT_FDCWD, nativeTo.c_str(), times, 0);
  SetAttributes(to, attributes & ~kAttrDirectory, nullptr);
  return true;
}

// Works with two host paths for the target: nativeTo spells the last name as the caller wrote it,
// existingTo is what the lookup resolves it to. Links are examined with lstat, so a rename moves
// the link and not what it points to.
bool MoveImpl(const std::string& from, const std::string& to, bool replaceExisting, FileError* err) {
  std::string nativeFrom, nativeTo, existingTo;
  if (!Native(from, &nativeFrom, err)) return false;
  struct stat src;
  if (::lstat(nativeFrom.c_str(), &src) != 0) {
    FailErrno(err, errno, nativeFrom);
    return false;
  }
  if (!NativeForNew(to, &nativeTo, err)) return false;
  if (!Native(to, &existingTo, err)) return false;
  struct stat dst;
  if (::lstat(existingTo.c_str(), &dst) == 0) {
    // Moving "rec.dat" to "REC.DAT" finds the source itself as the existing target. Without this
    // branch it would be refused as already existing, or treated as a replacement.
    if (SameFile(src, dst)) {
      // Same object: at most a change of case.
      if (::rename(nativeFrom.c_str(), nativeTo.c_str()) != 0) {
        FailErrno(err, errno, nativeTo);
        return false;
      }
      return true;
    }
    if (!replaceExisting) {
      FailOs(err, kErrAlreadyExists);
      return false;
    }
    if (S_ISDIR(dst.st_mode) || IsReadOnlyMode(dst.st_mode) || (S_ISREG(dst.st_mode) && FileInUse(existingTo))) {
      FailOs(err, kErrAccessDenied);
      return false;
    }
    // Takes the spelling already on disk, so that rename replaces that file; the caller's spelling
    // could create a second file differing only in case.
    nativeTo = existingTo;
  }
  if (S_ISREG(src.st_mode) && FileInUse(nativeFrom)) {
    FailOs(err, kErrSharingViolation);
    return false;
  }
  if (::rename(nativeFrom.c_str(), nativeTo.c_str()) == 0) return true;
  // EXDEV means the two paths lie on different file systems, which rename cannot bridge. Only then
  // is the copy below tried, and only for something that is not a folder.
  if (errno != EXDEV) {
    FailErrno(err, errno, nativeTo);
    return false;
  }
  if (S_ISDIR(src.st_mode)) {
    FailOs(err, kErrNotSameDevice);
    return false;
  }
  // Another drive: copy, then remove the original.
  if (!CopyContents(from, to, false, err)) return false;
  // If the original cannot be removed, the call fails and both the original and the finished copy
  // remain.
  if (::unlink(nativeFrom.c_str()) != 0) {
    FailErrno(err, errno, nativeFrom);
    return false;
  }
  return true;
}

}  // namespace

// Fills out only after every lookup has succeeded, so a failed call leaves it as it was.
bool GetFileStatus(const std::string& path, FileStatus* out, FileError* err) {
  std::string native;
  if (!Native(path, &native, err)) return false;
  struct stat st;
  if (!StatPath(native, &st, err)) return false;
  FindEntry e;
  FillEntry(native, st, &e);
  out->size = e.size;
  out->attributes = e.attributes;
  out->creationTime = e.creationTime;
  out->modificationTime = e.modificationTime;
  out->accessTime = e.accessTime;
  return true;
}

// A year of 0 in any of the three times means "leave this one alone". The attributes, in contrast,
// are always applied.
bool SetFileStatus(const std::string& path, const FileStatus& status, FileError* err) {
  std::string native;
  if (!Native(path, &native, err)) return false;
  struct stat st;
  if (!StatPath(native, &st, err)) return false;
  struct timespec times[2];
  // UTIME_OMIT tells utimensat to keep that time. A converted time overwrites the mark with at
  // most 999000000 ns, so the two cannot be confused. Entry 0 is the access time, entry 1 the
  // modification time.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  struct timespec birth = {};
  bool setBirth = status.creationTime.year != 0;
  // All conversions run before the first write, so one invalid date leaves the file wholly
  // unchanged.
  if ((status.accessTime.year != 0 && !FromLocalSysTime(status.accessTime, &times[0])) ||
      (status.modificationTime.year != 0 && !FromLocalSysTime(status.modificationTime, &times[1])) ||
      (setBirth && !FromLocalSysTime(status.creationTime, &birth))) {
    FailOs(err, kErrInvalidParameter);
    return false;
  }
  // Stored ahead of the attributes, because making the file read-only first could keep the
  // extended attribute from being written.
  if (setBirth) {
    char text[48];
    int n = std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(birth.tv_sec), birth.tv_nsec);
    if (::setxattr(native.c_str(), kBirthXattr, text, static_cast<size_t>(n), 0) != 0) {
      FailErrno(err, errno, native);
      return false;
    }
  }
  if ((times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT) &&
      ::utimensat(AT_FDCWD, native.c_str(), times, 0) != 0) {
    FailErrno(err, errno, native);
    return false;
  }
  return SetAttributes(path, status.attributes, err);
}

uint32_t GetAttributes(const std::string& path, FileError* err) {
  std::string native;
  bool absent = false;
  // Uses the finding variant instead of Native so that a missing file, once noticed during
  // resolution, costs no further stat.
  if (path.empty() || !ToNativePathFinding(path, &native, &absent)) {
    FailOs(err, kErrPathNotFound);
    return kInvalidAttributes;
  }
  // The existence checks of missing files: the resolution has seen it missing.
  if (absent) {
    FailErrno(err, ENOENT, native);
    return kInvalidAttributes;
  }
  struct stat st;
  if (!StatPath(native, &st, err)) return kInvalidAttributes;
  return AttributesOf(native, st);
}

// Only read-only, hidden, system and archive have an effect; other bits are ignored. Read-only
// lives in the mode and the rest in the extended attribute, so the two writes need a careful
// order.
bool SetAttributes(const std::string& path, uint32_t attributes, FileError* err) {
  std::string native;
  if (!Native(path, &native, err)) return false;
  struct stat st;
  if (!StatPath(native, &st, err)) return false;
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = mode;
  // Setting read-only clears all three write bits, 0644 to 0444. Clearing it gives back the
  // owner's bit alone, 0444 to 0644, and a mode that already has any write bit is not changed.
  if (attributes & kAttrReadOnly)
    wanted &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  else if (IsReadOnlyMode(mode))
    wanted |= S_IWUSR;
  // A file without the extended attribute compares as archive, so asking for archive alone writes
  // nothing.
  uint32_t current = AttributesOf(native, st) & kExtraMask;
  uint32_t extra = attributes & kExtraMask;
  if (current != extra) {
    // Only a writer may set the extended attribute, so it goes on while the
    // file can still be written: before the write bits go, and on a file
    // that is read-only already with the owner's write bit lent for it.
    mode_t during = mode;
    // For a 0444 file that stays read-only, during is 0644: the attribute is stored and the last
    // chmod returns to 0444. If read-only is being cleared, during already equals wanted and no
    // second chmod follows. Asking for effective access avoids the detour for a user who may write
    // regardless of the mode.
    if (::faccessat(AT_FDCWD, native.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
      during = (IsReadOnlyMode(wanted) ? mode : wanted) | S_IWUSR;
    if (during != mode && ::chmod(native.c_str(), during) != 0) {
      FailErrno(err, errno, native);
      return false;
    }
    if (!StoreExtraAttributes(native, extra, err)) {
      // Takes the lent write bit back, so a failed call does not leave the file writable.
      if (during != mode) ::chmod(native.c_str(), mode);
      return false;
    }
    // From here mode stands for what is on disk, which is what the comparison with wanted needs.
    mode = during;
  }
  if (wanted != mode && ::chmod(native.c_str(), wanted) != 0) {
    FailErrno(err, errno, native);
    if (current != extra) StoreExtraAttributes(native, current, nullptr);
    return false;
  }
  return true;
}

// Deletes a single file and gives wildcards no special meaning. A link is removed without the
// read-only and in-use checks, as those concern the file behind it.
bool PlainDelete(const std::string& path, FileError* err) {
  if (FaultHit(FaultOp::kDelete, err)) return false;
  std::string native;
  if (!Native(path, &native, err)) return false;
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) {
    FailErrno(err, errno, native);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(native.c_str()) == 0) return true;
    FailErrno(err, errno, native);
    return false;
  }
  return UnlinkFile(native, st, err);
}

bool PlainDelete(const std::wstring& path, FileError* err) { return PlainDelete(WideToSystem(path), err); }

// Unlike PlainDelete, accepts wildcards in the last component and removes folders with their
// contents.
bool ShellDelete(const std::string& path, FileError* err) {
  if (FaultHit(FaultOp::kDelete, err)) return false;
  FaultSuppress quiet;
  std::string folder, name;
  SplitLast(path, &folder, &name);
  if (HasWildcards(name)) {
    // Collects the full list first, so nothing is deleted while the search is still running. The
    // dot entries must be left out, or "*" would take the folder itself and its parent.
    std::vector<std::string> targets;
    FileError findError;
    bool any = FindFiles(path, [&](const FindEntry& e) {
      if (e.name != "." && e.name != "..") targets.push_back(folder + e.name);
      return true;
    }, &findError);
    // In an empty folder "*" can match just the dot entries: the search succeeds but leaves no
    // targets, and that is reported as file not found.
    if (!any || targets.empty()) {
      Fail(err, any ? MakeFileError(kErrFileNotFound) : findError);
      return false;
    }
    for (const std::string& t : targets) {
      std::string native;
      if (!Native(t, &native, err) || !RemoveTree(native, err)) return false;
    }
    return true;
  }
  std::string native;
  if (!Native(path, &native, err)) return false;
  return RemoveTree(native, err);
}

bool ShellDelete(const std::wstring& path, FileError* err) { return ShellDelete(WideToSystem(path), err); }

bool ShellMove(const std::string& from, const std::string& to, FileError* err) {
  if (FaultHit(FaultOp::kMove, err)) return false;
  FaultSuppress quiet;
  std::string target = to;
  std::string nativeTo;
  struct stat st;
  // An existing folder as target means "move into it": "D:\Rec\a.dat" to "E:\Old" becomes
  // "E:\Old\a.dat". Failure to resolve the target is no error at this point, hence the null err;
  // MoveImpl resolves it again and reports.
  if (Native(to, &nativeTo, nullptr) && ::stat(nativeTo.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string folder, name;
    SplitLast(from, &folder, &name);
    target = to;
    if (target.back() != '\\' && target.back() != '/') target += '\\';
    target += name;
  }
  return MoveImpl(from, target, true, err);
}

bool CopyFileTo(const std::string& from, const std::string& to, bool failIfExists, FileError* err) {
  if (FaultHit(FaultOp::kCopy, err)) return false;
  FaultSuppress quiet;
  return CopyContents(from, to, failIfExists, err);
}

bool MoveFileTo(const std::string& from, const std::string& to, bool replaceExisting, FileError* err) {
  if (FaultHit(FaultOp::kMove, err)) return false;
  FaultSuppress quiet;
  return MoveImpl(from, to, replaceExisting, err);
}

// True means that the callback received at least one entry. A search with no match returns false
// with file not found.
bool FindFiles(const std::string& pattern, const FindCallback& callback, FileError* err) {
  std::string folder, name;
  SplitLast(pattern, &folder, &name);
  if (name.empty()) {
    FailOs(err, kErrFileNotFound);
    return false;
  }
  std::string nativeFolder;
  if (folder.empty()) {
    nativeFolder = ".";
  } else if (!Native(folder, &nativeFolder, err)) {
    return false;
  }
  DIR* dir = ::opendir(nativeFolder.c_str());
  if (!dir) {
    int e = errno;
    // A missing folder must read as path not found, to differ from a folder in which nothing
    // matches.
    FailOs(err, e == ENOENT || e == ENOTDIR ? kErrPathNotFound : ErrnoError(e, nativeFolder).osError);
    return false;
  }
  // The root of a Windows drive lists no "." and "..", while a POSIX folder has them everywhere.
  bool root = IsDriveRoot(nativeFolder);
  // Reading ends and the stream is closed before the first callback, so a callback may delete
  // entries or start another search.
  std::vector<std::string> names;
  while (struct dirent* d = ::readdir(dir)) {
    bool dots = std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0;
    if (dots && root) continue;
    if (WildcardMatch(name, d->d_name)) names.push_back(d->d_name);
  }
  ::closedir(dir);
  // One order on every file system, the order NTFS keeps.
  std::sort(names.begin(), names.end(), FoldedNameLess);
  bool any = false;
  for (const std::string& n : names) {
    std::string native = Join(nativeFolder, n);
    struct stat st;
    // stat fails on a link whose target is gone, and lstat then lists the link with its own data.
    // If both fail, the entry has vanished since it was read and is skipped.
    if (::stat(native.c_str(), &st) != 0 && ::lstat(native.c_str(), &st) != 0) continue;
    FindEntry e;
    e.name = n;
    FillEntry(native, st, &e);
    any = true;
    // Stopping early still counts as success, because any was set before the call.
    if (!callback(e)) break;
  }
  if (!any) FailOs(err, kErrFileNotFound);
  return any;
}

// Works from the far end back: an existing folder ends the recursion at once, a missing one has
// its parent made first. For "D:\Rec\New" the parent passed on is "D:\Rec\".
bool CreateFolderTree(const std::string& path, FileError* err) {
  std::string native;
  if (!NativeForNew(path, &native, err)) return false;
  struct stat st;
  if (::stat(native.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    FailOs(err, kErrAlreadyExists);
    return false;
  }
  std::string parentWin = path;
  while (!parentWin.empty() && (parentWin.back() == '\\' || parentWin.back() == '/')) parentWin.pop_back();
  size_t cut = parentWin.find_last_of("\\/");
  if (cut != std::string::npos && cut > 0) {
    std::string parent = parentWin.substr(0, cut + 1);
    // Drive roots and bare separators are never created, and stopping at them bounds the
    // recursion.
    bool driveRoot = parent.size() == 3 && parent[1] == ':';
    if (!driveRoot && parent != "\\" && parent != "\\\\" && !CreateFolderTree(parent, err)) return false;
  }
  // EEXIST is let through since another process may have made the folder in the meantime. It is
  // also what a file of that name gives, so the stat below confirms that a folder is there.
  if (::mkdir(native.c_str(), 0777) != 0 && errno != EEXIST) {
    FailErrno(err, errno, native);
    return false;
  }
  if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    FailOs(err, kErrAlreadyExists);
    return false;
  }
  return true;
}

bool RemoveFolder(const std::string& path, FileError* err) {
  std::string native;
  if (!Native(path, &native, err)) return false;
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) {
    FailErrno(err, errno, native);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    FailOs(err, kErrDirectory);
    return false;
  }
  // A process's current folder is held open on Windows.
  char cwd[PATH_MAX], resolved[PATH_MAX];
  // getcwd returns a path free of links, so the other side is resolved too before comparing. This
  // covers the current folder of this process only.
  if (::getcwd(cwd, sizeof cwd) && ::realpath(native.c_str(), resolved) && std::strcmp(cwd, resolved) == 0) {
    FailOs(err, kErrSharingViolation);
    return false;
  }
  if (::rmdir(native.c_str()) != 0) {
    FailErrno(err, errno, native);
    return false;
  }
  return true;
}

// Finds a letter first: from the root given, else from the current folder, with Z when that is
// unknown. Network paths are answered on the spot from the environment variable.
uint32_t DriveType(const std::string& root) {
  char letter = 0;
  if (root.size() >= 2 && std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':') {
    letter = root[0];
  } else if (root.size() >= 2 && (root[0] == '\\' || root[0] == '/') && (root[1] == '\\' || root[1] == '/')) {
    const char* unc = std::getenv("KXDBMAN_UNC_ROOT");
    return unc && *unc ? kDriveRemote : kDriveNoRootDir;
  } else {
    std::string cwd = GetCurrentFolder();
    letter = cwd.empty() ? 'Z' : cwd[0];
  }
  // An override wins even for a letter without a mapping; otherwise a mapped letter counts as
  // fixed.
  uint32_t forced = DriveTypeOverride(letter);
  if (forced != kDriveUnknown) return forced;
  return DriveRoot(letter).empty() ? kDriveNoRootDir : kDriveFixed;
}

// Works on the text alone and does not check that the path exists; only the current folder is
// asked for. The path is divided into a prefix that cannot be climbed out of and a rest that is
// normalized.
std::string FullPath(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string prefix, rest;
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    // \\server\share stays the root of the path.
    size_t server = p.find('\\', 2);
    size_t share = server == std::string::npos ? std::string::npos : p.find('\\', server + 1);
    prefix = share == std::string::npos ? p : p.substr(0, share);
    rest = share == std::string::npos ? std::string() : p.substr(share);
  } else if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    prefix = p.substr(0, 2);
    prefix[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(prefix[0])));
    rest = p.substr(2);
    // "D:a.dat" is relative to the drive. With the current folder "D:\Base" it becomes
    // "D:\Base\a.dat"; with the current folder on another drive it is taken from the root,
    // "D:\a.dat".
    if (rest.empty() || rest[0] != '\\') {
      std::string cwd = GetCurrentFolder();
      if (cwd.size() >= 2 && std::toupper(static_cast<unsigned char>(cwd[0])) == prefix[0])
        rest = cwd.substr(2) + "\\" + rest;
      else
        rest = "\\" + rest;
    }
  } else {
    std::string cwd = GetCurrentFolder();
    if (cwd.size() < 2) cwd = "Z:\\";
    prefix = cwd.substr(0, 2);
    rest = (!p.empty() && p[0] == '\\') ? p : cwd.substr(2) + "\\" + p;
  }
  // Noted now because splitting drops empty parts, and "D:\Rec\" should keep its final separator.
  bool trailing = !rest.empty() && rest.back() == '\\' && rest.size() > 1;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find('\\', i);
    if (j == std::string::npos) j = rest.size();
    std::string part = rest.substr(i, j - i);
    // At the top ".." has nothing to remove and is dropped, so "D:\..\a" gives "D:\a".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = prefix;
  for (const std::string& part : parts) out += "\\" + part;
  if (parts.empty() || trailing) out += "\\";
  return out;
}

// Empty when the folder cannot be read, for example after it was deleted; DriveType and FullPath
// then fall back to drive Z.
std::string GetCurrentFolder() {
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return std::string();
  return ToWindowsPath(cwd);
}

// Changes the folder of the whole process, so relative paths in every thread are affected.
bool SetCurrentFolder(const std::string& path, FileError* err) {
  std::string native;
  if (!Native(path, &native, err)) return false;
  if (::chdir(native.c_str()) != 0) {
    FailErrno(err, errno, native);
    return false;
  }
  return true;
}

}  // namespace kxp
