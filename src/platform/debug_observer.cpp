// Shared by both backends: the observer is process-local state.
#include "platform/debug.h"

#include <mutex>

namespace kxp {
namespace {
std::mutex& ObserverLock() {
  static std::mutex lock;
  return lock;
}
TraceObserver g_observer = nullptr;
void* g_context = nullptr;
}  // namespace

void SetTraceObserver(TraceObserver observer, void* context) {
  std::lock_guard<std::mutex> hold(ObserverLock());
  g_observer = observer;
  g_context = context;
}

// Called by the backends' DebugOutput.
void NotifyTraceObserver(const char* text) {
  std::lock_guard<std::mutex> hold(ObserverLock());
  if (g_observer) g_observer(text, g_context);
}

}  // namespace kxp
