// Memory handed to the library's callers: one allocator for every array an
// export returns, released only through the export that frees it.
#pragma once

#include <cstddef>

namespace kx {

// `count` zeroed 32-bit slots; null when count is 0, too large or memory
// runs out.
int* AllocateCallerSlots(size_t count);
void FreeCallerBuffer(void* buffer);

}  // namespace kx
