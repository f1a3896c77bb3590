// Registered window messages and their broadcast to the machine's listeners.
//
// win32: RegisterWindowMessage and a post to every top-level window; a
// listener is a hidden top-level window of the thread that opens it. posix:
// names live in a registry file of the namespace (see sync.h), so a name gets
// the same id in every process; a listener is a datagram socket in the
// namespace's folder, and a broadcast reaches every open listener there.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kxp {

// An id from 0xC000 to 0xFFFF, the same for the same name (in any case) in
// every process of the machine (posix: of the namespace); 0 on failure.
uint32_t RegisterMessage(const char* name);

// Posts the message to every listener without waiting for any of them; false
// when it could not be sent at all.
bool BroadcastMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

struct MessageListener;

// Null on failure. win32: messages reach the listener through the message
// queue of the thread that opened it, so that thread must wait on it.
MessageListener* OpenMessageListener();

// Waits up to timeoutMs for the message (other messages are dropped); true
// with its parameters when it came.
bool WaitForMessage(MessageListener* listener, uint32_t message, uint32_t timeoutMs, uintptr_t* wParam,
                    intptr_t* lParam);

void CloseMessageListener(MessageListener* listener);

// Removes from the calling thread's queue every copy of the message that
// waits for one of its listeners (win32: its windows) and answers their
// parameters in arrival order; other messages stay where they are.
std::vector<std::pair<uintptr_t, intptr_t>> TakePendingMessages(uint32_t message);

}  // namespace kxp
