// Registered window messages and their broadcast to every top-level window.
//
// win32 calls user32. posix keeps the registered names in a file of the
// namespace's message folder (ids in registration order from 0xC000, the
// same in every process of the machine, names without regard to case), and
// a broadcast reaches every listener registered there; there are no windows.
#pragma once

#include <cstdint>
#include <string>

namespace kxp {

// The id of the registered message of that name (0xC000 to 0xFFFF); 0 on failure.
uint32_t RegisterMessage(const std::string& name);

// Posts the message to all top-level windows without waiting for them.
bool BroadcastMessage(uint32_t id, uintptr_t wParam, intptr_t lParam);

// A hidden top-level window (posix: a listener) that keeps the registered
// messages it receives, for the processes that wait on broadcasts.
class MessageListener {
 public:
  MessageListener();
  ~MessageListener();
  MessageListener(const MessageListener&) = delete;
  MessageListener& operator=(const MessageListener&) = delete;

  bool IsOpen() const { return impl_ != nullptr; }
  // The next message with that id received, waiting up to timeoutMs; false
  // when none came. Messages of other ids stay for their own waits.
  bool Wait(uint32_t id, uint32_t timeoutMs, uintptr_t* wParam, intptr_t* lParam);

  struct Impl;

 private:
  Impl* impl_ = nullptr;
};

}  // namespace kxp
