/*
 * Creates, opens and maps named memory that processes share, backed by the page file rather than a
 * file on disk. A handle from creating or opening is mapped to get an address; view and handle are
 * released separately.
 */
#include "platform/shared_memory.h"

#include <windows.h>

#include "platform/win32/security.h"

namespace kxp {

Handle CreateSharedMemory(const SecurityAttributes* attributes, DefaultSecurity whenNone, uint32_t size,
                          const char* name, uint32_t* error, bool* existed) {
  win32::CreationSecurity security(attributes, whenNone);
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, security.Get(), PAGE_READWRITE, 0, size,
                                name && *name ? name : nullptr);
  // Must be read straight after the creation, before another system call can replace it.
  DWORD e = GetLastError();
  if (existed) *existed = h && e == ERROR_ALREADY_EXISTS;
  // An existing object still yields a valid handle, with ERROR_ALREADY_EXISTS as the code. Callers
  // must judge success by the handle, not by a zero error.
  if (error) *error = h ? (e == ERROR_ALREADY_EXISTS ? e : 0) : e;
  return reinterpret_cast<Handle>(h);
}

Handle OpenSharedMemory(const char* name, uint32_t* error) {
  HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (error) *error = h ? 0 : GetLastError();
  return reinterpret_cast<Handle>(h);
}

void* MapSharedMemory(Handle memory, uint32_t* error) {
  void* view = MapViewOfFile(reinterpret_cast<HANDLE>(memory), FILE_MAP_ALL_ACCESS, 0, 0, 0);
  // Written only on failure, so a caller that tests the code must clear it first.
  if (!view && error) *error = GetLastError();
  return view;
}

Handle OpenSharedMemory(const char* name, uint32_t access, uint32_t* error) {
  HANDLE h = OpenFileMappingA(access, FALSE, name);
  if (error) *error = h ? 0 : GetLastError();
  return reinterpret_cast<Handle>(h);
}

void* MapSharedMemory(Handle memory, uint32_t access, uint32_t length, uint32_t* error) {
  // A length of 0 maps everything from the start to the end of the section.
  void* view = MapViewOfFile(reinterpret_cast<HANDLE>(memory), access, 0, 0, length);
  if (!view && error) *error = GetLastError();
  return view;
}

bool UnmapSharedMemory(void* view) { return view && UnmapViewOfFile(view) != 0; }

}  // namespace kxp
