// Processes and the ids of the running process and thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxp {

struct ProcessObject;
using ProcessHandle = ProcessObject*;

// Starts exe (a Windows path, or on posix also a host path) with the
// arguments, each passed as one argument. Null on failure.
ProcessHandle StartProcess(const std::string& exe, const std::vector<std::string>& args);

// Waits up to timeoutMs (0xFFFFFFFF: no limit) for the process to end. True
// when it ended; *exitCode (if given) then holds its exit code. A killed
// process reports 137 on both backends.
bool WaitProcess(ProcessHandle process, uint32_t timeoutMs, int* exitCode);

// Ends the process at once, as a crash would: nothing of it runs any more.
bool KillProcess(ProcessHandle process);

// Releases the handle; the process itself runs on.
void CloseProcess(ProcessHandle process);

uint32_t CurrentProcessId();
// System-wide id of the calling thread (the same value the thread's creator
// was given).
uint32_t CurrentThreadId();

}  // namespace kxp
