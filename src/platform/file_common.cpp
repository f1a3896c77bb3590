// Backend-independent pieces of the file layer.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"

namespace kxp {

// Both -1 (no system error) and 0 give no cause; a code not listed, such as kErrNotSupported,
// becomes generic.
int CauseFromOsError(int32_t e) {
  switch (e) {
    case -1:
    case 0: return kCauseNone;
    case kErrFileNotFound: return kCauseFileNotFound;
    case kErrPathNotFound:
    case kErrInvalidDrive:
    case kErrInvalidName:
    case kErrBadPathname:
    case kErrFilenameTooLong: return kCauseBadPath;
    case kErrTooManyOpenFiles: return kCauseTooManyOpenFiles;
    case kErrAccessDenied:
    case kErrWriteProtect:
    case kErrFileExists:
    case kErrAlreadyExists:
    case kErrDirNotEmpty:
    case kErrDirectory: return kCauseAccessDenied;
    case kErrInvalidHandle: return kCauseInvalidFile;
    case kErrCurrentDirectory: return kCauseRemoveCurrentDir;
    case kErrCannotMake:
    case kErrNoMoreFiles: return kCauseDirectoryFull;
    case kErrSeek:
    case kErrNegativeSeek:
    case kErrSeekOnDevice: return kCauseBadSeek;
    case kErrNotReady:
    case kErrWriteFault:
    case kErrReadFault:
    case kErrGenFailure: return kCauseHardIO;
    case kErrSharingViolation: return kCauseSharingViolation;
    case kErrLockViolation:
    case kErrNotLocked: return kCauseLockViolation;
    case kErrHandleEof: return kCauseEndOfFile;
    case kErrHandleDiskFull:
    case kErrDiskFull: return kCauseDiskFull;
    default: return kCauseGeneric;
  }
}

namespace {

bool Glob(const char* p, const char* n) {
  // Iterative '*' / '?' match with one backtrack point, ASCII case folded.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' ||
               (*p && std::tolower(static_cast<unsigned char>(*p)) ==
                          std::tolower(static_cast<unsigned char>(*n)))) {
      ++p;
      ++n;
    } else if (star) {
      // A mismatch lets the last star swallow one more character and retries: "*ab" on "aab" fails
      // at the second "a", resumes there and matches. Earlier stars need no retry, since the
      // latest one can absorb whatever they would.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // The name is used up, so only stars may have been left in the pattern.
  return *p == 0;
}

}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  // Trailing dots are no part of a Windows name, nor of a pattern.
  std::string p = pattern;
  while (!p.empty() && p.back() == '.') p.pop_back();
  // A pattern of dots alone matches nothing; an empty one matches only an empty name.
  if (p.empty()) return pattern.empty() && name.empty();
  // Glob would demand a dot for "*.*", so "README" needs this shortcut.
  if (p == "*" || p == "*.*") return true;
  if (Glob(p.c_str(), name.c_str())) return true;
  // "name.*" matches "name" as well.
  size_t n = p.size();
  // For "data.*" and "data", Glob misses the dot; cutting the last two characters leaves "data",
  // which matches.
  return n >= 2 && p.compare(n - 2, 2, ".*") == 0 && name.find('.') == std::string::npos &&
         Glob(p.substr(0, n - 2).c_str(), name.c_str());
}

std::vector<FindEntry> FindFiles(const std::string& pattern) {
  std::vector<FindEntry> found;
  // The result is dropped, so an empty list does not tell a failed search from one without
  // matches.
  FindFiles(pattern, [&found](const FindEntry& e) {
    found.push_back(e);
    return true;
  }, nullptr);
  return found;
}

// Names that differ only in case are equivalent, neither being less, and a prefix sorts before the
// longer name. Folding to upper case puts "_" after the letters.
bool FoldedNameLess(const std::string& a, const std::string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int x = std::toupper(static_cast<unsigned char>(a[i]));
    int y = std::toupper(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Drive-type override of KXDBMAN_DRIVE_<L>_TYPE; kDriveUnknown when unset.
uint32_t DriveTypeOverride(char letter) {
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (upper < 'A' || upper > 'Z') return kDriveUnknown;
  char name[] = "KXDBMAN_DRIVE_X_TYPE";
  // Index 14 is the X placeholder, so 'd' reads KXDBMAN_DRIVE_D_TYPE.
  name[14] = upper;
  std::string value = GetEnv(name);
  const char* v = value.c_str();
  struct Kind {
    const char* text;
    uint32_t type;
  };
  static const Kind kinds[] = {{"cdrom", kDriveCdRom},     {"removable", kDriveRemovable},
                               {"fixed", kDriveFixed},     {"remote", kDriveRemote},
                               {"ramdisk", kDriveRamDisk}, {"none", kDriveNoRootDir}};
  for (const Kind& k : kinds) {
    // Equal lengths keep k.text[i] within bounds and refuse a prefix such as "cd"; only v is
    // folded, so the table must stay lower case.
    bool same = std::strlen(v) == std::strlen(k.text);
    for (size_t i = 0; same && v[i]; ++i)
      same = std::tolower(static_cast<unsigned char>(v[i])) == k.text[i];
    if (same) return k.type;
  }
  // An unrecognised value counts as unset.
  return kDriveUnknown;
}

}  // namespace kxp
