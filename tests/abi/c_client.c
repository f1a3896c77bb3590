/* A suite program's view of the library: plain C, loaded by name at run
   time, every export resolved and called through the standard convention,
   the messaging endpoints driven through their raw tables with callbacks
   written in C.
   Usage: c_client <library> <database>; the database is the one
   kx_abi_tests --kx-child=c_client_fixture writes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KxDBMan.h"

#ifdef _WIN32
#include <windows.h>
/* Both branches define the same small set of names, from Spawn to Close, so that the code after
   them is written once for both platforms. */
typedef HMODULE Lib;
typedef HANDLE Thread;
static Thread Spawn(DWORD(WINAPI* body)(void*), void* arg) { return CreateThread(NULL, 0, body, arg, 0, NULL); }
static void Join(Thread t) {
  /* Waits without limit, so the thread body must have a way to end: HubThread leaves its loops
     once hub.finish is set. */
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
}
static void Pause(int ms) { Sleep((DWORD)ms); }
#define THREAD_BODY(name) static DWORD WINAPI name(void* arg)
static Lib Open(const char* path) { return LoadLibraryA(path); }
static void* Find(Lib lib, const char* name) { return (void*)GetProcAddress(lib, name); }
static void Close(Lib lib) { FreeLibrary(lib); }
/* The number after @ in a stdcall name is the size of the arguments in bytes: two of four bytes
   make 8 here, and the three of the Ex1 form make 12. */
#define EVENT_COUNT "_KesDBMan_GetEventCount@8"
#define KXLRP_CALL_C __stdcall
#define EVENT_COUNT_EX1 "_KesDBMan_GetEventCountEx1@12"
#else
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
typedef void* Lib;
typedef pthread_t Thread;
static Thread Spawn(void* (*body)(void*), void* arg) {
  pthread_t t;
  pthread_create(&t, NULL, body, arg);
  return t;
}
static void Join(Thread t) { pthread_join(t, NULL); }
static void Pause(int ms) { usleep((useconds_t)ms * 1000); }
#define THREAD_BODY(name) static void* name(void* arg)
/* RTLD_NOW resolves the library's functions at load, so an unresolved one fails here and not in
   the middle of a later call. */
