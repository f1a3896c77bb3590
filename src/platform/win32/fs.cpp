/*
 * Does the file-system work that needs no open file: status, attributes, deleting, moving,
 * copying, searching, folders and drive types. Narrow paths mostly pass through Host, which makes
 * them native, before a system call; the shell operations widen them and turn them into full paths
 * as well. Deleting, moving and copying pass a fault point before they touch the disk. Times cross
 * between FILETIME and local calendar time, with year 0 meaning no time. Errors come from the
 * thread's last error, so the code saves it wherever a clean-up call could change it.
 */
#include "platform/fs.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/codepage.h"
#include "platform/fs_internal.h"
#include "platform/path.h"
#include "platform/win32/file_win32.h"

namespace kxp {

using namespace win32;

namespace {

// Bits outside this set, such as the directory bit, are dropped by SetAttributes, so attributes
// taken from GetFileStatus can be passed back as they are.
const DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY |
                                  FILE_ATTRIBUTE_OFFLINE;
// No confirmation, no progress, no error display.
const FILEOP_FLAGS kSilent = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;

bool Fail(FileError* err) {
  if (err) *err = LastError();
  return false;
}

std::string Host(const std::string& path) {
  std::string native;
  ToNativePath(path, &native);
  return native;
}

void ToLocal(const FILETIME& ft, SysTime* out) {
  *out = SysTime{};
  // A zero FILETIME means the file system keeps no such time. The result stays all zero, and
  // SetFileStatus takes its year 0 as "leave this time alone".
  if (ft.dwLowDateTime == 0 && ft.dwHighDateTime == 0) return;
  SYSTEMTIME utc, local;
  if (!::FileTimeToSystemTime(&ft, &utc)) return;
  // The zone rules of that date, as the C library's localtime applies them.
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return;
  out->year = local.wYear;
  out->month = local.wMonth;
  out->dayOfWeek = local.wDayOfWeek;
  out->day = local.wDay;
  out->hour = local.wHour;
  out->minute = local.wMinute;
  out->second = local.wSecond;
  out->milliseconds = local.wMilliseconds;
}

bool FromLocal(const SysTime& t, FILETIME* out) {
  // The initialiser follows the member order of SYSTEMTIME, where the day of the week stands
  // before the day of the month.
  SYSTEMTIME local = {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds};
  SYSTEMTIME utc;
  if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc)) return false;
  return ::SystemTimeToFileTime(&utc, out) != 0;
}

FindEntry EntryOf(const WIN32_FIND_DATAA& d) {
  FindEntry e;
  e.name = d.cFileName;
  e.attributes = d.dwFileAttributes;
  e.size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  ToLocal(d.ftCreationTime, &e.creationTime);
  ToLocal(d.ftLastWriteTime, &e.modificationTime);
  ToLocal(d.ftLastAccessTime, &e.accessTime);
  return e;
}

// The shell's answers are partly system error codes and partly its own.
FileError ShellError(int code) {
  if (code == 0x7C || code == 0x402) return ErrorOf(ERROR_FILE_NOT_FOUND);
  // Small values pass as system codes, so 5 stays access denied and 32 a sharing violation.
  // Whatever is left becomes access denied.
  if (code > 0 && code < 0x70) return ErrorOf(static_cast<DWORD>(code));
  return ErrorOf(ERROR_ACCESS_DENIED);
}

std::wstring FullWide(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 2];
  DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH * 2, buffer, nullptr);
  // If the full name cannot be had or does not fit in 520 characters, the path is used as given.
  if (n == 0 || n >= MAX_PATH * 2) return path;
  return std::wstring(buffer, n);
}

