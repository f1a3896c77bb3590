// The operating-system codes that the library computes once per module: the
// native processor architecture and the OS version code (the worker thread
// reserves stacks only on code 9 or more).
#pragma once

#include "platform/sysinfo.h"

namespace kx {

// 2: x64 or Itanium, 1: x86, 0: anything else.
int GetNativeArchitecture();

// The code of the running system, computed when the module loads.
int GetOSVersionCode();

// For tests: GetOSVersionCode answers code from now on. Returns the code it
// answered before.
int ReplaceOSVersionCode(int code);

// The code for a version record (queried false: the query failed) on a
// processor of the given architecture code.
int OSVersionCodeFor(bool queried, const kxp::OsVersion& version, int nativeArchitecture);

}  // namespace kx
