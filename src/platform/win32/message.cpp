/*
 * Sends registered window messages to all top-level windows and collects those that arrive here.
 * Each listener runs a thread that owns a hidden window and pumps its messages; the window
 * procedure queues registered messages, and Wait takes them from the queue on the caller's thread.
 * One mutex guards the queue and the start-up handshake, and one condition variable signals both.
 */
#include "platform/message.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kxp {

uint32_t RegisterMessage(const std::string& name) {
  return name.empty() ? 0 : RegisterWindowMessageA(name.c_str());
}

// Id 0 is what RegisterMessage gives for an empty name or a failure, so it is refused here rather
// than posted as WM_NULL.
bool BroadcastMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  return id != 0 && PostMessageA(HWND_BROADCAST, id, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
}

struct Received {
  uint32_t id;
  uintptr_t wParam;
  intptr_t lParam;
};

struct MessageListener::Impl {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<Received> queue;
  HWND window = nullptr;
  bool ready = false;
  std::thread pump;
};

namespace {
const char kClass[] = "KxDBManMessageListener";

LRESULT CALLBACK ListenerProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until the pump thread stores the pointer after CreateWindowExA; messages sent during
  // creation therefore take the default path.
  auto* impl = reinterpret_cast<MessageListener::Impl*>(GetWindowLongPtrA(w, GWLP_USERDATA));
  // 0xC000 to 0xFFFF is the range RegisterWindowMessage hands out; other messages are not queued.
  if (msg >= 0xC000 && msg <= 0xFFFF && impl) {
    std::lock_guard<std::mutex> hold(impl->lock);
    impl->queue.push_back(Received{msg, static_cast<uintptr_t>(wp), static_cast<intptr_t>(lp)});
    impl->arrived.notify_all();
    return 0;
  }
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(w, msg, wp, lp);
}
}  // namespace

MessageListener::MessageListener() {
  auto* impl = new Impl;
  impl->pump = std::thread([impl] {
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof wc);
    wc.lpfnWndProc = ListenerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassA(&wc);  // fails harmlessly when another listener registered it
    // An overlapped window without a parent is top-level, which HWND_BROADCAST requires. It must
    // be created on this thread, because a window's messages go to the thread that created it.
    HWND w = CreateWindowExA(0, kClass, "", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    if (w) SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
    {
      std::lock_guard<std::mutex> hold(impl->lock);
      impl->window = w;
      impl->ready = true;
      impl->arrived.notify_all();
    }
    if (!w) return;
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  });
  std::unique_lock<std::mutex> hold(impl->lock);
  // Holds the constructor until the thread has reported its window or its failure; the ready flag
  // also covers a notification sent before this wait began.
  impl->arrived.wait(hold, [impl] { return impl->ready; });
  const bool open = impl->window != nullptr;
  hold.unlock();
  if (!open) {
    // The thread may still be leaving its locked block, so it must end before impl is freed.
    impl->pump.join();
    delete impl;
    return;
  }
  impl_ = impl;
}

MessageListener::~MessageListener() {
  if (!impl_) return;
  // Only the owning thread may destroy the window. WM_CLOSE makes DefWindowProcA destroy it there,
  // WM_DESTROY posts the quit message, and GetMessageA then returns 0 and ends the loop that join
  // waits for.
  PostMessageA(impl_->window, WM_CLOSE, 0, 0);
  impl_->pump.join();
  delete impl_;
}

bool MessageListener::Wait(uint32_t id, uint32_t timeoutMs, uintptr_t* wParam, intptr_t* lParam) {
  if (!impl_) return false;
  std::unique_lock<std::mutex> hold(impl_->lock);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The queue is searched before the first wait and once more after a timeout, so a message that
  // is already queued is found even with a timeout of 0.
  for (bool late = false;; late = impl_->arrived.wait_until(hold, until) == std::cv_status::timeout) {
    for (auto it = impl_->queue.begin(); it != impl_->queue.end(); ++it) {
      // Messages with other ids stay queued for later calls; among equal ids the oldest is taken.
      if (it->id != id) continue;
      if (wParam) *wParam = it->wParam;
      if (lParam) *lParam = it->lParam;
      impl_->queue.erase(it);
      return true;
    }
    if (late) return false;
  }
}

}  // namespace kxp
