// The inside of the LAN playback-server library, for its entry points and
// its tests.
#pragma once

#include <cstdint>

#include "KxLRPServer.h"

class EventItem2;

namespace kxlrp {

// One request of KesNetDB_Command2; see KxLRPServer.h.
int32_t DatabaseCommand(int32_t request, void* target, void* payload);
// Request 0 (open, details) and 1 (close) of KesNetAvi_Command2.
int32_t VideoCommand(int32_t request, void* payload);
// Request 0 (open, start and end) and 1 (close) of KesNetWave_Command2.
int32_t AudioCommand(int32_t request, void* payload);
// Releases an array of a reply; *array is null afterwards.
void FreeArray(int32_t kind, void** array);
// Folder of the databases that opens without an open text use.
void SetDatabaseFolder(const char* folder);
// Closes every open database.
void CloseAll();
// The reply form of a clip (its full path composed first).
void ToReplyItem(EventItem2* item, KXLRP_EVENT_ITEM* out);

}  // namespace kxlrp
