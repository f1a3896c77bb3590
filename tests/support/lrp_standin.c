/* The stand-in LAN playback-server library; see lrp_standin.h. Each build
   variant leaves one entry point out of its export list. */
#include "support/lrp_standin.h"

#include "KxLRPServer.h"

#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
/* KxStandIn_State is declared without CALL and so keeps the default convention, which
   KxStandInStateFn expects. */
#define CALL __stdcall
#define EXPORT
#else
#include <unistd.h>
#define CALL
/* Keeps the entry points visible to the dynamic loader even when the library is built with hidden
   visibility. */
#define EXPORT __attribute__((visibility("default")))
#endif

/* One state for the whole library: the entry points write their records here and the test reads
   and changes it through the pointer from KxStandIn_State. */
static KxStandInState g_state;
static int g_ready;

/* An unset or empty variable gives the fallback; text that is not a number gives 0 through atoi. */
static int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : fallback;
}

EXPORT KxStandInState* KxStandIn_State(void) {
  /* The defaults go in once, on the first access, so answers a test sets later are not overwritten
     by the next call. */
  if (!g_ready) {
    g_ready = 1;
    g_state.version = EnvInt("KXSTANDIN_VERSION", 200);
    g_state.databaseType = EnvInt("KXSTANDIN_DATABASE_TYPE", 0);
    g_state.commandResult = 1;
  }
  return &g_state;
}

/* The fixed 0 is the answer of the plain entry points; the version and database-type calls use
   only the counting. */
static int32_t Count(int entry) {
  KxStandIn_State()->calls[entry]++;
  return 0;
}

/* Keeps the pointers, not what they point to, so a test may look through lastTarget and
   lastPayload only while the caller's objects still exist. */
static int32_t Command(int entry, int32_t request, void* target, void* payload) {
  KxStandInState* s = KxStandIn_State();
  s->calls[entry]++;
  s->lastRequest = request;
  s->lastTarget = target;
  s->lastPayload = payload;
  return s->commandResult;
}

/* The current folder while the library is being loaded. */
static void RecordLoadFolder(void) {
  /* This is the first access to the state, so the environment is read during loading; a variable
     set afterwards changes nothing. */
  KxStandInState* s = KxStandIn_State();
#ifdef _WIN32
  GetCurrentDirectoryA(sizeof s->currentFolderAtLoad, s->currentFolderAtLoad);
#else
  /* After a failed getcwd the buffer's contents are undefined, so it is made an empty text. */
  if (!getcwd(s->currentFolderAtLoad, sizeof s->currentFolderAtLoad)) s->currentFolderAtLoad[0] = 0;
#endif
}

#ifdef _WIN32
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) RecordLoadFolder();
  return TRUE;
}
#else
__attribute__((constructor)) static void OnLoad(void) { RecordLoadFolder(); }
#endif

EXPORT int32_t CALL KesLRSvr_Initial(void) { return Count(0); }
EXPORT int32_t CALL KesLRSvr_UnInit(void) { return Count(1); }
EXPORT int32_t CALL KesLRSvr_PreTranslateMessage(void* message) { return Count(2); }
EXPORT int32_t CALL KesLRSvr_SetWaittingMsgWnd(void* window) { return Count(3); }

/* The entry number indexes calls, so it must match the position in the binding table and stay
   below KX_STANDIN_ENTRIES. */
#define COMMAND(name, entry) \
  EXPORT int32_t CALL name(int32_t request, void* target, void* payload) { return Command(entry, request, target, payload); }

COMMAND(KesNetDB_Command, 4)

