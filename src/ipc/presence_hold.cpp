/*
 * Parks a helper thread on a locked mutex for its caller. Take starts the thread, waits for taken_
 * and then reads result_. Release sets release_, on which the thread unlocks and ends.
 */
#include "ipc/presence_hold.h"

#include "platform/thread.h"

uint32_t KX_PresenceHold::Body(void* self) {
  auto* hold = static_cast<KX_PresenceHold*>(self);
  hold->result_ = hold->mutex_->Lock(-1);
  // Set on failure too, since Take waits for it without limit.
  kxp::SetEventObject(hold->taken_);
  if (!hold->result_) return 0;
  kxp::WaitOne(hold->release_, kxp::kInfinite);
  hold->mutex_->Unlock();
  return 0;
}

int KX_PresenceHold::Take(KX_Mutex* mutex) {
  Release();
  if (!mutex) return 0;
  mutex_ = mutex;
  result_ = 0;
  taken_ = kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kSystem, true, false, nullptr, nullptr);
  release_ = kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kSystem, true, false, nullptr, nullptr);
  uint32_t id = 0;
  if (taken_ && release_) thread_ = kxp::StartThread(&KX_PresenceHold::Body, this, 0, &id);
  if (!thread_) {
    Release();
    return 0;
  }
  kxp::WaitOne(taken_, kxp::kInfinite);
  if (result_) return 1;
  Release();
  return 0;
}

void KX_PresenceHold::Release() {
  if (thread_) {
    kxp::SetEventObject(release_);
    // The thread still uses this object and release_, so it must end before the events are closed.
    kxp::WaitOne(thread_, kxp::kInfinite);
    kxp::CloseObject(thread_);
    thread_ = nullptr;
  }
  for (kxp::Handle* h : {&taken_, &release_}) {
    if (*h) kxp::CloseObject(*h);
    *h = nullptr;
  }
  result_ = 0;
}
