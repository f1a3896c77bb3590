/*
 * Formats one trace line into a fixed stack buffer and passes it to the platform's debug output.
 */
#include "base/trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/debug.h"

namespace kx {

void Trace(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  kxp::DebugOutput(line);
}

}  // namespace kx
