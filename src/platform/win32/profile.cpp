#include "platform/profile.h"

#include <windows.h>

#include <string>

namespace kxp {
namespace {

// The system rewrites an ini file in place and keeps no lock between reading
// and writing it, so two processes that write different keys of one file lose
// each other's updates and a reader can catch half a file. Every access of
// ours takes one machine-wide mutex.
constexpr DWORD kLockWaitMs = 10000;

HANDLE ProfileMutex() {
  static HANDLE mutex = [] {
    HANDLE h = CreateMutexA(nullptr, FALSE, "Global\\KxDBMan_PrivateProfile");
    // Without the right to the global namespace, serialise within the session.
    if (!h) h = CreateMutexA(nullptr, FALSE, "KxDBMan_PrivateProfile");
    return h;
  }();
  return mutex;
}

class ProfileLock {
 public:
  ProfileLock() {
    HANDLE m = ProfileMutex();
    if (!m) return;
    DWORD r = WaitForSingleObject(m, kLockWaitMs);
    held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  }
  ~ProfileLock() {
    if (held_) ReleaseMutex(ProfileMutex());
  }
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;
  // Readers go on without it; writers give up.
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// The list reads write two NULs even into a buffer of one byte.
bool ListBufferTooSmall(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return true;
  if (size == 1) {
    buffer[0] = '\0';
    return true;
  }
  return false;
}

// Running as root, wine writes a read-only ini file; Windows refuses it.
bool ReadOnlyProfile(const char* file) {
  if (!file || !*file) return false;
  std::string path = file;
  if (path.find_first_of("\\/:") == std::string::npos) {
    char windows[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    path = std::string(windows) + "\\" + path;
  }
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attributes & FILE_ATTRIBUTE_READONLY))
    return false;
  SetLastError(ERROR_ACCESS_DENIED);
  return true;
}

}  // namespace

uint32_t ProfileGetInt(const char* section, const char* key, int32_t defaultValue, const char* file) {
  ProfileLock lock;
  return GetPrivateProfileIntA(section, key, defaultValue, file);
}

uint32_t ProfileGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                          uint32_t size, const char* file) {
  if ((!section || !key) ? ListBufferTooSmall(buffer, size) : (!buffer || size == 0)) return 0;
  ProfileLock lock;
  return GetPrivateProfileStringA(section, key, defaultValue, buffer, size, file);
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char* file) {
  ProfileLock lock;
  if (!lock.held() || ReadOnlyProfile(file)) return false;
  return WritePrivateProfileStringA(section, key, value, file) != FALSE;
}

bool ProfileGetStruct(const char* section, const char* key, void* buffer, uint32_t size, const char* file) {
  ProfileLock lock;
  return GetPrivateProfileStructA(section, key, buffer, size, file) != FALSE;
}

bool ProfileWriteStruct(const char* section, const char* key, const void* buffer, uint32_t size,
                        const char* file) {
  ProfileLock lock;
  if (!lock.held() || ReadOnlyProfile(file)) return false;
  return WritePrivateProfileStructA(section, key, const_cast<void*>(buffer), size, file) != FALSE;
}

uint32_t ProfileGetSection(const char* section, char* buffer, uint32_t size, const char* file) {
  if (ListBufferTooSmall(buffer, size)) return 0;
  ProfileLock lock;
  return GetPrivateProfileSectionA(section, buffer, size, file);
}

bool ProfileWriteSection(const char* section, const char* text, const char* file) {
  ProfileLock lock;
  if (!lock.held() || ReadOnlyProfile(file)) return false;
  return WritePrivateProfileSectionA(section, text, file) != FALSE;
}

uint32_t ProfileGetSectionNames(char* buffer, uint32_t size, const char* file) {
  if (ListBufferTooSmall(buffer, size)) return 0;
  ProfileLock lock;
  return GetPrivateProfileSectionNamesA(buffer, size, file);
}

}  // namespace kxp
