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

// View access, as a mask of the system's file-map values; write implies read.
constexpr uint32_t kMapWrite = 0x0002;
constexpr uint32_t kMapRead = 0x0004;

// Opens an existing block for views of that access, not inheritable.
Handle OpenSharedMemory(const char* name, uint32_t access, uint32_t* error);
// Maps length bytes from the start (0: the whole block) with that access; a
// length beyond the block, or more access than the handle was opened with,
// is refused (kErrorAccessDenied).
void* MapSharedMemory(Handle memory, uint32_t access, uint32_t length, uint32_t* error);
bool UnmapSharedMemory(void* view);

}  // namespace kxp
