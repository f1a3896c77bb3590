#include "platform/dynlib.h"

#include <dlfcn.h>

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

}  // namespace kxp
