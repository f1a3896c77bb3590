// Dynamic libraries loaded at run time.
#pragma once

#include <string>

namespace kxp {

using Library = void*;

// Null when the library cannot be loaded. Windows paths are mapped on posix.
Library LoadDynamicLibrary(const std::string& path);
void* FindSymbol(Library library, const char* name);
void FreeDynamicLibrary(Library library);

}  // namespace kxp
