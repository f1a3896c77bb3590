// File-system services on Windows paths: status and attributes, delete, copy,
// move, search with wildcards, folders, drive types, the current folder.
// Errors as in file.h: framework cause plus Windows system error code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"

namespace kxp {

// File attribute bits.
enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrDevice = 0x40,  // neither a file nor a folder (a FIFO, socket or device)
  kAttrNormal = 0x80,
  kInvalidAttributes = 0xFFFFFFFFu,
};

// Drive types, as the system reports them.
enum : uint32_t {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdRom = 5,
  kDriveRamDisk = 6,
};

// Times are local calendar times. In SetFileStatus a time whose year is 0 is
// left as it is.
struct FileStatus {
  SysTime creationTime{};
  SysTime modificationTime{};
  SysTime accessTime{};
  uint64_t size = 0;
  uint32_t attributes = 0;
};

struct FindEntry {
  std::string name;  // as stored on disk
  uint32_t attributes = 0;
  uint64_t size = 0;
  SysTime creationTime{};
  SysTime modificationTime{};
  SysTime accessTime{};
};

bool GetFileStatus(const std::string& path, FileStatus* out, FileError* err);
// Sets the times given and then the attributes.
bool SetFileStatus(const std::string& path, const FileStatus& status, FileError* err);

// kInvalidAttributes on failure.
uint32_t GetAttributes(const std::string& path, FileError* err);
// Read-only, hidden, system and archive are kept; normal alone clears them.
bool SetAttributes(const std::string& path, uint32_t attributes, FileError* err);

// Plain delete of one file: fails for folders, read-only files and files
// that are open.
bool PlainDelete(const std::string& path, FileError* err);
bool PlainDelete(const std::wstring& path, FileError* err);
// The shell's silent delete (no confirmation, progress or error display, no
// recycle bin): files and folders with their contents; the last component
// may hold wildcards.
bool ShellDelete(const std::string& path, FileError* err);
bool ShellDelete(const std::wstring& path, FileError* err);
// The shell's silent move: onto an existing folder moves into it, onto an
// existing file replaces it.
bool ShellMove(const std::string& from, const std::string& to, FileError* err);

// Copies contents, attributes and modification time.
bool CopyFileTo(const std::string& from, const std::string& to, bool failIfExists, FileError* err);
// Renames or moves a file or folder; files may cross drives.
bool MoveFileTo(const std::string& from, const std::string& to, bool replaceExisting, FileError* err);

// Entries whose names match the last component of pattern ('*' and '?',
// without regard to case). The callback answers false to stop. False with
// fileNotFound when nothing matched.
using FindCallback = std::function<bool(const FindEntry&)>;
bool FindFiles(const std::string& pattern, const FindCallback& callback, FileError* err);
std::vector<FindEntry> FindFiles(const std::string& pattern);
// The name matching of FindFiles ("*.*" matches every name, "name.*" also
// "name"; trailing dots of the pattern are dropped, as in Windows names).
bool WildcardMatch(const std::string& pattern, const std::string& name);

// Creates the folder and any missing parents; true when it exists afterwards.
bool CreateFolderTree(const std::string& path, FileError* err);
// Removes an empty folder.
bool RemoveFolder(const std::string& path, FileError* err);

// Type of the drive of a root ("D:\", "D:" or any path on it; "\\server\share\"
// for a share). KXDBMAN_DRIVE_<L>_TYPE=cdrom|removable|fixed|remote|ramdisk
// overrides the answer for drive L on both builds (installations and tests
// that present a drive of another kind).
uint32_t DriveType(const std::string& root);

// Absolute Windows path of a possibly relative one, '/' turned into '\',
// "." and ".." folded (the system's full-path rules).
std::string FullPath(const std::string& path);

// Current folder as a Windows path ("C:\" or "C:\dir"); "" on failure.
std::string GetCurrentFolder();
bool SetCurrentFolder(const std::string& path, FileError* err);

}  // namespace kxp