/* Records the call like every command, and answers the replies the test set. */
EXPORT int32_t CALL KesNetDB_Command2(int32_t request, void* target, void* payload) {
  KxStandInState* s = KxStandIn_State();
  /* Recorded before the early return, so the call counts even when no reply is set. */
  int32_t result = Command(5, request, target, payload);
  /* Replies only when asked for: other tests pass payloads of their own size. */
  if (!s->openHandle && !s->replyArray && !s->replyCount) return result;
  if (request == KXLRP_DB_OPEN && target && payload) {
    /* The handle goes into the target and the dates into the payload. The array is handed out by
       pointer, without a copy, so the test must keep it alive while the caller uses it. */
    KXLRP_OPEN* open = (KXLRP_OPEN*)payload;
    ((KXLRP_DB_TARGET*)target)->handle = s->openHandle;
    open->replyDates = (int32_t*)s->replyArray;
    open->replyDateCount = s->replyCount;
  } else if (request == KXLRP_DB_LOAD_DATES && payload) {
    /* Only the first array and its count are filled; the rest of the payload stays as the caller
       left it. */
    KXLRP_LOAD_DATES* load = (KXLRP_LOAD_DATES*)payload;
    load->items0 = (KXLRP_EVENT_ITEM*)s->replyArray;
    load->count0 = s->replyCount;
  } else if (request == KXLRP_DB_DATE_LIST && payload) {
    KXLRP_DATE_LIST* list = (KXLRP_DATE_LIST*)payload;
    list->dates = (int32_t*)s->replyArray;
    list->count = s->replyCount;
  } else if (request == KXLRP_DB_LINEAR_SEARCH && payload) {
    KXLRP_LINEAR_SEARCH* search = (KXLRP_LINEAR_SEARCH*)payload;
    search->items = (KXLRP_EVENT_ITEM*)s->replyArray;
    search->count = s->replyCount;
  }
  return result;
}
COMMAND(KesNetMDB_Command1, 6)
COMMAND(KesNetMDB_Command2, 7)
COMMAND(KesNetAvi_Command, 8)
COMMAND(KesNetAvi_Command2, 9)
COMMAND(KesNetWave_Command, 10)
COMMAND(KesNetWave_Command2, 11)
COMMAND(KesNetFile_Command, 12)
/* Keeps the target's first word and size bytes of the payload. */
static int32_t Keep(int entry, int32_t request, void* target, void* payload, size_t size) {
  KxStandInState* s = KxStandIn_State();
  int32_t result = Command(entry, request, target, payload);
  /* Clears all 28 bytes, so after a 24-byte payload the last four read as zero instead of holding
     bytes from an earlier call. */
  memset(s->payloadBytes, 0, sizeof s->payloadBytes);
  /* Reads one pointer-sized word, so a non-null target must point to at least that much. */
  s->targetWord = target ? *(const void* const*)target : NULL;
  /* The size must not exceed the 28 bytes of payloadBytes; the callers pass 24 and 28. */
  if (payload) memcpy(s->payloadBytes, payload, size);
  return result;
}
EXPORT int32_t CALL KesNetFile_Command2(int32_t request, void* target, void* payload) {
  /* Other requests may carry payloads of another size, so their bytes are not read and the last
     kept ones remain. */
  if (request != 17) return Command(13, request, target, payload);
  return Keep(13, request, target, payload, 24);
}
COMMAND(KesNetFindFile_Command, 14)
COMMAND(KesNetFindFile_Command2, 15)
COMMAND(KesNetClient_Command, 16)
/* Request 17's payload: host, user and password texts, then the reply's
   connection name. */
EXPORT int32_t CALL KesNetClient_Command2(int32_t request, void* target, void* payload) {
  KxStandInState* s = KxStandIn_State();
  int32_t result = Command(17, request, target, payload);
  if (request == 17 && payload) {
    const char** texts = (const char**)payload;
    int i;
    for (i = 0; i < 3; ++i) {
      /* Emptied first, so a null text reads as "" and not as the text of an earlier connection. */
      s->clientTexts[i][0] = 0;
      if (texts[i]) {
        strncpy(s->clientTexts[i], texts[i], sizeof s->clientTexts[i] - 1);
        /* strncpy adds no terminator when the source has 63 characters or more, so the last byte
           is set here. */
        s->clientTexts[i][sizeof s->clientTexts[i] - 1] = 0;
      }
    }
    /* The reply slot is written even when no name is set, so the caller then finds null there. */
    texts[3] = s->clientConnection;
  }
  return result;
}
COMMAND(KesLanReplayerClient_GetIPAndPort, 18)
COMMAND(KesLanReplayerClient_GetIDAndPWD, 19)

EXPORT int32_t CALL KesLanReplayerClient_GetComputerName(const char* connection, char* buffer, int32_t size) {
  KxStandInState* s = KxStandIn_State();
  /* Counted directly, as this call has no request id; lastRequest and the other last fields keep
     their values. */
  s->calls[20]++;
  if (buffer && size > 0) {
    size_t n = strlen(s->computerName);
    /* Leaves room for the terminator: with size 8 and a 12-character name, n becomes 7 and
       buffer[7] gets the 0. */
    if (n > (size_t)(size - 1)) n = (size_t)(size - 1);
    memcpy(buffer, s->computerName, n);
    buffer[n] = 0;
  }
  return 1;
}

COMMAND(KesNetOther_Command, 21)
EXPORT int32_t CALL KesNetOther_Command2(int32_t request, void* target, void* payload) {
  if (request != 12) return Command(22, request, target, payload);
  return Keep(22, request, target, payload, 28);
}
COMMAND(KesNetLog_Command, 23)
COMMAND(KesNetLog_Command2, 24)
COMMAND(KesNetEdge_Connect, 25)
COMMAND(KesNetEdge_Disconnect, 26)
COMMAND(KesNetEdge_DisconnectOne, 27)

EXPORT void CALL KesFreeArray(int32_t kind, void** array) {
  KxStandInState* s = KxStandIn_State();
  s->calls[28]++;
  s->lastFreeKind = kind;
  /* Only the pointer is noted and nothing is released, so a test can hand out static or stack
     arrays as replies. */
  s->lastFreed = array ? *array : 0;
}

EXPORT int32_t CALL KesNet_Version(int32_t zero) {
  Count(29);
  return KxStandIn_State()->version;
}

EXPORT int32_t CALL KesNet_DatabaseType(int32_t zero) {
  Count(30);
  return KxStandIn_State()->databaseType;
}
