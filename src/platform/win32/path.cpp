/*
 * Native paths are already Windows paths here, so both conversions return the text unchanged.
 */
#include "platform/path.h"

namespace kxp {

bool ToNativePath(const std::string& windowsPath, std::string* out) {
  *out = windowsPath;
  return true;
}

std::string ToWindowsPath(const std::string& nativePath) { return nativePath; }

std::string DriveRoot(char letter) { return std::string(1, letter) + ":\\"; }

}  // namespace kxp
