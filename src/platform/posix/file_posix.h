// Internals shared by the posix file and file-system backends.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/file.h"

namespace kxp {
namespace posix {

// The one errno mapping: the Windows code an errno stands for, and its cause.
// For ENOENT the native path tells a missing file from a missing folder.
FileError ErrnoError(int e, const std::string& nativePath = std::string());
inline void Fail(FileError* err, const FileError& e) {
  if (err) *err = e;
}
inline void FailOs(FileError* err, int32_t osError) { Fail(err, MakeFileError(osError)); }
// The error of errno e, worked out only for a caller that asks (a missing
// file's error stats its folder).
inline void FailErrno(FileError* err, int e, const std::string& nativePath = std::string()) {
  if (err) *err = ErrnoError(e, nativePath);
}

// Windows path -> host path; false (path not found) when unmapped.
bool Native(const std::string& path, std::string* native, FileError* err);
// ToNativePath, also telling when the resolution already found that the
// last component does not exist in any case (the exact name gave ENOENT).
bool ToNativePathFinding(const std::string& windowsPath, std::string* out, bool* absent);

// Read-only means no write bit at all, as the attribute reads on Windows.
inline bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// Sharing state of a file, through open-file-description locks on marker
// bytes far beyond any real data: every open holds a shared lock on the
// markers of the access it has and of the access it denies. Locks vanish
// with the descriptor, so a crashed process leaves nothing behind.
enum Marker : int { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };
constexpr off_t kMarkerBase = static_cast<off_t>(1) << 62;
// True when an open description other than fd's holds the marker.
bool MarkerHeldByOthers(int fd, int marker);
// An open of fd's access and denials against the other opens, as File::Open
// makes it: false on a sharing violation, else fd holds its markers.
bool ClaimSharing(int fd, bool wantRead, bool wantWrite, bool denyRead, bool denyWrite);
// True when anyone (another open) has the file at the native path open;
// false also when it cannot be told.
bool FileInUse(const std::string& nativePath);

// Attributes of an existing object; kInvalidAttributes with err on failure.
uint32_t AttributesOf(const std::string& nativePath, const struct stat& st);
// Stores the hidden/system/archive bits (see fs.cpp for the form).
bool StoreExtraAttributes(const std::string& nativePath, uint32_t attributes, FileError* err);

// Local time of a host time, as Windows reports it; the clock's "now" too.
void ToLocalSysTime(const struct timespec& ts, SysTime* out);
bool FromLocalSysTime(const SysTime& t, struct timespec* out);

}  // namespace posix
}  // namespace kxp
