#include "platform/debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kxp {
void NotifyTraceObserver(const char* text);

namespace {
// The sink is chosen once per process from KXDBMAN_TRACE.
FILE* Sink() {
  static FILE* sink = [] {
    const char* where = std::getenv("KXDBMAN_TRACE");
    if (!where || !*where || std::strcmp(where, "off") == 0) return static_cast<FILE*>(nullptr);
    if (std::strcmp(where, "stderr") == 0) return stderr;
    return std::fopen(where, "a");
  }();
  return sink;
}
}  // namespace

void DebugOutput(const char* text) {
  if (!text) return;
  if (FILE* sink = Sink()) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    std::fputs(text, sink);
    // A few trace texts carry no newline of their own; the sink stays one line each.
    size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', sink);
    std::fflush(sink);
  }
  NotifyTraceObserver(text);
}
}  // namespace kxp
