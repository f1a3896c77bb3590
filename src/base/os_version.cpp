/*
 * Reduces the platform's version record and processor type to one small integer. At load,
 * kLoadTimeCode forces the computation; the result then sits in one atomic that GetOSVersionCode
 * reads and ReplaceOSVersionCode swaps. OSVersionCodeFor depends on its arguments alone, so it can
 * be run for systems other than the current one.
 */
#include "base/os_version.h"

#include <atomic>

namespace kx {
namespace {

constexpr uint32_t kPlatformWindows = 1;  // the older non-NT family
constexpr uint32_t kPlatformNT = 2;
constexpr uint8_t kWorkstation = 1;
constexpr uint16_t kSuiteHomeServer = 0x8000;

int ArchitectureCode(kxp::ProcessorArchitecture a) {
  switch (a) {
    case kxp::ProcessorArchitecture::kX64:
    case kxp::ProcessorArchitecture::kItanium:
      return 2;
    case kxp::ProcessorArchitecture::kX86:
      return 1;
    default:
      return 0;
  }
}

int ComputeOSVersionCode() {
  kxp::OsVersion v;
  bool queried = kxp::QueryOsVersion(&v);
  return OSVersionCodeFor(queried, v, GetNativeArchitecture());
}

// Taken while the module loads, before any export can run.
const int kLoadTimeCode = GetOSVersionCode();

}  // namespace

int GetNativeArchitecture() { return ArchitectureCode(kxp::NativeProcessorArchitecture()); }

namespace {
// The function-local static is built on the first call, so a static initialiser elsewhere that
// asks early still gets a finished value.
std::atomic<int>& Code() {
  static std::atomic<int> code{ComputeOSVersionCode()};
  return code;
}
}  // namespace

int GetOSVersionCode() { return Code().load(std::memory_order_relaxed); }

int ReplaceOSVersionCode(int code) { return Code().exchange(code); }

// A result of 0 means unknown. For example, NT 6.1 with product type 1 gives 17 on x64 and 16 on
// x86, and other product types give 15.
int OSVersionCodeFor(bool queried, const kxp::OsVersion& v, int nativeArchitecture) {
  if (!queried) return 0;
  if (v.platformId == kPlatformWindows) return 1;
  if (v.platformId != kPlatformNT) return 0;
  bool workstation = v.productType == kWorkstation;
  bool wide = nativeArchitecture == 2;
  switch (v.major) {
    case 3:
      return 2;
    case 4:
      return 6;
    case 5:
      switch (v.minor) {
        case 0:
          return 7;
        case 1:
          return 9;
        case 2:
          // The suite bit is tested first, so it wins over the wide-workstation case below.
          if (v.suiteMask & kSuiteHomeServer) return 8;
          if (workstation && wide) return 10;
          return v.serverSecondRelease ? 12 : 11;
        default:
          return 0;
      }
    case 6:
      switch (v.minor) {
        case 0:
          return workstation ? 13 : 14;
        case 1:
          return workstation ? (wide ? 17 : 16) : 15;
        case 2:
        case 3:
          return workstation ? (wide ? 20 : 19) : 18;
        default:
          return 0;
      }
    case 10:
      if (v.minor != 0) return 24;
      return workstation ? (wide ? 22 : 21) : 23;
    default:
      // Majors 7 to 9 give 0, while those above 10 share 24 with a 10.x whose minor is not zero.
      return v.major > 10 ? 24 : 0;
  }
}

}  // namespace kx