// Runs one shell operation on a single source, with to being null for a delete. The shell reads
// its names as lists: a zero ends each name and a second zero ends the list.
bool ShellOperation(UINT func, const std::wstring& from, const std::wstring* to, FileError* err) {
  // Both lists end in a double terminator.
  std::wstring source = FullWide(from);
  // This adds the first zero and c_str() supplies the second. It has to happen before op.pFrom is
  // taken, since growing the string can move its characters.
  source.push_back(L'\0');
  std::wstring target;
  SHFILEOPSTRUCTW op = {};
  op.wFunc = func;
  op.pFrom = source.c_str();
  if (to) {
    target = FullWide(*to);
    target.push_back(L'\0');
    op.pTo = target.c_str();
  }
  op.fFlags = kSilent;
  int r = ::SHFileOperationW(&op);
  // The shell can return 0 although something was aborted; that counts as a failure and is
  // reported as ERROR_CANCELLED.
  if (r == 0 && !op.fAnyOperationsAborted) return true;
  // The shell gives its code as a return value, so the last error is set by hand to agree with
  // *err.
  FileError e = r ? ShellError(r) : ErrorOf(ERROR_CANCELLED);
  ::SetLastError(static_cast<DWORD>(e.osError));
  if (err) *err = e;
  return false;
}

// Wine run as root replaces read-only (and for a copy, hidden) files;
// Windows refuses.
bool RefusedTarget(const std::string& native, DWORD refusing, FileError* err) {
  DWORD a = ::GetFileAttributesA(native.c_str());
  // One of the refusing bits is enough. A missing target or a directory is not refused here and is
  // left to the operation itself.
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) || !(a & refusing)) return false;
  ::SetLastError(ERROR_ACCESS_DENIED);
  if (err) *err = ErrorOf(ERROR_ACCESS_DENIED);
  return true;
}

}  // namespace

bool GetFileStatus(const std::string& path, FileStatus* out, FileError* err) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(Host(path).c_str(), GetFileExInfoStandard, &data)) return Fail(err);
  out->attributes = data.dwFileAttributes;
  // A directory reports size 0 whatever the system says.
  out->size = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                  ? 0
                  : (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  ToLocal(data.ftCreationTime, &out->creationTime);
  ToLocal(data.ftLastWriteTime, &out->modificationTime);
  ToLocal(data.ftLastAccessTime, &out->accessTime);
  return true;
}

