#include "platform/sysinfo.h"

#include <sys/utsname.h>

#include <cstring>

namespace kxp {

// This host is not Windows; it presents itself as the current NT generation,
// workstation, whose features (stack reservation among them) it has.
bool QueryOsVersion(OsVersion* out) {
  *out = OsVersion();
  out->platformId = 2;
  out->major = 10;
  out->minor = 0;
  out->productType = 1;
  return true;
}

ProcessorArchitecture NativeProcessorArchitecture() {
  struct utsname u;
  if (::uname(&u) != 0) return ProcessorArchitecture::kOther;
  if (std::strcmp(u.machine, "x86_64") == 0) return ProcessorArchitecture::kX64;
  if (std::strcmp(u.machine, "ia64") == 0) return ProcessorArchitecture::kItanium;
  if (u.machine[0] == 'i' && std::strcmp(u.machine + 2, "86") == 0) return ProcessorArchitecture::kX86;
  return ProcessorArchitecture::kOther;
}

}  // namespace kxp