static Lib Open(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Find(Lib lib, const char* name) { return dlsym(lib, name); }
static void Close(Lib lib) { dlclose(lib); }
/* ELF has no stdcall decoration: the native library uses the plain names. */
#define EVENT_COUNT "KesDBMan_GetEventCount"
#define KXLRP_CALL_C
#define EVENT_COUNT_EX1 "KesDBMan_GetEventCountEx1"
#endif

/* A plain int is enough because CHECK and Need run in the main thread alone; HubThread reports its
   own failures through hub.opened. */
static int failures = 0;
/* Counts a failure and carries on, so one run reports several. Many conditions contain the library
   call itself, so the macro must evaluate cond exactly once and may not be compiled out. */
#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

/* Exports are found by name, so the compiler cannot compare these types with the real functions. A
   wrong parameter or calling convention shows up only when the call is made. */
typedef void(KXAPI* VoidFn)(void);
typedef KXDB_HANDLE(KXAPI* InitialDBFn)(const char*);
typedef void(KXAPI* UnInitialDBFn)(KXDB_HANDLE*);
typedef int(KXAPI* CountFn)(KXDB_HANDLE);
typedef int(KXAPI* ArrayFn)(KXDB_HANDLE, int**);
typedef int(KXAPI* ArrayOptionFn)(KXDB_HANDLE, int**, int);
typedef int(KXAPI* EventCountFn)(KXDB_HANDLE, const char*);
typedef int(KXAPI* EventCountEx1Fn)(KXDB_HANDLE, const char*, int);
typedef int(KXAPI* EventArrayFn)(KXDB_HANDLE, const char*, int**, int);
typedef int(KXAPI* EventArrayEx1Fn)(KXDB_HANDLE, const char*, int**, int, int);
typedef int(KXAPI* EventArray2Fn)(KXDB_HANDLE, const char*, int**, int**, int);
typedef int(KXAPI* EventArray2Ex1Fn)(KXDB_HANDLE, const char*, int**, int**, int, int);
typedef int(KXAPI* FullPathFn)(KXDB_HANDLE, const char*, char*, int);
typedef int(KXAPI* FullPathEx1Fn)(KXDB_HANDLE, const char*, char*, int, int);
typedef void(KXAPI* FreeFn)(void*);
typedef KXDB_HANDLE(KXAPI* InitialDBEx1Fn)(int, int);
typedef int(KXAPI* EventItemEx1Fn)(KXDB_HANDLE, const KXDB_TIME*, char*, int, int*, int, int, int);
typedef int(KXAPI* CommandFn)(int, KXDB_COMMAND_RECORD*);
typedef int(KXAPI* IntFn)(int);
typedef int(KXAPI* IntVoidFn)(void);
typedef int(KXAPI* Int2Fn)(int, int);
typedef void(KXAPI* SetFn)(int);
typedef void(KXAPI* Set2Fn)(int, int);
typedef int(KXAPI* PathReadFn)(char***, int);
typedef int(KXAPI* PathReadGroupFn)(char***, int, int);
typedef int(KXAPI* PathWriteFn)(const char* const*, int, int);
typedef int(KXAPI* PackPathFn)(const char*, int);
typedef int(KXAPI* PackPathExFn)(const char*, int, int);
typedef int(KXAPI* PackCameraFn)(const char*, int, int, int);
typedef int(KXAPI* PackCameraExFn)(const char*, int, int, int, int);
typedef int(KXAPI* TextFn)(const char*);
typedef void(KXAPI* AutoCheckFn)(int, int);
typedef int(KXAPI* PathWriteGroupFn)(const char* const*, int, int, int);
typedef void(KXAPI* ReadDBPathFn)(char*, int, int);
typedef void(KXAPI* WritingDBPathFn)(const char*, int, int);
typedef void(KXAPI* RecycleFn)(int, int, const char*);

typedef KxDBMan_DMIPC*(KXAPI* CreateDMIPCFn)(unsigned int);
typedef void(KXAPI* ReleaseDMIPCFn)(KxDBMan_DMIPC**);

/* Returns null for a missing export and counts it. Callers bind everything first and test failures
   afterwards, so one run names all the missing exports and no call goes through a null pointer. */
static void* Need(Lib lib, const char* name) {
  void* f = Find(lib, name);
  if (!f) {
    fprintf(stderr, "missing export %s\n", name);
    ++failures;
  }
  return f;
}


/* ---- Messaging through the raw tables ------------------------------------ */

/* A callback object as a C program lays it out: its table first. */
typedef struct {
  /* Must stay the first member: the library gets the address of the whole object as a
     KxDBMan_DMIPCCallback, and the Cb functions cast it back. */
  const KxDBMan_DMIPCCallback_Vtbl* vtbl;
  /* Volatile because Messaging polls it in a loop while notices arrive. */
  volatile int notices;
  char drives[8];
  int values[8];
  int sources[8];
  volatile int queries;
} Callback;

/* Frees nothing, since the callback objects live in Messaging's stack frame, one of them inside
   the Hub. */
static void* KXTHISCALL CbDestroy(KxDBMan_DMIPCCallback* self, unsigned flags) {
  (void)flags;
  return self;
}
/* The count keeps rising past the eight stored entries, so surplus notices still show up in it. It
   is raised last, because Messaging waits for the count before it looks at an entry. */
static void Note(Callback* cb, int source, const char* drive, int value) {
  if (cb->notices < 8) {
    cb->drives[cb->notices] = drive[0];
    cb->values[cb->notices] = value;
    cb->sources[cb->notices] = source;
  }
  cb->notices++;
}
/* This kind carries no sender code; -1 marks it in sources. */
static void KXTHISCALL CbNotice0(KxDBMan_DMIPCCallback* self, const char* drive, int value) {
  Note((Callback*)self, -1, drive, value);
}
static void KXTHISCALL CbNotice1(KxDBMan_DMIPCCallback* self, int source, const char* drive, int value) {
  Note((Callback*)self, source, drive, value);
}
/* Adding 100 keeps this kind apart from CbNotice1: sender 1 is stored as 101 here and as 1 there. */
static void KXTHISCALL CbNotice2(KxDBMan_DMIPCCallback* self, int source, const char* drive, int value) {
  Note((Callback*)self, 100 + source, drive, value);
}
static int KXTHISCALL CbQuery(KxDBMan_DMIPCCallback* self, const char* drive) {
  ((Callback*)self)->queries++;
  /* The answer depends on the letter's case: 'E' gives 1000 + 4 = 1004, while a lower-case 'e'
     would give 1036. The check for 1004 therefore also proves that the drive arrives in upper
     case. */
  return 1000 + (drive[0] - 'A');
}
/* The order is that of the table's slots, through which the library calls; two swapped notice
   functions of the same type would still compile. */
static const KxDBMan_DMIPCCallback_Vtbl kCallbackTable = {CbDestroy, CbNotice0, CbNotice1, CbNotice2, CbQuery};

/* The hot-swap tool, on a thread of its own: the presence of an endpoint is
   its opener thread's, and a query must come from a thread that is not the
   storage manager's. */
typedef struct {
  CreateDMIPCFn create;
  ReleaseDMIPCFn release;
  Callback callback;
  /* opened is the thread's progress: 0 starting, 1 endpoint open, 2 query answered, -1 endpoint
     not created or not opened, -2 pointer not cleared by release. finish is set by the main thread
     to let the hub go. */
  volatile int opened, answer, finish;
} Hub;

/* Creates, opens, uses and releases endpoint 2 all in this one thread. After the query it stays
   alive with the endpoint open until finish is set, so that the main thread can complete its
   checks against it. */
THREAD_BODY(HubThread) {
  Hub* hub = (Hub*)arg;
  KxDBMan_DMIPC* e = hub->create(2);
  if (e && e->vtbl->Open(e, (KxDBMan_DMIPCCallback*)&hub->callback) == 1) {
    hub->opened = 1;
    while (hub->opened == 1 && !hub->finish) {
      /* The storage manager comes up in the main thread. */
      if (e->vtbl->IsExist(e, 8)) {
        /* Stored before opened becomes 2, because the main thread reads answer once it has seen
           that value. */
        hub->answer = e->vtbl->QueryDrive(e, "e");
        hub->opened = 2;
      }
      Pause(10);
    }
    while (!hub->finish) Pause(10);
  } else {
    hub->opened = -1;
  }
  /* Reached with a null e as well, when create failed; release has to accept that. */
  hub->release(&e);
  if (e) hub->opened = -2;
  return 0;
}

static void Messaging(CreateDMIPCFn create, ReleaseDMIPCFn release) {
  Hub hub;
  Callback keeper;
  KxDBMan_DMIPC* replayer;
  KxDBMan_DMIPC* depot;
  KxDBMan_DMIPC* none;
  Thread t;
  int i;
  /* opened must be 0 before the thread starts, since the first wait below lasts as long as it is
     0. */
  memset(&hub, 0, sizeof hub);
  memset(&keeper, 0, sizeof keeper);
  hub.create = create;
  hub.release = release;
  hub.callback.vtbl = &kCallbackTable;
  keeper.vtbl = &kCallbackTable;

  /* The codes created in this test are 1, 2 and 8; these three others must be refused with null. */
  CHECK(create(4) == NULL);
  CHECK(create(9) == NULL);
  CHECK(create(0xFFFFFFFFu) == NULL);

  t = Spawn(HubThread, &hub);
  /* Gives up after 2000 pauses of 10 ms, about 20 seconds, so a hub that never comes up becomes a
     failed check and not a hang. The later waits are bounded in the same way. */
  for (i = 0; i < 2000 && hub.opened == 0; ++i) Pause(10);
  CHECK(hub.opened == 1);

  replayer = create(1);
  depot = create(8);
  CHECK(replayer != NULL && depot != NULL && replayer != depot);
  if (replayer && depot && hub.opened == 1) {
    /* The replayer is not open itself yet: asking for another endpoint's presence has to work
       before Open. */
    CHECK(replayer->vtbl->IsExist(replayer, 2) == 1);
    CHECK(replayer->vtbl->IsExist(replayer, 4) == 0);
    CHECK(replayer->vtbl->Open(replayer, (KxDBMan_DMIPCCallback*)&keeper) == 1);
    CHECK(depot->vtbl->Open(depot, (KxDBMan_DMIPCCallback*)&keeper) == 1);

    /* Notices to the hub: kind 1 carries the sender's code, kind 2 too. */
    replayer->vtbl->PostNotice1(replayer, "ec", 7);
    replayer->vtbl->PostNotice2(replayer, "q", 8);
    /* "ec" names two drives and yields two notices, C before E, and "q" makes the third. Waiting
       for all three before the depot posts fixes the order of the two senders, so that Z is
       certain to be the fourth entry. */
    for (i = 0; i < 2000 && hub.callback.notices < 3; ++i) Pause(10);
    depot->vtbl->PostNotice0(depot, "z", 9);
    for (i = 0; i < 2000 && hub.callback.notices < 4; ++i) Pause(10);
    /* Compared for equality, so a duplicate notice that has arrived by now fails too. */
    CHECK(hub.callback.notices == 4);
    CHECK(hub.callback.drives[0] == 'C' && hub.callback.sources[0] == 1 && hub.callback.values[0] == 7);
    CHECK(hub.callback.drives[1] == 'E' && hub.callback.sources[1] == 1 && hub.callback.values[1] == 7);
    CHECK(hub.callback.drives[2] == 'Q' && hub.callback.sources[2] == 101 && hub.callback.values[2] == 8);
    CHECK(hub.callback.drives[3] == 'Z' && hub.callback.sources[3] == -1 && hub.callback.values[3] == 9);

    /* The hub's query, answered by the storage manager's callback. */
    for (i = 0; i < 2000 && hub.opened == 1; ++i) Pause(10);
    CHECK(hub.opened == 2);
    CHECK(hub.answer == 1004);
    /* Both endpoints share keeper, so a count of 1 shows that the query reached the callback once
       and was not delivered through the replayer as well. */
    CHECK(keeper.queries == 1);
    CHECK(replayer->vtbl->QueryDrive(replayer, "e") == -1); /* only the hub asks */

    /* A closed endpoint must be usable again without being created anew. */
    replayer->vtbl->Close(replayer);
    CHECK(replayer->vtbl->Open(replayer, (KxDBMan_DMIPCCallback*)&keeper) == 1);
  }
  /* Set outside the block above, so the thread ends even when the checks were skipped. hub lives
     in this stack frame, so the join has to come before the function returns. */
  hub.finish = 1;
  Join(t);
  /* Looked at again after the join because the thread sets -2 when release fails to clear its
     pointer. */
  CHECK(hub.opened == 2);

  release(&replayer);
  release(&depot);
  CHECK(replayer == NULL && depot == NULL);
  none = NULL;
  /* Releasing through a pointer to null, and through null itself, must do nothing. */
  release(&none);
  release(NULL);
  CHECK(none == NULL);
}

typedef KX_EmptyNetDB*(KXAPI* CreateNetFn)(int);
typedef int(KXAPI* ExecuteNetFn)(KX_EmptyNetDB*, const KXNDB_COMMAND_HEADER_DATA*);
typedef void(KXAPI* ReleaseNetFn)(KX_EmptyNetDB**, int);
typedef void(KXLRP_CALL_C* SetFolderFn)(const char*);

/* The network database through its raw table, on camera `camera` of the
   database folder `folder`; the playback-server library sits beside the
   library. */
static int NetDbClient(Lib lib, const char* serverPath, const char* folder, int camera) {
  CreateNetFn create = (CreateNetFn)Need(lib, "KesDBMan_CretaeNetDB");
  ExecuteNetFn execute = (ExecuteNetFn)Need(lib, "KesDBMan_ExecuteNetDB");
  ReleaseNetFn release = (ReleaseNetFn)Need(lib, "KesDBMan_ReleaseNetDB");
  Lib server = Open(serverPath);
  SetFolderFn setFolder = server ? (SetFolderFn)Find(server, "KesLRSvr_SetDatabaseFolder") : NULL;
  /* Stops before the first call when an export or the server library could not be bound. */
  if (failures || !setFolder) {
    fprintf(stderr, "cannot bind %s\n", serverPath);
    return 1;
  }
  /* The folder is set before the database object is created and initialised; the date checks below
     expect that folder's contents. */
  setFolder(folder);

  CHECK(create(1) == NULL);
  KX_EmptyNetDB* db = create(0);
  CHECK(db != NULL);
  if (!db) return 1;
  CHECK(db->vtbl->IsLocal(db) == 1);
  CHECK(db->vtbl->InitDB(db, camera, 0, 0, 0) == 1);
  CHECK(db->vtbl->GetCamera(db) == camera);
  CHECK(db->vtbl->GetDateCount(db) == 3);

  int* dates = NULL;
  CHECK(db->vtbl->GetDateList(db, &dates) == 3);
  CHECK(dates && dates[0] == 20070105 && dates[1] == 20070109 && dates[2] == 20070201);
  /* The list is the library's allocation and goes back through the same object, not through
     free(). The call takes the pointer's address so that it can clear it. */
  db->vtbl->FreeBuffer(db, (void**)&dates);
  CHECK(dates == NULL);

  CHECK(db->vtbl->LoadDate(db, 20070201, 1) == 1);
  CHECK(db->vtbl->GetCountFromArray(db, 0) == 2);
  CHECK(db->vtbl->GetCountFromArray(db, 1) == 1);
  KXNDB_EVENT_ITEM* item = db->vtbl->GetEventItem(db, 0, 1);
  CHECK(item != NULL);
  if (item) {
    CHECK(strcmp(item->fileName, "20070201130000000") == 0);
    CHECK(item->fileSize == 500);
    /* An item records the object it came from, and it is handed back to that object with FreeItem. */
    CHECK(item->owner == (void*)db);
    CHECK(strstr(item->fullFileName, "20070201130000000") != NULL);
    db->vtbl->FreeItem(db, &item);
    CHECK(item == NULL);
  }
  int start = 0;
  /* start works both ways: it goes in as 0 and must come back as 1. */
  KXNDB_EVENT_ITEM* first = db->vtbl->GetDataFromArrayS2B(db, 0, &start, 20070201);
  CHECK(first != NULL && start == 1);
  if (first) db->vtbl->FreeItem(db, &first);

  /* One word for each second of a day, 24 * 3600 = 86400. Static because an array of some 345600
     bytes is a lot for a stack. */
  static unsigned int words[86400];
  KXNDB_CMD_TIMELINE timeline;
  memset(&timeline, 0, sizeof timeline);
  timeline.header.commandId = 0;
  timeline.header.size = sizeof timeline;
  timeline.timelineType = 0;
  timeline.date = 20070201;
  /* In bytes, not in words. */
  timeline.bufferSize = sizeof words;
  timeline.buffer = words;
  CHECK(execute(db, &timeline.header) == 1);
  /* Word 13 * 3600 + 60 = 46860 stands for 13:01:00, one minute into the clip named
     20070201130000000, so it must be set. Word 10800, 03:00:00, lies outside the recordings and
     must stay 0. */
  CHECK(words[13 * 3600 + 60] != 0 && words[3 * 3600] == 0);

  /* A command the object does not know, and null arguments, are answered with 0. */
  KXNDB_COMMAND_HEADER_DATA nothing = {4, sizeof nothing};
  CHECK(execute(db, &nothing) == 0);
  CHECK(execute(NULL, NULL) == 0);

  /* The object is released before the server library's handle is closed. */
  release(&db, 0);
  CHECK(db == NULL);
  Close(server);
  return failures ? 1 : 0;
}

/* ---- The command record, as a suite program fills it ---------------------- */

static void SetTime(KXDB_TIME* t, int y, int mo, int d, int h, int mi, int s, int ms) {
  /* Clears the fields that are not assigned below as well. */
  memset(t, 0, sizeof *t);
  t->year = (unsigned short)y;
  t->month = (unsigned short)mo;
  t->day = (unsigned short)d;
  t->hour = (unsigned short)h;
  t->minute = (unsigned short)mi;
  t->second = (unsigned short)s;
  t->milliseconds = (unsigned short)ms;
}

/* Runs the commands on one record that is reused throughout. Its fields serve as input for one
   command and as output for another, so before each call the ones it reads must be set again and
   old results cleared; the order of the blocks matters. */
static void CommandRecord(CommandFn command, EventItemEx1Fn eventItemEx1, const char* database) {
  KXDB_COMMAND_RECORD r;
  char path[64];
  /* A value the library would not produce by chance, so that the check after command 10 can tell
     that key was left alone. */
  int key = -7;
  const char* expected = "D:\\REC\\CAM01\\0105\\Event20070105113015250.Avi";
#if defined(_WIN32) && !defined(_WIN64)
  /* Checked on 32-bit Windows, where the number in a field's name is its byte offset: arg24 sits
     at 24 and the time follows at 28. */
  CHECK(sizeof r == 44);
  CHECK((char*)&r.option - (char*)&r == 4 && (char*)&r.arg24 - (char*)&r == 24 && (char*)&r.time - (char*)&r == 28);
#endif
  memset(&r, 0, sizeof r);
  CHECK(command(0, NULL) == 0);
  CHECK(command(11, &r) == 0);
  CHECK(command(9, &r) == 1); /* nothing to free */
  CHECK(command(4, &r) == 0); /* no handle */

  /* Command 0 takes the database path in arg16 and leaves the handle in the record, which the
     commands after it use. */
  r.arg16 = (intptr_t)database;
  CHECK(command(0, &r) == 1 && r.handle != NULL);
  if (!r.handle) return;
  CHECK(command(2, &r) == 1);
  /* With option 0 command 2 just counts; with 1 it also returns an array in arg8. */
  r.option = 1;
  CHECK(command(2, &r) == 1 && r.arg8 != 0 && ((int*)r.arg8)[0] == 0);
  /* Command 9 frees the buffer whose address is in option and sets option to 0. Other commands
     read option as a flag, so it must not still hold a pointer when they run. */
  r.option = r.arg8;
  CHECK(command(9, &r) == 1 && r.option == 0);
  r.arg8 = 0;
  CHECK(command(3, &r) == 3 && r.arg8 && ((int*)r.arg8)[2] == 20070201);
  r.option = r.arg8;
  command(9, &r);

  /* arg8 held a result until now and becomes the input date of command 4. */
  r.arg8 = (intptr_t)"20070105";
  r.option = 0;
  CHECK(command(4, &r) == 2);

  r.arg16 = (intptr_t)"20070105";
  /* arg8 is the index at which the results start. Each clip takes two elements, so the second one
     begins at 1 + 2 = 3, which is why elements 3 and 4 are tested. */
  r.arg8 = 1;
  r.arg12 = 0;
  CHECK(command(5, &r) == 2 && r.arg12 && ((int*)r.arg12)[3] == 113015 && ((int*)r.arg12)[4] == 200);
  r.option = r.arg12;
  command(9, &r);
  r.option = 0;
  r.arg12 = 0;
  /* Takes date and start index from command 5's setup. The times here include milliseconds:
     113015250 is 11:30:15.250. */
  CHECK(command(7, &r) == 2 && r.arg12 && ((int*)r.arg12)[3] == 113015250);
  r.option = r.arg12;
  command(9, &r);

  r.option = 1;
  r.arg20 = (intptr_t)"20070201";
  r.arg8 = 0;
  /* arg16 still points to the date text; both fields are cleared because command 6 returns one
     array in each, and each is freed by itself. */
  r.arg12 = r.arg16 = 0;
  CHECK(command(6, &r) == 1 && r.arg12 && r.arg16 && ((int*)r.arg12)[0] == 140000 && ((int*)r.arg16)[0] == 600);
  r.option = r.arg12;
  command(9, &r);
  r.option = r.arg16;
  command(9, &r);

  memset(path, 0, sizeof path);
  r.option = 0;
  r.arg12 = (intptr_t)"20070105113015250";
  r.arg16 = (intptr_t)path;
  r.arg8 = (intptr_t)sizeof path;
  CHECK(command(8, &r) == 1 && strcmp(path, expected) == 0);

  /* The clip at 11:31 of 2007-01-05: its media file is not on this machine,
     so the name comes back with -1 and no key frame. */
  memset(path, 0, sizeof path);
  SetTime(&r.time, 2007, 1, 5, 11, 31, 0, 0);
  r.arg24 = (intptr_t)path;
  r.arg12 = (intptr_t)sizeof path;
  r.arg20 = (intptr_t)&key;
  r.option = 0;
  r.arg16 = 0;
  r.arg8 = 0;
  CHECK(command(10, &r) == -1 && strcmp(path, expected) == 0 && key == -7);
  /* Four bytes hold "D:\" and the terminator: a short buffer gets a cut but terminated name. */
  CHECK(eventItemEx1(r.handle, &r.time, path, 4, &key, 0, 0, 0) == -1 && strcmp(path, "D:\\") == 0);
  CHECK(eventItemEx1(NULL, &r.time, path, (int)sizeof path, &key, 0, 0, 0) == -1);

  CHECK(command(1, &r) == 1 && r.handle == NULL);
  /* Without a handle the command answers 0, whereas the direct export above answers -1 for a null
     handle. */
  CHECK(command(10, &r) == 0);
  /* Closing a record that is already closed still counts as success. */
  CHECK(command(1, &r) == 1);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: c_client <library> <database>\n");
    return 2;
  }
  Lib lib = Open(argv[1]);
  if (!lib) {
    fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  /* c_client <library> <server library> <database folder> <camera> */
  if (argc == 5) return NetDbClient(lib, argv[2], argv[3], atoi(argv[4]));

  VoidFn initial = (VoidFn)Need(lib, "KesDBMan_Initial");
  VoidFn uninit = (VoidFn)Need(lib, "KesDBMan_UnInit");
  InitialDBFn initialDB = (InitialDBFn)Need(lib, "KesDBMan_InitialDB");
  UnInitialDBFn unInitialDB = (UnInitialDBFn)Need(lib, "KesDBMan_UnInitialDB");
  CountFn dbCount = (CountFn)Need(lib, "KesDBMan_GetDBCount");
  ArrayFn dbCountEx1 = (ArrayFn)Need(lib, "KesDBMan_GetDBCountEx1");
  ArrayFn dateArray = (ArrayFn)Need(lib, "KesDBMan_GetDateArray");
  ArrayOptionFn dateArrayEx1 = (ArrayOptionFn)Need(lib, "KesDBMan_GetDateArrayEx1");
  EventCountFn eventCount = (EventCountFn)Need(lib, EVENT_COUNT);
  EventCountEx1Fn eventCountEx1 = (EventCountEx1Fn)Need(lib, EVENT_COUNT_EX1);
  EventArrayFn array1 = (EventArrayFn)Need(lib, "KesDBMan_GetEventArray1");
  EventArrayEx1Fn array1Ex1 = (EventArrayEx1Fn)Need(lib, "KesDBMan_GetEventArray1Ex1");
  EventArray2Fn array2 = (EventArray2Fn)Need(lib, "KesDBMan_GetEventArray2");
  EventArray2Ex1Fn array2Ex1 = (EventArray2Ex1Fn)Need(lib, "KesDBMan_GetEventArray2Ex1");
  EventArrayFn array3 = (EventArrayFn)Need(lib, "KesDBMan_GetEventArray3");
  EventArrayEx1Fn array3Ex1 = (EventArrayEx1Fn)Need(lib, "KesDBMan_GetEventArray3Ex1");
  FullPathFn fullPath = (FullPathFn)Need(lib, "KesDBMan_GetFullPath");
  FullPathEx1Fn fullPathEx1 = (FullPathEx1Fn)Need(lib, "KesDBMan_GetFullPathEx1");
  FreeFn freeBuffer = (FreeFn)Need(lib, "KesDBMan_FreeAllocateBuffer");
  InitialDBEx1Fn initialDBEx1 = (InitialDBEx1Fn)Need(lib, "KesDBMan_InitialDBEx1");
  EventItemEx1Fn eventItemEx1 = (EventItemEx1Fn)Need(lib, "KesDBMan_GetEventItemEx1");
  CommandFn command = (CommandFn)Need(lib, "KesDBMan_Command");
  IntFn pathLock = (IntFn)Need(lib, "KesRecordingPath_Lock");
  IntVoidFn pathUnlock = (IntVoidFn)Need(lib, "KesRecordingPath_Unlock");
  PathReadFn pathRead = (PathReadFn)Need(lib, "KesRecordingPath_Read");
  PathReadGroupFn pathReadGroup = (PathReadGroupFn)Need(lib, "KesRecordingPath_ReadGroup");
  PathWriteFn pathWrite = (PathWriteFn)Need(lib, "KesRecordingPath_Write");
  PathWriteGroupFn pathWriteGroup = (PathWriteGroupFn)Need(lib, "KesRecordingPath_WriteGroup");
  IntFn pathChanged = (IntFn)Need(lib, "KesRecordingPath_Changed");
  Int2Fn recordingMutex = (Int2Fn)Need(lib, "KesRecording_Mutex");
  IntVoidFn entryRead = (IntVoidFn)Need(lib, "KesRecordingWorkEntry_Read");
  IntFn entryReadGroup = (IntFn)Need(lib, "KesRecordingWorkEntry_ReadGroup");
  SetFn entryWrite = (SetFn)Need(lib, "KesRecordingWorkEntry_Write");
  Set2Fn entryWriteGroup = (Set2Fn)Need(lib, "KesRecordingWorkEntry_WriteGroup");
  IntFn cameraRead = (IntFn)Need(lib, "KesRecordingWorkEntry_CameraRead");
  Set2Fn cameraWrite = (Set2Fn)Need(lib, "KesRecordingWorkEntry_CameraWrite");
  ReadDBPathFn readDBPath = (ReadDBPathFn)Need(lib, "KesDiskOnModule_ReadDBPath");
  WritingDBPathFn writingDBPath = (WritingDBPathFn)Need(lib, "KesDiskOnModule_WritingDBPath");
  VoidFn changedDBPath = (VoidFn)Need(lib, "KesDiskOnModule_ChangedDBPath");
  RecycleFn recycle = (RecycleFn)Need(lib, "KesRecycleEvent");
  CreateDMIPCFn createDMIPC = (CreateDMIPCFn)Need(lib, "KesDBMan_CreateDMIPC");
  ReleaseDMIPCFn releaseDMIPC = (ReleaseDMIPCFn)Need(lib, "KesDBMan_ReleaseDMIPC");
  PackPathFn packAll = (PackPathFn)Need(lib, "KesPackAllDB");
  PackPathFn packByName = (PackPathFn)Need(lib, "KesPackDBbyFileName");
  PackPathExFn packByNameEx = (PackPathExFn)Need(lib, "KesPackDBbyFileNameEx");
  PackCameraFn packByCamera = (PackCameraFn)Need(lib, "KesPackDBbyCameraNumber");
  PackCameraExFn packByCameraEx = (PackCameraExFn)Need(lib, "KesPackDBbyCameraNumberEx");
  TextFn ignorePartition = (TextFn)Need(lib, "KesPackDBIgnorePartition");
  AutoCheckFn packAutoCheck = (AutoCheckFn)Need(lib, "KesPackDBAutoCheck");
  Int2Fn repairAutoCheck = (Int2Fn)Need(lib, "KesRepairDBAutoCheck");
  TextFn repairAll = (TextFn)Need(lib, "KesRepairAllDB");
  TextFn repairByName = (TextFn)Need(lib, "KesRepairDBbyFileName");
  PackPathFn repairByNameEx = (PackPathFn)Need(lib, "KesRepairDBbyFileNameEx");
  PackCameraFn repairByCameraEx = (PackCameraFn)Need(lib, "KesRepairDBbyCameraNumberEx");
  PackPathExFn repairByCamera = (PackPathExFn)Need(lib, "KesRepairDBbyCameraNumber");
  IntVoidFn packFree = (IntVoidFn)Need(lib, "KesPackFree");
  IntVoidFn repairFree = (IntVoidFn)Need(lib, "KesRepairFree");
  if (failures) return 1;
  /* These queue or run work on the suite's databases, start the service
     thread or write report files; the app tests call them. */
  (void)packAll;
  (void)packByCamera;
  (void)packByCameraEx;
  (void)packAutoCheck;
  (void)repairAutoCheck;
  (void)repairAll;
  (void)repairByCameraEx;
  (void)repairByCamera;
  /* These change the machine's configuration, signal the suite's shared
     events or take its shared mutexes; they are resolved here and called by
     the module and storage tests. */
  (void)pathWrite;
  (void)pathChanged;
  (void)writingDBPath;
  (void)changedDBPath;
  (void)entryWrite;
  (void)recordingMutex; /* the recording station's mutex: other tests time their locks of it */

  {
    /* Starts as a non-null address that is never followed, so that the null test below shows that
       the refused ReadGroup cleared it. */
    char** list = (char**)&failures;
    char folder[300];
    const char* one[1] = {"D:\\"};
    /* Compared again further down, to show that the refused write left the working entry alone. */
    int before = entryRead();
    CHECK(pathLock(-1) != 0);
    /* The machine's own configuration decides the number of entries, so any count from 0 up is
       right. */
    CHECK(pathRead(&list, 1) >= 0);
    CHECK(pathReadGroup(&list, 1, -1) == 0 && list == NULL); /* no such group */
    pathWriteGroup(one, 1, 1, -1);                           /* refused: nothing written */
    CHECK(pathUnlock() != 0);
    CHECK(pathUnlock() == 0); /* not held any more */
    CHECK(entryRead() == before);
    CHECK(entryReadGroup(-1) == 0);
    entryWriteGroup(1, -1);
    CHECK(cameraRead(-1) == 0);
    cameraWrite(-1, 1);
    memset(folder, 0, sizeof folder);
    readDBPath(folder, (int)sizeof folder, 0);
    /* The first test also protects the second: for an empty string strlen(folder) - 1 would wrap
       around. */
    CHECK(folder[0] != 0 && folder[strlen(folder) - 1] == '\\');
    recycle(64, 0, "D:\\20070105113015250.avi"); /* outside the channel table: nothing signalled */
    /* Names that are no database, a path without a drive: refused. */
    CHECK(packByName("D:\\DB\\notes.db", 0) == 0);
    CHECK(packByNameEx("D:\\DB\\Cam1", 0, 1) == 0);
    CHECK(repairByName("D:\\DB\\notes.db") == 0);
    CHECK(repairByNameEx(NULL, 1) == 0);
    CHECK(ignorePartition("\\\\server\\share") == 0);
    CHECK(packFree() == 1);
    CHECK(repairFree() == 1);
  }

  initial();
  uninit();

  KXDB_HANDLE db = initialDB(argv[2]);
  CHECK(db != NULL);
  if (db) {
    int* a = NULL;
    int* b = NULL;
    char path[64];
    const char* expected = "D:\\REC\\CAM01\\0105\\Event20070105113015250.Avi";

    CHECK(dbCount(db) == 1);
    CHECK(dbCountEx1(db, &a) == 1 && a && a[0] == 0);
    /* Takes the address of the pointer, although its parameter is a plain void*, so that it can
       set the pointer to null. Passing a itself would compile too. */
    freeBuffer(&a);
    CHECK(a == NULL);

    CHECK(dateArray(db, &a) == 3);
    /* Element 61 lies far beyond the three dates: the unused part of the buffer must be readable
       and zero. */
    CHECK(a && a[0] == 20070105 && a[1] == 20070109 && a[2] == 20070201 && a[61] == 0);
    freeBuffer(&a);
    CHECK(dateArrayEx1(db, &a, 0) == 3 && a && a[2] == 20070201);
    freeBuffer(&a);

    CHECK(eventCount(db, "20070105") == 2);
    CHECK(eventCount(db, "20070201") == 1); /* the clip in progress is not counted */
    CHECK(eventCountEx1(db, "20070201", 1) == 1);
    CHECK(eventCount(db, "20070102") == 0);

    /* The fourth argument is the index at which the results start, so the first pair is in
       elements 1 and 2 and the second in 3 and 4. */
    CHECK(array1Ex1(db, "20070105", &a, 1, 0) == 2);
    CHECK(a && a[1] == 100000 && a[2] == 100 && a[3] == 113015 && a[4] == 200);
    freeBuffer(&a);
    CHECK(array1(db, "20070109", &a, 0) == 1 && a && a[0] == 80000 && a[1] == 300);
    freeBuffer(&a);
    /* The array2 exports return times and values in two parallel arrays instead of pairs. The last
       argument, 1, selects the other set of clips, which has 14:00:00 on this date where option 0
       finds 13:00:00. */
    CHECK(array2Ex1(db, "20070201", &a, &b, 0, 1) == 1 && a && b && a[0] == 140000 && b[0] == 600);
    freeBuffer(&a);
    freeBuffer(&b);
    /* One element per clip here, so with a start index of 2 the second clip is at 3. */
    CHECK(array2(db, "20070105", &a, &b, 2) == 2 && a && b && a[3] == 113015 && b[3] == 200);
    freeBuffer(&a);
    freeBuffer(&b);
    CHECK(array3(db, "20070105", &a, 0) == 2 && a && a[2] == 113015250);
    freeBuffer(&a);
    CHECK(array3Ex1(db, "20070201", &a, 0, 0) == 1 && a && a[0] == 130000000 && a[1] == 500);
    freeBuffer(&a);
    CHECK(a == NULL && b == NULL);

    memset(path, 0, sizeof path);
    /* expected has 44 characters and needs 45 bytes, so 44 is one short. The answer is 2 and the
       buffer stays untouched, unlike the cut name that the event-item export returns. */
    CHECK(fullPath(db, "20070105113015250", path, (int)strlen(expected)) == 2);
    CHECK(path[0] == 0);
    CHECK(fullPath(db, "20070105113015250", path, (int)sizeof path) == 1);
    CHECK(strcmp(path, expected) == 0);
    CHECK(fullPathEx1(db, "20070201140000000", path, (int)sizeof path, 1) == 1);
    CHECK(strcmp(path, "D:\\REC\\CAM01\\0201\\KXDST20070201140000000.Avi") == 0);
    /* One millisecond off the clip's name: the match is exact, and no match gives 0. */
    CHECK(fullPath(db, "20070105113015251", path, (int)sizeof path) == 0);

    unInitialDB(&db);
    CHECK(db == NULL);
  }
  /* A second call on the cleared handle has to be harmless. */
  unInitialDB(&db);
  CHECK(db == NULL);

  /* No camera 32767 in the database folder. */
  CHECK(initialDBEx1(32767, 0) == NULL);
  CHECK(initialDBEx1(32767, 1) == NULL);
  CommandRecord(command, eventItemEx1, argv[2]);

  Messaging(createDMIPC, releaseDMIPC);

  /* Unloaded last, after the hub thread has been joined and the endpoints released, since code and
     tables inside the library are gone from here on. */
  Close(lib);
  if (failures) return 1;
  printf("c_client: all checks passed\n");
  return 0;
}
