// Copies of the running test program in a helper mode (see child_mode.h),
// and names for the kernel objects that a test shares with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kxtest {

// A kernel-object name no other test process uses: "KxT-<pid>-<n>-<tag>".
std::string UniqueObjectName(const std::string& tag);

// Starts this program with --kx-child=<mode> and the arguments; null on failure.
kxp::ProcessHandle StartChild(const std::string& mode, const std::vector<std::string>& args);

// Waits up to timeoutMs for the child to end and closes its handle. Its exit
// code, or -1 when it did not end in time (it is killed then).
int FinishChild(kxp::ProcessHandle child, uint32_t timeoutMs = 30000);

}  // namespace kxtest
