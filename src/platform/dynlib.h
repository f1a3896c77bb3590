// Dynamic libraries loaded at run time.
#pragma once

#include <cstdint>
#include <string>

namespace kxp {

using Library = void*;

// Null when the library cannot be loaded. Windows paths are mapped on posix.
Library LoadDynamicLibrary(const std::string& path);
void* FindSymbol(Library library, const char* name);
void FreeDynamicLibrary(Library library);

// As above; with alteredSearchPath the library's own folder comes first when
// its dependencies are looked up (win32 LOAD_WITH_ALTERED_SEARCH_PATH). On
// failure *error (if given) holds the system's error code: 126 for a missing
// file, 193 for a file that is no library of this platform (posix).
Library LoadDynamicLibraryEx(const std::string& path, bool alteredSearchPath, uint32_t* error);

}  // namespace kxp
