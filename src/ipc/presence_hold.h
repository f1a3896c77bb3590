// An endpoint's hold on its kind's presence mutex. A kernel mutex belongs to
// the thread that took it, and an endpoint may be closed by another thread
// than the one that opened it: the hold is kept by a small thread of its own,
// so that any thread can give it back.
#pragma once

#include <cstdint>

#include "base/kx_mutex.h"
#include "platform/sync.h"

class KX_PresenceHold {
 public:
  KX_PresenceHold() = default;
  ~KX_PresenceHold() { Release(); }
  KX_PresenceHold(const KX_PresenceHold&) = delete;
  KX_PresenceHold& operator=(const KX_PresenceHold&) = delete;

  // Waits, without limit, until the mutex is taken; 1 when it is (held until
  // Release), 0 when it cannot be.
  int Take(KX_Mutex* mutex);
  // Gives the mutex back, from any thread; nothing when none is held.
  void Release();

 private:
  static uint32_t Body(void* self);

  KX_Mutex* mutex_ = nullptr;
  kxp::Handle thread_ = nullptr;
  kxp::Handle taken_ = nullptr;
  kxp::Handle release_ = nullptr;
  int result_ = 0;
};
