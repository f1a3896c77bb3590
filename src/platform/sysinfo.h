// What the system says about itself: its version and processor architecture.
#pragma once

#include <cstdint>

namespace kxp {

struct OsVersion {
  uint32_t platformId = 0;  // 1: the older non-NT family, 2: NT
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint16_t suiteMask = 0;
  uint8_t productType = 0;  // 1 workstation, 2 domain controller, 3 server
  bool serverSecondRelease = false;  // the system metric for a second server release
};

// False when the version cannot be had. On win32 a reported 6.2 is replaced
// by the kernel's own version (the compatible query stops at 6.2); false when
// that service is missing. posix reports itself as NT 10.0, workstation.
bool QueryOsVersion(OsVersion* out);

enum class ProcessorArchitecture { kX86, kX64, kItanium, kOther };

// The machine's own processor, not the one the process is built for (a 32-bit
// program on a 64-bit system reports kX64).
ProcessorArchitecture NativeProcessorArchitecture();

}  // namespace kxp
