/*
 * Sends trace text to the debugger, then to the trace observer.
 */
#include "platform/debug.h"

#include <windows.h>

namespace kxp {
void NotifyTraceObserver(const char* text);

void DebugOutput(const char* text) {
  if (!text) return;
  OutputDebugStringA(text);
  NotifyTraceObserver(text);
}
}  // namespace kxp
