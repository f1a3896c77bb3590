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

}  // namespace kxp
