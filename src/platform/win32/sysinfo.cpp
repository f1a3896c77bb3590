/*
 * Reports the Windows version and the processor architecture of the machine. Both queries look up
 * newer system functions at run time, so the program doesn't need them in order to load. The
 * version query starts from the documented call and replaces its answer where that call may
 * understate the version.
 */
#include "platform/sysinfo.h"

#include <windows.h>

namespace kxp {
namespace {

// RtlGetVersion fills this by offset, so order and widths must stay as they are. The fields add up
// to 284 bytes, the value that size must hold.
struct NtVersion {
  ULONG size;
  ULONG major;
  ULONG minor;
  ULONG build;
  ULONG platformId;
  WCHAR servicePack[128];
  USHORT servicePackMajor;
  USHORT servicePackMinor;
  USHORT suiteMask;
  UCHAR productType;
  UCHAR reserved;
};

}  // namespace

bool QueryOsVersion(OsVersion* out) {
  *out = OsVersion();
  OSVERSIONINFOEXA v;
  ZeroMemory(&v, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&v))) {
    ZeroMemory(&v, sizeof v);
    // Systems that refuse the extended structure accept the shorter one, which is its leading
    // part. Suite mask and product type then stay zero.
    v.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&v))) return false;
  }
  out->platformId = v.dwPlatformId;
  out->major = v.dwMajorVersion;
  out->minor = v.dwMinorVersion;
  out->build = v.dwBuildNumber;
  out->suiteMask = v.wSuiteMask;
  out->productType = v.wProductType;
  // A real 6.2 system comes this way too and simply gets the same numbers again.
  if (v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion == 6 && v.dwMinorVersion == 2) {
    // Programs without a manifest are told 6.2 whatever runs; the kernel's
    // own service tells the truth.
    using RtlGetVersionFn = LONG(WINAPI*)(NtVersion*);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto rtlGetVersion =
        ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    if (!rtlGetVersion) return false;
    NtVersion nt;
    ZeroMemory(&nt, sizeof nt);
    nt.size = sizeof nt;
    // By now out already holds the 6.2 answer, so callers must not use it when the result is
    // false.
    if (rtlGetVersion(&nt) != 0) return false;
    out->major = nt.major;
    out->minor = nt.minor;
    out->build = nt.build;
    out->suiteMask = nt.suiteMask;
    out->productType = nt.productType;
  }
  out->serverSecondRelease = GetSystemMetrics(SM_SERVERR2) != 0;
  return true;
}

ProcessorArchitecture NativeProcessorArchitecture() {
  SYSTEM_INFO si;
  ZeroMemory(&si, sizeof si);
  using NativeInfoFn = void(WINAPI*)(SYSTEM_INFO*);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto native = kernel ? reinterpret_cast<NativeInfoFn>(
                             reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")))
                       : nullptr;
  // In a 32-bit process on 64-bit Windows, GetSystemInfo describes the emulated x86 processor,
  // while the native call reports the real one, such as AMD64. The plain call serves only where
  // the native one doesn't exist.
  if (native)
    native(&si);
  else
    GetSystemInfo(&si);
  switch (si.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return ProcessorArchitecture::kX64;
    case PROCESSOR_ARCHITECTURE_IA64:
      return ProcessorArchitecture::kItanium;
    case PROCESSOR_ARCHITECTURE_INTEL:
      return ProcessorArchitecture::kX86;
    default:
      return ProcessorArchitecture::kOther;
  }
}

}  // namespace kxp
