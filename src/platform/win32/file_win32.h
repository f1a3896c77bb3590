// Internals shared by the win32 file and file-system backends.
#pragma once

#include <windows.h>

#include "platform/fault.h"
#include "platform/file.h"

namespace kxp {
namespace win32 {

// The one GetLastError() mapping.
FileError LastError();
FileError ErrorOf(DWORD code);

// Counts a call of op; when it must fail, sets the thread's last error and *err.
bool Injected(FaultOp op, FileError* err);

}  // namespace win32
}  // namespace kxp
