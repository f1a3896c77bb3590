// Named shared memory (win32: backed by the paging file).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sync.h"

namespace kxp {

// Creates (or, when the name exists, opens: *existed = true, with the size it
// was made with) a zero-filled block of size bytes. Same naming rules and
// errors as the other kernel objects; close with CloseObject.
Handle CreateSharedMemory(const SecurityAttributes* attributes, DefaultSecurity whenNone, uint32_t size,
                          const char* name, uint32_t* error, bool* existed = nullptr);
Handle OpenSharedMemory(const char* name, uint32_t* error);

// Maps the whole block read-write. A view stays valid after its handle is
// closed, until it is unmapped.
void* MapSharedMemory(Handle memory, uint32_t* error = nullptr);
bool UnmapSharedMemory(void* view);

}  // namespace kxp
