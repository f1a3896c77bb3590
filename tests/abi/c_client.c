/* A suite program's view of the library: plain C, loaded by name at run
   time, every export resolved and called through the standard convention.
   Usage: c_client <library> <database>; the database is the one
   kx_abi_tests --kx-child=c_client_fixture writes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KxDBMan.h"

#ifdef _WIN32
#include <windows.h>
typedef HMODULE Lib;
static Lib Open(const char* path) { return LoadLibraryA(path); }
static void* Find(Lib lib, const char* name) { return (void*)GetProcAddress(lib, name); }
static void Close(Lib lib) { FreeLibrary(lib); }
#define EVENT_COUNT "_KesDBMan_GetEventCount@8"
#define KXLRP_CALL_C __stdcall
#define EVENT_COUNT_EX1 "_KesDBMan_GetEventCountEx1@12"
#else
#include <dlfcn.h>
typedef void* Lib;
static Lib Open(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Find(Lib lib, const char* name) { return dlsym(lib, name); }
static void Close(Lib lib) { dlclose(lib); }
/* ELF has no stdcall decoration: the native library uses the plain names. */
#define EVENT_COUNT "KesDBMan_GetEventCount"
#define KXLRP_CALL_C
#define EVENT_COUNT_EX1 "KesDBMan_GetEventCountEx1"
#endif

static int failures = 0;
#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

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
typedef int(KXAPI* IntFn)(int);
typedef int(KXAPI* IntVoidFn)(void);
typedef int(KXAPI* Int2Fn)(int, int);
typedef void(KXAPI* SetFn)(int);
typedef void(KXAPI* Set2Fn)(int, int);
typedef int(KXAPI* PathReadFn)(char***, int);
typedef int(KXAPI* PathReadGroupFn)(char***, int, int);
typedef int(KXAPI* PathWriteFn)(const char* const*, int, int);
typedef int(KXAPI* PathWriteGroupFn)(const char* const*, int, int, int);
typedef void(KXAPI* ReadDBPathFn)(char*, int, int);
typedef void(KXAPI* WritingDBPathFn)(const char*, int, int);
typedef void(KXAPI* RecycleFn)(int, int, const char*);

static void* Need(Lib lib, const char* name) {
  void* f = Find(lib, name);
  if (!f) {
    fprintf(stderr, "missing export %s\n", name);
    ++failures;
  }
  return f;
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
  if (failures || !setFolder) {
    fprintf(stderr, "cannot bind %s\n", serverPath);
    return 1;
  }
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
    CHECK(item->owner == (void*)db);
    CHECK(strstr(item->fullFileName, "20070201130000000") != NULL);
    db->vtbl->FreeItem(db, &item);
    CHECK(item == NULL);
  }
  int start = 0;
  KXNDB_EVENT_ITEM* first = db->vtbl->GetDataFromArrayS2B(db, 0, &start, 20070201);
  CHECK(first != NULL && start == 1);
  if (first) db->vtbl->FreeItem(db, &first);

  static unsigned int words[86400];
  KXNDB_CMD_TIMELINE timeline;
  memset(&timeline, 0, sizeof timeline);
  timeline.header.commandId = 0;
  timeline.header.size = sizeof timeline;
  timeline.timelineType = 0;
  timeline.date = 20070201;
  timeline.bufferSize = sizeof words;
  timeline.buffer = words;
  CHECK(execute(db, &timeline.header) == 1);
  CHECK(words[13 * 3600 + 60] != 0 && words[3 * 3600] == 0);

  KXNDB_COMMAND_HEADER_DATA nothing = {4, sizeof nothing};
  CHECK(execute(db, &nothing) == 0);
  CHECK(execute(NULL, NULL) == 0);

  release(&db, 0);
  CHECK(db == NULL);
  Close(server);
  return failures ? 1 : 0;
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
  if (failures) return 1;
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
    char** list = (char**)&failures;
    char folder[300];
    const char* one[1] = {"D:\\"};
    int before = entryRead();
    CHECK(pathLock(-1) != 0);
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
    CHECK(folder[0] != 0 && folder[strlen(folder) - 1] == '\\');
    recycle(64, 0, "D:\\20070105113015250.avi"); /* outside the channel table: nothing signalled */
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
    freeBuffer(&a);
    CHECK(a == NULL);

    CHECK(dateArray(db, &a) == 3);
    CHECK(a && a[0] == 20070105 && a[1] == 20070109 && a[2] == 20070201 && a[61] == 0);
    freeBuffer(&a);
    CHECK(dateArrayEx1(db, &a, 0) == 3 && a && a[2] == 20070201);
    freeBuffer(&a);

    CHECK(eventCount(db, "20070105") == 2);
    CHECK(eventCount(db, "20070201") == 1); /* the clip in progress is not counted */
    CHECK(eventCountEx1(db, "20070201", 1) == 1);
    CHECK(eventCount(db, "20070102") == 0);

    CHECK(array1Ex1(db, "20070105", &a, 1, 0) == 2);
    CHECK(a && a[1] == 100000 && a[2] == 100 && a[3] == 113015 && a[4] == 200);
    freeBuffer(&a);
    CHECK(array1(db, "20070109", &a, 0) == 1 && a && a[0] == 80000 && a[1] == 300);
    freeBuffer(&a);
    CHECK(array2Ex1(db, "20070201", &a, &b, 0, 1) == 1 && a && b && a[0] == 140000 && b[0] == 600);
    freeBuffer(&a);
    freeBuffer(&b);
    CHECK(array2(db, "20070105", &a, &b, 2) == 2 && a && b && a[3] == 113015 && b[3] == 200);
    freeBuffer(&a);
    freeBuffer(&b);
    CHECK(array3(db, "20070105", &a, 0) == 2 && a && a[2] == 113015250);
    freeBuffer(&a);
    CHECK(array3Ex1(db, "20070201", &a, 0, 0) == 1 && a && a[0] == 130000000 && a[1] == 500);
    freeBuffer(&a);
    CHECK(a == NULL && b == NULL);

    memset(path, 0, sizeof path);
    CHECK(fullPath(db, "20070105113015250", path, (int)strlen(expected)) == 2);
    CHECK(path[0] == 0);
    CHECK(fullPath(db, "20070105113015250", path, (int)sizeof path) == 1);
    CHECK(strcmp(path, expected) == 0);
    CHECK(fullPathEx1(db, "20070201140000000", path, (int)sizeof path, 1) == 1);
    CHECK(strcmp(path, "D:\\REC\\CAM01\\0201\\KXDST20070201140000000.Avi") == 0);
    CHECK(fullPath(db, "20070105113015251", path, (int)sizeof path) == 0);

    unInitialDB(&db);
    CHECK(db == NULL);
  }
  unInitialDB(&db);
  CHECK(db == NULL);

  Close(lib);
  if (failures) return 1;
  printf("c_client: all checks passed\n");
  return 0;
}
