// The binding of the suite's LAN playback-server library, loaded at run time
// from the module folder and called through its entry points. Each wrapper
// answers a fixed default while the library or its entry point is missing.
#pragma once

#include <cstdint>

#include "platform/dynlib.h"

#ifdef _WIN32
#define KX_LRP_CALL __stdcall
#else
#define KX_LRP_CALL
#endif

namespace kx {

// The file in the module folder.
extern const char kLrpServerFileName[];  // "KXLRPServer.dll" (native: "KXLRPServer.so")

// The entry points, in table order.
enum LrpEntry : int {
  kLrpInitial,
  kLrpUnInit,
  kLrpPreTranslateMessage,
  kLrpSetWaittingMsgWnd,
  kLrpNetDBCommand,
  kLrpNetDBCommand2,
  kLrpNetMDBCommand1,
  kLrpNetMDBCommand2,
  kLrpNetAviCommand,
  kLrpNetAviCommand2,
  kLrpNetWaveCommand,
  kLrpNetWaveCommand2,
  kLrpNetFileCommand,
  kLrpNetFileCommand2,
  kLrpNetFindFileCommand,
  kLrpNetFindFileCommand2,
  kLrpNetClientCommand,
  kLrpNetClientCommand2,
  kLrpGetIPAndPort,
  kLrpGetIDAndPWD,
  kLrpGetComputerName,
  kLrpNetOtherCommand,
  kLrpNetOtherCommand2,
  kLrpNetLogCommand,
  kLrpNetLogCommand2,
  kLrpNetEdgeConnect,
  kLrpNetEdgeDisconnect,
  kLrpNetEdgeDisconnectOne,
  kLrpFreeArray,
  kLrpNetVersion,
  kLrpNetDatabaseType,
  kLrpEntryCount
};

extern const char* const kLrpEntryNames[kLrpEntryCount];

// Signatures of the entry points this module calls.
using LrpInitialFn = int32_t(KX_LRP_CALL*)();
using LrpCommand2Fn = int32_t(KX_LRP_CALL*)(int32_t request, void* target, void* payload);
using LrpPointerCommand2Fn = intptr_t(KX_LRP_CALL*)(int32_t request, void* target, void* payload);
using LrpComputerNameFn = int32_t(KX_LRP_CALL*)(const char* connection, char* buffer, int32_t size);
using LrpFreeArrayFn = void(KX_LRP_CALL*)(int32_t kind, void** array);
using LrpQueryFn = int32_t(KX_LRP_CALL*)(int32_t zero);

// Frees any bound library, then loads the library from the module folder
// (the current folder is that folder during the load), binds every entry
// point it has and calls its initialiser. True when the library was loaded.
bool LoadLrpServer();

// Frees the bound library without calling its shutdown and clears the table.
void FreeLrpServer();

bool LrpServerBound();
// Null while unbound or when the library lacks the entry point.
void* LrpServerEntry(LrpEntry entry);
kxp::Library LrpServerLibrary();

// Frees a library, timed, with the free trace: by name when one is given,
// else by handle.
void TimedFreeLibrary(kxp::Library library, const char* name);

// The wrappers, with their answers while unbound.
int32_t LrpVersion();       // 173
int32_t LrpDatabaseType();  // 0
int32_t LrpDatabaseCommand(int32_t request, void* target, void* payload);  // 0
int32_t LrpVideoCommand(int32_t request, void* target, void* payload);     // 0
int32_t LrpAudioCommand(int32_t request, void* target, void* payload);     // 0
intptr_t LrpFileCommand(int32_t request, void* target, void* payload);     // 0 (null)
int32_t LrpClientCommand(int32_t request, void* target, void* payload);    // 1
intptr_t LrpOtherCommand(int32_t request, void* target, void* payload);    // 0 (null)
// Nothing is written while unbound.
void LrpComputerName(const char* connection, char* buffer, int32_t size);
// *array is null afterwards, bound or not.
void LrpFreeArray(int32_t kind, void** array);
void LrpInitialise();

// The layout of the recording configuration that the library's database type
// selects: 4 the storage manager's, anything else the recording station's.
constexpr int32_t kStorageManagerDatabaseType = 4;
bool StorageManagerLayout();

}  // namespace kx
