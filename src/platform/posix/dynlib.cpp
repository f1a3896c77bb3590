/*
 * Loads shared libraries through dlopen after converting the path to native form, looks up their
 * symbols and closes them. RTLD_NOW makes an unresolved function fail the load rather than a later
 * call.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/path.h"

namespace kxp {

Library LoadDynamicLibrary(const std::string& path) {
  std::string native;
  if (!ToNativePath(path, &native)) return nullptr;
  return ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(Library library, const char* name) {
  if (!library || !name) return nullptr;
  return ::dlsym(library, name);
}

void FreeDynamicLibrary(Library library) {
  if (library) ::dlclose(library);
}

// dlopen resolves dependencies by its own rules; the flag has no equivalent.
Library LoadDynamicLibraryEx(const std::string& path, bool, uint32_t* error) {
  std::string native;
  struct stat st;
  // dlopen returns null for a missing file and a bad one alike, so the file is checked first to
  // give each its own error code.
  if (!ToNativePath(path, &native) || ::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = 126;  // ERROR_MOD_NOT_FOUND
    return nullptr;
  }
  Library library = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library && error) *error = 193;  // ERROR_BAD_EXE_FORMAT
  return library;
}

}  // namespace kxp
