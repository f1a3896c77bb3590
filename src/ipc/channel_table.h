// The suite's messaging channels, one per endpoint kind, and the module-wide
// guard and presence mutexes that every endpoint of a kind shares.
#pragma once

#include <cstdint>

#include "base/kx_mutex.h"

namespace kx {

// Endpoint kind codes.
enum DMIPCKind : uint32_t {
  kRecstation = 0,
  kReplayer = 1,
  kDiskrotor = 2,
  kReplayerSvr = 3,
  kHubPlayback = 6,
  kHubInstant = 7,
  kDepotkeep = 8,
  kSafehouse = 10,
};

struct DMIPCChannel {
  uint32_t code;
  const char* mapping;
  const char* waitEvent;
  const char* changedEvent;
  const char* guardMutex;
  const char* presenceMutex;
  int32_t global;
  const char* senderThread;   // null for the hub
  const char* receiveThread;  // the hub's loop, or the query receiver of kinds 8 and 10
};

// The row of a kind; null for the codes no endpoint uses.
const DMIPCChannel* FindDMIPCChannel(uint32_t code);

// The process-wide mutexes of a kind (code must have a row): built when the
// module loads, not owned, living until it unloads.
KX_Mutex* DMIPCGuardMutex(uint32_t code);
KX_Mutex* DMIPCPresenceMutex(uint32_t code);

// Whether an endpoint of the kind is open in some process: its presence
// mutex cannot be taken at once. Absent for codes without a row.
int DMIPCPresent(uint32_t code);

}  // namespace kx
