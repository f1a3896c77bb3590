/*
 * Reads and writes ini settings, putting the folder of the current mode before the bare file name
 * on each access. The accessors resolve the path and then call the matching platform profile
 * function, so a change of folderMode or moduleFirst takes effect with the next call. A separate
 * part holds the module's binding of one dynamic library, which ReleaseLibraryBinding unloads and
 * clears under a lock.
 */
#include "base/private_profile_man.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/settings_folders.h"
#include "base/trace.h"
#include "platform/profile.h"

CKxProfileCallback::~CKxProfileCallback() = default;

void CKxProfileCallback::OnProfileEvent(uint32_t, uint32_t, uint32_t, uint32_t) {}

KX_PrivateProfileMan::KX_PrivateProfileMan(int32_t mode, const char* managerName) : folderMode(mode) {
  SetName(managerName);
}

KX_PrivateProfileMan::~KX_PrivateProfileMan() { Clear(); }

void KX_PrivateProfileMan::OnProfileEvent(uint32_t, uint32_t, uint32_t, uint32_t) {}

// The name is appended directly, so the folders must bring their own trailing backslash. A null
// file counts as an empty name and gives the folder alone. moduleFirst matters only in mode 1, and
// a mode outside the enum behaves like kAsGiven.
std::string KX_PrivateProfileMan::ResolvePath(const char* file) const {
  std::string name = file ? file : "";
  switch (folderMode) {
    case kWindowsOrModule:
      return (moduleFirst ? kx::ModuleFolder() : kx::WindowsFolder()) + name;
    case kWindows:
      return kx::WindowsFolder() + name;
    case kModule:
      return kx::ModuleFolder() + name;
    case kSettingsBase:
      return kx::SettingsBaseFolder() + name;
    case kAppSettings:
      return kx::AppSettingsFolder() + name;
    default:
      return name;
  }
}

// The result is unsigned, so a value of -1 arrives as 4294967295 until the caller casts it back to
// int32_t.
uint32_t KX_PrivateProfileMan::GetInt(const char* section, const char* key, int32_t defaultValue,
                                      const char* file) {
  return kxp::ProfileGetInt(section, key, defaultValue, ResolvePath(file).c_str());
}

bool KX_PrivateProfileMan::WriteInt(const char* section, const char* key, int32_t value, const char* file) {
  // Sixteen bytes hold the longest value, "-2147483648", with its terminator. The write goes
  // through the virtual WriteString, so an override of that receives integers too.
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  return WriteString(section, key, text, file);
}

uint32_t KX_PrivateProfileMan::GetString(const char* section, const char* key, const char* defaultValue,
                                         char* buffer, uint32_t size, const char* file) {
  uint32_t n = kxp::ProfileGetString(section, key, defaultValue, buffer, size, ResolvePath(file).c_str());
  // Requiring size > 0 also keeps size - 1 from wrapping round. With size 4 and the default
  // "abcdef" the buffer gets "abc" and n becomes 3, a length that leaves out the terminator.
  if (n == 0 && defaultValue && buffer && size > 0) {
    size_t length = std::strlen(defaultValue);
    if (length > size - 1) length = size - 1;
    std::memcpy(buffer, defaultValue, length);
    buffer[length] = '\0';
    n = static_cast<uint32_t>(length);
  }
  return n;
}

bool KX_PrivateProfileMan::WriteString(const char* section, const char* key, const char* text,
                                       const char* file) {
  return kxp::ProfileWriteString(section, key, text, ResolvePath(file).c_str());
}

bool KX_PrivateProfileMan::GetStruct(const char* section, const char* key, void* buffer, uint32_t size,
                                     const char* file) {
  return kxp::ProfileGetStruct(section, key, buffer, size, ResolvePath(file).c_str());
}

bool KX_PrivateProfileMan::WriteStruct(const char* section, const char* key, const void* buffer,
                                       uint32_t size, const char* file) {
  return kxp::ProfileWriteStruct(section, key, buffer, size, ResolvePath(file).c_str());
}

uint32_t KX_PrivateProfileMan::GetSection(const char* section, char* buffer, uint32_t size, const char* file) {
  return kxp::ProfileGetSection(section, buffer, size, ResolvePath(file).c_str());
}

bool KX_PrivateProfileMan::WriteSection(const char* section, const char* text, const char* file) {
  return kxp::ProfileWriteSection(section, text, ResolvePath(file).c_str());
}

uint32_t KX_PrivateProfileMan::GetSectionNames(char* buffer, uint32_t size, const char* file) {
  return kxp::ProfileGetSectionNames(buffer, size, ResolvePath(file).c_str());
}

int32_t KX_PrivateProfileMan::SetFolderMode(int32_t mode) {
  int32_t previous = folderMode;
  folderMode = mode;
  return previous;
}

// The argument is ignored, so the member name stays empty whatever the constructor was given.
void KX_PrivateProfileMan::SetName(const char*) {}

namespace kx {

const char kProfileManagerLibraryName[] = "KxProFileMan.dll";

namespace {
// Library names compare as Windows compares file names.
bool SameLibraryName(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  // At least one text has ended here. They match only if both have, so a mere prefix does not
  // count as equal.
  return *a == *b;
}

std::mutex& BindingLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

ProfileManagerBinding& ProfileManagerLibrary() {
  static ProfileManagerBinding binding;
  return binding;
}

bool ReleaseLibraryBinding(const char* libraryName) {
  if (!SameLibraryName(libraryName, kProfileManagerLibraryName)) return false;
  {
    std::lock_guard<std::mutex> hold(BindingLock());
    ProfileManagerBinding& binding = ProfileManagerLibrary();
    // The unload and the clearing share one hold of the lock. Afterwards a second call finds
    // nothing to free, and no entry points into the unloaded library.
    if (binding.library) kxp::FreeDynamicLibrary(binding.library);
    binding.library = nullptr;
    for (void*& entry : binding.entries) entry = nullptr;
  }
  // Traced outside the block above, so the lock is not held while logging. The name appears in the
  // caller's spelling.
  kx::Trace("$$$ [ 235-LoadLibrary ] %s - Disable !\n", libraryName);
  return true;
}

}  // namespace kx
