/*
 * Sends registered window messages and receives them without a thread of its own. The listener is
 * a hidden top-level window whose messages land in the queue of the thread that opened it.
 * Opening, waiting, taking pending messages and closing therefore belong on that one thread, and
 * messages are retrieved only while it calls in here.
 */
#include "platform/messages.h"

#include <windows.h>

namespace kxp {

struct MessageListener {
  HWND window = nullptr;
};

namespace {
const char kListenerClass[] = "KxDBManMessageListener";

bool RegisterListenerClass() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kListenerClass;
  // The class outlives a single listener, so a later open finds it registered and counts that as
  // success.
  return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}
}  // namespace

uint32_t RegisterMessage(const char* name) { return name && *name ? RegisterWindowMessageA(name) : 0; }

bool BroadcastMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return PostMessageA(HWND_BROADCAST, message, wParam, lParam) != 0;
}

MessageListener* OpenMessageListener() {
  if (!RegisterListenerClass()) return nullptr;
  // Top-level (no parent, not a message-only window): broadcasts reach only those.
  HWND window = CreateWindowExA(0, kListenerClass, "", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  if (!window) return nullptr;
  return new MessageListener{window};
}

bool WaitForMessage(MessageListener* listener, uint32_t message, uint32_t timeoutMs, uintptr_t* wParam,
                    intptr_t* lParam) {
  if (!listener) return false;
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    // Peeks for the whole thread, not just the listener, so the thread's other windows stay served
    // during the wait.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.hwnd == listener->window && msg.message == message) {
        if (wParam) *wParam = msg.wParam;
        if (lParam) *lParam = msg.lParam;
        return true;
      }
      // A message that doesn't match has already left the queue; it goes to its window procedure
      // and isn't kept for a later call.
      DispatchMessageA(&msg);
    }
    // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 gives
    // 0x20, or 32 ms.
    const DWORD elapsed = GetTickCount() - start;
    if (timeoutMs != INFINITE && elapsed >= timeoutMs) return false;
    // With no handles this sleeps until a posted message or the remaining time. At a timeout of
    // 1000 with 300 elapsed, it waits at most 700.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs == INFINITE ? INFINITE : timeoutMs - elapsed,
                              QS_ALLPOSTMESSAGE);
  }
}

std::vector<std::pair<uintptr_t, intptr_t>> TakePendingMessages(uint32_t message) {
  std::vector<std::pair<uintptr_t, intptr_t>> taken;
  MSG msg;
  // A filter of 0 to 0 would mean every message, so id 0 must not reach the peek. The null window
  // takes matches for any window of this thread, in queue order.
  while (message != 0 && PeekMessageA(&msg, nullptr, message, message, PM_REMOVE))
    taken.emplace_back(msg.wParam, msg.lParam);
  return taken;
}

void CloseMessageListener(MessageListener* listener) {
  if (!listener) return;
  DestroyWindow(listener->window);
  delete listener;
}

}  // namespace kxp
