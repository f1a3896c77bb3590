/* The stand-in LAN playback-server library that the tests load in place of
   the suite's: it answers what the test sets in its state and records the
   calls it gets. Besides the library's entry points it exports
   KxStandIn_State, which hands out that state. Initial answers come from the
   environment (KXSTANDIN_VERSION, KXSTANDIN_DATABASE_TYPE), for child
   processes. */
#ifndef KX_LRP_STANDIN_H
#define KX_LRP_STANDIN_H

#include <stdint.h>

#define KX_STANDIN_ENTRIES 31

typedef struct KxStandInState {
  int32_t version;       /* answer of KesNet_Version */
  int32_t databaseType;  /* answer of KesNet_DatabaseType */
  int32_t commandResult; /* answer of every _Command2 entry point */
  int32_t calls[KX_STANDIN_ENTRIES]; /* by entry-point position in the binding table */
  int32_t lastRequest;   /* request id of the last _Command2 call */
  void* lastTarget;
  void* lastPayload;
  int32_t lastFreeKind;
  void* lastFreed;       /* the array KesFreeArray was handed */
  char computerName[64]; /* copied (cut to the size) by the computer-name entry point */
  char currentFolderAtLoad[300]; /* the process's current folder while the library was loaded */
  /* Replies of KesNetDB_Command2, for the network database's tests: the
     handle an open answers (0: none), and the array and count put into the
     reply of requests 0, 3 (first array), 14 and 23. */
  int32_t openHandle;
  void* replyArray;
  int32_t replyCount;
  /* Client request 17 (a new connection): the texts it was handed (host,
     user, password, cut to 63 characters) and the connection name it answers
     (null: none). */
  char clientTexts[3][64];
  const char* clientConnection;
  /* Other request 12 and file request 17: the first word of the target and
     the payload's bytes (28 and 24). */
  const void* targetWord;
  unsigned char payloadBytes[28];
} KxStandInState;

typedef KxStandInState* (*KxStandInStateFn)(void);

#endif
