// The entry points of KXLRPServer: the binding's 31 and the database-folder
// setter. Nothing is thrown out of them.
#include <cstdint>
#include <cstring>

#include "KxLRPServer.h"
#include "lrpserver/lrp_library.h"

#ifdef _WIN32
#define LRPEXPORT
#else
#define LRPEXPORT __attribute__((visibility("default")))
#endif

// Accepted by every request of this system's network database.
static const int32_t kVersion = 200;

extern "C" {

LRPEXPORT int32_t KXLRP_CALL KesLRSvr_Initial(void) { return 1; }
LRPEXPORT int32_t KXLRP_CALL KesLRSvr_UnInit(void) {
  kxlrp::CloseAll();
  return 1;
}
LRPEXPORT int32_t KXLRP_CALL KesLRSvr_PreTranslateMessage(void*) { return 0; }
LRPEXPORT int32_t KXLRP_CALL KesLRSvr_SetWaittingMsgWnd(void*) { return 0; }

LRPEXPORT int32_t KXLRP_CALL KesNetDB_Command2(int32_t request, void* target, void* payload) {
  return kxlrp::DatabaseCommand(request, target, payload);
}

LRPEXPORT int32_t KXLRP_CALL KesNetAvi_Command2(int32_t request, void*, void* payload) {
  return kxlrp::VideoCommand(request, payload);
}

LRPEXPORT int32_t KXLRP_CALL KesNetWave_Command2(int32_t request, void*, void* payload) {
  return kxlrp::AudioCommand(request, payload);
}

// Requests this library does not serve.
#define KXLRP_UNSERVED(name) \
  LRPEXPORT int32_t KXLRP_CALL name(int32_t, void*, void*) { return 0; }
KXLRP_UNSERVED(KesNetDB_Command)
KXLRP_UNSERVED(KesNetMDB_Command1)
KXLRP_UNSERVED(KesNetMDB_Command2)
KXLRP_UNSERVED(KesNetAvi_Command)
KXLRP_UNSERVED(KesNetWave_Command)
KXLRP_UNSERVED(KesNetFile_Command)
KXLRP_UNSERVED(KesNetFile_Command2)
KXLRP_UNSERVED(KesNetFindFile_Command)
KXLRP_UNSERVED(KesNetFindFile_Command2)
KXLRP_UNSERVED(KesNetClient_Command)
KXLRP_UNSERVED(KesNetClient_Command2)
KXLRP_UNSERVED(KesLanReplayerClient_GetIPAndPort)
KXLRP_UNSERVED(KesLanReplayerClient_GetIDAndPWD)
KXLRP_UNSERVED(KesNetOther_Command)
KXLRP_UNSERVED(KesNetLog_Command)
KXLRP_UNSERVED(KesNetLog_Command2)
KXLRP_UNSERVED(KesNetEdge_Connect)
KXLRP_UNSERVED(KesNetEdge_Disconnect)
KXLRP_UNSERVED(KesNetEdge_DisconnectOne)

// Request 9 chooses a channel of a connection: every channel of this
// machine can be chosen.
LRPEXPORT int32_t KXLRP_CALL KesNetOther_Command2(int32_t request, void*, void*) { return request == 9 ? 1 : 0; }

// Only this machine is served: its name is "local".
LRPEXPORT int32_t KXLRP_CALL KesLanReplayerClient_GetComputerName(const char*, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  const char name[] = "local";
  const size_t n = sizeof name - 1 < size_t(size - 1) ? sizeof name - 1 : size_t(size - 1);
  std::memcpy(buffer, name, n);
  buffer[n] = '\0';
  return 1;
}

LRPEXPORT void KXLRP_CALL KesFreeArray(int32_t kind, void** array) { kxlrp::FreeArray(kind, array); }
LRPEXPORT int32_t KXLRP_CALL KesNet_Version(int32_t) { return kVersion; }
LRPEXPORT int32_t KXLRP_CALL KesNet_DatabaseType(int32_t) { return 0; }

LRPEXPORT void KXLRP_CALL KesLRSvr_SetDatabaseFolder(const char* folder) { kxlrp::SetDatabaseFolder(folder); }

}  // extern "C"
