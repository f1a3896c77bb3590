// Debugger output and the in-process trace observer.
#pragma once

namespace kxp {

// Writes one line to the system debugger output (posix: the sink named by
// KXDBMAN_TRACE: "stderr", a file path, or nothing for off) and hands it to
// the trace observer, if one is set.
void DebugOutput(const char* text);

// Tests observe every line written in this process. The observer is called
// under an internal lock; it must not write traces itself.
using TraceObserver = void (*)(const char* text, void* context);
void SetTraceObserver(TraceObserver observer, void* context);

}  // namespace kxp
