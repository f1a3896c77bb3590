// Windows paths as the rest of the library speaks them, and the host's own.
//
// Above this layer every path is a Windows path (records store them). The
// win32 backend uses them as they are. The posix backend maps drive letters
// to folders (Z: is / unless KXDBMAN_DRIVE_Z says otherwise; KXDBMAN_DRIVE_<L>
// maps drive L), network paths \\host\share\... to KXDBMAN_UNC_ROOT/host/share/...,
// turns '\' into '/', and resolves every existing component without regard
// to case, as Windows file systems do.
#pragma once

#include <string>

namespace kxp {

// Host path for a Windows path. False when the path names a drive or share
// that is not mapped; *out is then empty.
bool ToNativePath(const std::string& windowsPath, std::string* out);

// Windows path for a host path (posix: the drive whose mapped folder is the
// longest prefix, Z: for /). Relative paths keep their form, with '\'.
std::string ToWindowsPath(const std::string& nativePath);

// Mapped folder of a drive letter on posix ("" when unmapped); on win32 the
// drive's root ("C:\").
std::string DriveRoot(char letter);

}  // namespace kxp
