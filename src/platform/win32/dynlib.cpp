/*
 * Loads shared libraries, looks up their symbols and frees them, with null standing for failure.
 */
#include "platform/dynlib.h"

#include <windows.h>

namespace kxp {

Library LoadDynamicLibrary(const std::string& path) {
  return reinterpret_cast<Library>(LoadLibraryA(path.c_str()));
}

void* FindSymbol(Library library, const char* name) {
  if (!library || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeDynamicLibrary(Library library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

Library LoadDynamicLibraryEx(const std::string& path, bool alteredSearchPath, uint32_t* error) {
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, alteredSearchPath ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  // *error is written only on failure, and read at once, before another system call can replace
  // the thread's last error.
  if (!module && error) *error = GetLastError();
  return reinterpret_cast<Library>(module);
}

}  // namespace kxp