bool SetFileStatus(const std::string& path, const FileStatus& status, FileError* err) {
  std::string native = Host(path);
  FILETIME c, a, m;
  // A time with year 0 is not changed. c, a and m hold a value only where their flag is set.
  bool hasC = status.creationTime.year != 0, hasA = status.accessTime.year != 0,
       hasM = status.modificationTime.year != 0;
  // All times are converted before the file is touched, so an invalid one leaves the file as it
  // was.
  if ((hasC && !FromLocal(status.creationTime, &c)) || (hasA && !FromLocal(status.accessTime, &a)) ||
      (hasM && !FromLocal(status.modificationTime, &m))) {
    if (err) *err = ErrorOf(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (hasC || hasA || hasM) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA open a directory, so folder times can be
    // set too.
    HANDLE h = ::CreateFileA(native.c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(err);
    BOOL ok = ::SetFileTime(h, hasC ? &c : nullptr, hasA ? &a : nullptr, hasM ? &m : nullptr);
    // Saved before CloseHandle, which can replace the last error.
    DWORD code = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) {
      if (err) *err = ErrorOf(code);
      return false;
    }
  }
  // Attributes go on last. If this fails, the new times are already in place.
  return SetAttributes(path, status.attributes, err);
}

uint32_t GetAttributes(const std::string& path, FileError* err) {
  DWORD a = ::GetFileAttributesA(Host(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    Fail(err);
    return kInvalidAttributes;
  }
  return a;
}

bool SetAttributes(const std::string& path, uint32_t attributes, FileError* err) {
  DWORD a = attributes & kSettableAttributes;
  std::string host = Host(path);
  // Wine stores hidden, system and archive after it has removed the write
  // bits, which fails silently for an account other than root: those go on
  // first, while the file is still writable.
  DWORD first = a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  // Read-only and hidden together take two calls, first hidden, then both; without read-only the
  // two values are equal and one call is enough. An empty set is passed as FILE_ATTRIBUTE_NORMAL,
  // which clears the others.
  if (first != a && !::SetFileAttributesA(host.c_str(), first ? first : FILE_ATTRIBUTE_NORMAL)) return Fail(err);
  if (!::SetFileAttributesA(host.c_str(), a ? a : FILE_ATTRIBUTE_NORMAL)) return Fail(err);
  return true;
}

bool PlainDelete(const std::string& path, FileError* err) {
  if (Injected(FaultOp::kDelete, err)) return false;
  if (!::DeleteFileA(Host(path).c_str())) return Fail(err);
  return true;
}

// The wide path goes to the system as given, without the conversion the narrow form makes.
bool PlainDelete(const std::wstring& path, FileError* err) {
  if (Injected(FaultOp::kDelete, err)) return false;
  if (!::DeleteFileW(path.c_str())) return Fail(err);
  return true;
}

bool ShellDelete(const std::string& path, FileError* err) {
  // The fault point is left to the wide form, so one delete is counted once.
  return ShellDelete(SystemToWide(Host(path)), err);
}

bool ShellDelete(const std::wstring& path, FileError* err) {
  if (Injected(FaultOp::kDelete, err)) return false;
  return ShellOperation(FO_DELETE, path, nullptr, err);
}

bool ShellMove(const std::string& from, const std::string& to, FileError* err) {
  if (Injected(FaultOp::kMove, err)) return false;
  // Full names are fixed here, so the checks before and after look at the same files the shell
  // works on.
  std::wstring source = FullWide(SystemToWide(Host(from)));
  std::wstring target = FullWide(SystemToWide(Host(to)));
  // Wine's shell answers success for a move it never made when a name is too
  // long for the host: the source must be there before and gone (or the
  // target there) after.
  if (::GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES) return Fail(err);
  if (!ShellOperation(FO_MOVE, source, &target, err)) return false;
  // The target is asked about last, so its error is the one Fail picks up.
  if (::GetFileAttributesW(source.c_str()) != INVALID_FILE_ATTRIBUTES &&
      ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES)
    return Fail(err);
  return true;
}

bool CopyFileTo(const std::string& from, const std::string& to, bool failIfExists, FileError* err) {
  if (Injected(FaultOp::kCopy, err)) return false;
  // Needed only when an existing target may be replaced; with failIfExists the system itself
  // refuses one.
  if (!failIfExists && RefusedTarget(Host(to), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, err)) return false;
  if (!::CopyFileA(Host(from).c_str(), Host(to).c_str(), failIfExists ? TRUE : FALSE)) return Fail(err);
  return true;
}

bool MoveFileTo(const std::string& from, const std::string& to, bool replaceExisting, FileError* err) {
  if (Injected(FaultOp::kMove, err)) return false;
  if (replaceExisting && RefusedTarget(Host(to), FILE_ATTRIBUTE_READONLY, err)) return false;
  // MOVEFILE_COPY_ALLOWED lets a file go to another volume, where the system copies it and then
  // deletes the source.
  DWORD how = MOVEFILE_COPY_ALLOWED | (replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!::MoveFileExA(Host(from).c_str(), Host(to).c_str(), how)) return Fail(err);
  return true;
}

// Collects all matches and closes the search before the first callback, so a callback may delete
// or rename what was found without disturbing the search. A callback that returns false ends the
// listing, and the result is still true. The entries "." and ".." are passed on when the system
// reports them.
bool FindFiles(const std::string& pattern, const FindCallback& callback, FileError* err) {
  WIN32_FIND_DATAA d;
  HANDLE h = ::FindFirstFileA(Host(pattern).c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return Fail(err);
  std::vector<FindEntry> entries;
  do {
    entries.push_back(EntryOf(d));
  } while (::FindNextFileA(h, &d));
  ::FindClose(h);
  // Answer in one order on every file system, the order NTFS keeps.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FindEntry& a, const FindEntry& b) { return FoldedNameLess(a.name, b.name); });
  for (const FindEntry& e : entries)
    if (!callback(e)) break;
  return true;
}

bool CreateFolderTree(const std::string& path, FileError* err) {
  std::string full = FullPath(Host(path));
  while (full.size() > 3 && (full.back() == '\\' || full.back() == '/')) full.pop_back();
  // Skip the root ("C:\" or "\\server\share\"), then create each level.
  size_t start = 3;
  if (full.size() >= 2 && full[0] == '\\' && full[1] == '\\') {
    size_t server = full.find('\\', 2);
    start = server == std::string::npos ? full.size() : full.find('\\', server + 1);
    if (start == std::string::npos) start = full.size();
  }
  // Each backslash after the root ends one level, and so does the end of the name. "C:\a\b" starts
  // at 3 and creates "C:\a" at i = 4, then "C:\a\b" at i = 6.
  for (size_t i = start; i <= full.size(); ++i) {
    if (i != full.size() && full[i] != '\\') continue;
    std::string level = full.substr(0, i);
    // Keeps a bare "C:\" from being created; the call then succeeds without doing anything.
    if (level.size() <= 3) continue;
    if (!::CreateDirectoryA(level.c_str(), nullptr)) {
      DWORD code = ::GetLastError();
      DWORD a = ::GetFileAttributesA(level.c_str());
      // A folder that is already there is fine, but a file of the same name is an error. Levels
      // created before a failure stay.
      if (code != ERROR_ALREADY_EXISTS || a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
        if (err) *err = ErrorOf(code);
        return false;
      }
    }
  }
  return true;
}

bool RemoveFolder(const std::string& path, FileError* err) {
  // The system removes only empty folders.
  if (!::RemoveDirectoryA(Host(path).c_str())) return Fail(err);
  return true;
}

// Reduces the path to its root, since GetDriveTypeA wants one with a closing backslash: "C:\dir\x"
// becomes "C:\" and "\\srv\share\dir" becomes "\\srv\share\". A type set by DriveTypeOverride for
// the drive letter wins over the system's answer.
uint32_t DriveType(const std::string& root) {
  std::string r;
  if (root.size() >= 2 && std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':') {
    uint32_t forced = DriveTypeOverride(root[0]);
    if (forced != kDriveUnknown) return forced;
    r = root.substr(0, 2) + "\\";
  } else if (root.size() >= 2 && root[0] == '\\' && root[1] == '\\') {
    size_t server = root.find('\\', 2);
    size_t share = server == std::string::npos ? std::string::npos : root.find('\\', server + 1);
    r = (share == std::string::npos ? root : root.substr(0, share)) + "\\";
  } else {
    // A path without a root belongs to the current folder, so the override of that drive is looked
    // up first.
    std::string cwd = GetCurrentFolder();
    if (!cwd.empty()) {
      uint32_t forced = DriveTypeOverride(cwd[0]);
      if (forced != kDriveUnknown) return forced;
    }
    // Null asks about the root of the current folder.
    return ::GetDriveTypeA(nullptr);
  }
  return ::GetDriveTypeA(r.c_str());
}

std::string FullPath(const std::string& path) {
  char buffer[MAX_PATH * 2];
  DWORD n = ::GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  // On failure, or when the result does not fit, the path comes back unchanged, so the result is
  // not certain to be a full path.
  if (n == 0 || n >= sizeof buffer) return path;
  return std::string(buffer, n);
}

std::string GetCurrentFolder() {
  char buffer[MAX_PATH * 2];
  DWORD n = ::GetCurrentDirectoryA(sizeof buffer, buffer);
  // Unlike FullPath, a failure here gives an empty string, which DriveType tests for.
  if (n == 0 || n >= sizeof buffer) return std::string();
  return std::string(buffer, n);
}

bool SetCurrentFolder(const std::string& path, FileError* err) {
  // The current folder belongs to the whole process, so a change affects relative paths on all
  // threads.
  if (!::SetCurrentDirectoryA(Host(path).c_str())) return Fail(err);
  return true;
}

}  // namespace kxp
