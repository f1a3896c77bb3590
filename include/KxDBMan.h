/* Public C API of KxDBMan.dll. Every export uses the standard Windows calling
   convention; handles are opaque. Memory the library allocates for a caller
   is released only through the matching export. */
#ifndef KXDBMAN_H
#define KXDBMAN_H

#ifdef _WIN32
#define KXAPI __stdcall
#define KXEXPORT
#else
#define KXAPI
#define KXEXPORT __attribute__((visibility("default")))
#endif

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An open event database; null is never a valid handle. */
typedef void* KXDB_HANDLE;

/* Present for the suite's older programs; they do nothing. */
KXEXPORT void KXAPI KesDBMan_Initial(void);
KXEXPORT void KXAPI KesDBMan_UnInit(void);

/* ---- Databases, dates and event arrays ------------------------------------

   Dates are "YYYYMMDD" texts, or those eight digits as one number. A kind of
   0 selects the ordinary clips, any other value the daylight-saving clips.
   Every array is allocated by the library and released with
   KesDBMan_FreeAllocateBuffer. Functions answering a count answer 0 for a
   null or unloaded handle and then leave the caller's pointers as they are. */

/* Opens the database file at path and holds its lock until
   KesDBMan_UnInitialDB; null when it cannot be opened or locked. The lock
   belongs to the calling thread. */
KXEXPORT KXDB_HANDLE KXAPI KesDBMan_InitialDB(const char* path);
/* Closes *handle (when not null) and always sets it to null. */
KXEXPORT void KXAPI KesDBMan_UnInitialDB(KXDB_HANDLE* handle);

/* 1 when the handle is loaded. The Ex1 form also hands out an array of one
   0 slot. */
KXEXPORT int KXAPI KesDBMan_GetDBCount(KXDB_HANDLE handle);
KXEXPORT int KXAPI KesDBMan_GetDBCountEx1(KXDB_HANDLE handle, int** array);

/* The date numbers of every day with recordings, ascending; the array holds
   31 slots per month with recordings. The option is not used. */
KXEXPORT int KXAPI KesDBMan_GetDateArray(KXDB_HANDLE handle, int** array);
KXEXPORT int KXAPI KesDBMan_GetDateArrayEx1(KXDB_HANDLE handle, int** array, int option);

/* Clips of a date. Exported under their decorated names on win32,
   "_KesDBMan_GetEventCount@8" and "_KesDBMan_GetEventCountEx1@12" (resolve
   those with GetProcAddress); the native library exports them under these
   plain names. */
KXEXPORT int KXAPI KesDBMan_GetEventCount(KXDB_HANDLE handle, const char* date);
KXEXPORT int KXAPI KesDBMan_GetEventCountEx1(KXDB_HANDLE handle, const char* date, int kind);

/* The clips of a date behind `reserve` leading slots the library leaves
   untouched. Form 1: pairs (start as HHMMSS, file size). Form 2: the times
   in one array and the sizes in another. Form 3: pairs (start as HHMMSSmmm,
   file size). Answer the number of clips; with none, the arrays are null. */
KXEXPORT int KXAPI KesDBMan_GetEventArray1(KXDB_HANDLE handle, const char* date, int** array, int reserve);
KXEXPORT int KXAPI KesDBMan_GetEventArray1Ex1(KXDB_HANDLE handle, const char* date, int** array, int reserve,
                                              int kind);
KXEXPORT int KXAPI KesDBMan_GetEventArray2(KXDB_HANDLE handle, const char* date, int** times, int** sizes,
                                           int reserve);
KXEXPORT int KXAPI KesDBMan_GetEventArray2Ex1(KXDB_HANDLE handle, const char* date, int** times, int** sizes,
                                              int reserve, int kind);
KXEXPORT int KXAPI KesDBMan_GetEventArray3(KXDB_HANDLE handle, const char* date, int** array, int reserve);
KXEXPORT int KXAPI KesDBMan_GetEventArray3Ex1(KXDB_HANDLE handle, const char* date, int** array, int reserve,
                                              int kind);

/* The media file of the clip whose key is the 17-character start time
   YYYYMMDDHHMMSSmmm. 1: copied into buffer; 2: it needs more than size - 1
   characters (nothing copied); 0: no such clip. */
KXEXPORT int KXAPI KesDBMan_GetFullPath(KXDB_HANDLE handle, const char* key, char* buffer, int size);
KXEXPORT int KXAPI KesDBMan_GetFullPathEx1(KXDB_HANDLE handle, const char* key, char* buffer, int size, int kind);

/* bufferPointer is the address of a pointer the library handed out (an
   int**, say): the array is freed and the pointer set to null. */
KXEXPORT void KXAPI KesDBMan_FreeAllocateBuffer(void* bufferPointer);

/* ---- A channel's database, the clip at a moment, the command record ------- */

/* The system's calendar time (16 bytes). */
typedef struct KXDB_TIME {
  unsigned short year, month, dayOfWeek, day, hour, minute, second, milliseconds;
} KXDB_TIME;

/* Opens CamN.db (AudN.db when isAudio is not 0) of the database folder as
   KesDBMan_InitialDB does; null when it cannot be opened or locked. */
KXEXPORT KXDB_HANDLE KXAPI KesDBMan_InitialDBEx1(int channel, int isAudio);

/* The media file and frame showing the moment *time: the clip running then,
   else the first clip after it (acrossDates not 0) or the last clip before
   it, when that lies within toleranceSeconds of the moment. The file's path
   goes into buffer (size characters with the terminator; a longer one is cut
   and the answer is -1), the key frame to start decoding at into
   *keyFrameOut (may be null). Answers the frame number, or -1. */
KXEXPORT int KXAPI KesDBMan_GetEventItemEx1(KXDB_HANDLE handle, const KXDB_TIME* time, char* buffer, int size,
                                            int* keyFrameOut, int acrossDates, int toleranceSeconds, int kind);

/* The record of KesDBMan_Command: 44 bytes in the 32-bit library. A field is
   an integer or a pointer as the code reads it, and pointer-sized in a 64-bit
   build. Arrays a code hands out are stored into their field and released
   with code 9 (or KesDBMan_FreeAllocateBuffer on the field's address).

   code  operation                  fields read (-> written)
   0     KesDBMan_InitialDB          arg16 path -> handle
   1     KesDBMan_UnInitialDB        handle -> handle cleared
   2     GetDBCount / GetDBCountEx1  option (not 0: Ex1 -> arg8 array)
   3     GetDateArrayEx1             option -> arg8 array
   4     GetEventCountEx1            arg8 date, option kind
   5     GetEventArray1Ex1           arg16 date, arg8 reserve, option kind -> arg12 array
   6     GetEventArray2Ex1           arg20 date, arg8 reserve, option kind -> arg12 times, arg16 sizes
   7     GetEventArray3Ex1           as 5
   8     GetFullPathEx1              arg12 key, arg16 buffer, arg8 size, option kind
   9     FreeAllocateBuffer          option buffer -> option cleared
   10    GetEventItemEx1             time, arg24 buffer, arg12 size, arg20 key-frame output,
                                     option acrossDates, arg16 tolerance, arg8 kind
   Codes 2 to 8 and 10 answer 0 without a handle. */
typedef struct KXDB_COMMAND_RECORD {
  KXDB_HANDLE handle; /* 0 */
  intptr_t option;    /* 4 */
  intptr_t arg8;      /* 8 */
  intptr_t arg12;     /* 12 */
  intptr_t arg16;     /* 16 */
  intptr_t arg20;     /* 20 */
  intptr_t arg24;     /* 24 */
  KXDB_TIME time;     /* 28 */
} KXDB_COMMAND_RECORD;

/* Runs one query operation through the record; 0 for a null record or a
   code above 10, else the operation's answer (1 for codes 1 and 9). */
KXEXPORT int KXAPI KesDBMan_Command(int code, KXDB_COMMAND_RECORD* record);

/* ---- Recording paths, storage groups and work entries --------------------

   The configuration lives in "KesMulti.ini" (Windows folder) or, when the
   LAN playback-server library reports database type 4, "KxDepotkeep.ini"
   (the suite's application-data folder). A source flag of non-zero selects
   the main section, 0 the disk hot-swap tool's staging section. A caller
   that reads or rewrites the lists takes KesRecordingPath_Lock first and
   releases it after it is done with the returned list; after writing, it
   calls KesRecordingPath_Changed. */

/* timeoutMs -1 waits without limit. Non-zero when taken. */
KXEXPORT int KXAPI KesRecordingPath_Lock(int timeoutMs);
/* Non-zero when released; 0 when this module did not hold it. */
KXEXPORT int KXAPI KesRecordingPath_Unlock(void);
/* The number of entries (at most 26); *list receives the library's list,
   valid until the next read in this process, or null when there is none.
   The storage manager's layout has no ungrouped list: 0, *list untouched. */
KXEXPORT int KXAPI KesRecordingPath_Read(char*** list, int source);
KXEXPORT int KXAPI KesRecordingPath_ReadGroup(char*** list, int source, int group);
/* Writes count values and then the count; entries above it stay in the file. */
KXEXPORT int KXAPI KesRecordingPath_Write(const char* const* values, int count, int source);
KXEXPORT int KXAPI KesRecordingPath_WriteGroup(const char* const* values, int count, int source, int group);
/* Signals "RecordingPathChangedByRecstation" (source non-zero) or
   "RecordingPathChangedByDISKROTORTools" (0). */
KXEXPORT int KXAPI KesRecordingPath_Changed(int source);
/* take non-zero: locks "SyncRecordingByRecstation" (1 taken, 0 not); 0:
   unlocks and answers 1. With timeoutMs -1 the start or stop event is
   signalled. */
KXEXPORT int KXAPI KesRecording_Mutex(int take, int timeoutMs);

KXEXPORT int KXAPI KesRecordingWorkEntry_Read(void);
KXEXPORT int KXAPI KesRecordingWorkEntry_ReadGroup(int group);
KXEXPORT void KXAPI KesRecordingWorkEntry_Write(int value);
KXEXPORT void KXAPI KesRecordingWorkEntry_WriteGroup(int value, int group);
/* camera: index from 0. */
KXEXPORT int KXAPI KesRecordingWorkEntry_CameraRead(int camera);
KXEXPORT void KXAPI KesRecordingWorkEntry_CameraWrite(int camera, int value);

/* ---- Database folder and recycle report ----------------------------------- */

/* The folder of every database, with a trailing ""; the library's own
   folder when none is set. "" when it does not fit size bytes. The third
   argument is not used. */
KXEXPORT void KXAPI KesDiskOnModule_ReadDBPath(char* buffer, int size, int unused);
/* Writes the folder as given; with notify, broadcasts
   "KesChangedDBPath_Message" and signals "ChangeDBPathByRecstation". */
KXEXPORT void KXAPI KesDiskOnModule_WritingDBPath(const char* path, int notify, int unused);
KXEXPORT void KXAPI KesDiskOnModule_ChangedDBPath(void);
/* The recorder deleted fileName (its start time stands in the 17
   characters before the extension) of channel index 0-63, kind 0 camera or
   1 audio; signals "KestrelonRecycleDBFromBrandeck%s%02d" with index + 1. */
KXEXPORT void KXAPI KesRecycleEvent(int channel, int kind, const char* fileName);

/* ---- Messaging between the suite's processes ------------------------------

   An endpoint of one application role (kind code 0 recording station,
   1 playback viewer, 2 disk hot-swap tool, 3 remote playback server,
   6 and 7 the central station's playback and instant views, 8 storage
   manager, 10 backup centre) sends drive notices to the hot-swap tool, or,
   for the hot-swap tool, receives them and asks kinds 8 and 10 about single
   drives. Both interfaces are called through their tables of virtual
   operations, in the order below, with the platform compiler's member-call
   convention (this in ECX on 32-bit Windows); slot 0 of each is a scalar
   deleting destructor taking a flags argument. C callers use the _Vtbl
   layouts. */

#if defined(_WIN32) && !defined(_WIN64)
#ifdef _MSC_VER
#define KXTHISCALL __thiscall
#else
#define KXTHISCALL __attribute__((thiscall))
#endif
#else
#define KXTHISCALL
#endif

#ifdef __cplusplus
}  /* the interfaces are C++ classes */

/* Implemented by the application and passed to Open; borrowed until Close.
   The library calls these from its own threads, with the source kind code
   of the sending endpoint and a one-letter drive text. */
class KxDBMan_DMIPCCallback {
 public:
  /* Never called by the library. */
  virtual void* Destroy(unsigned flags) { return this; }
  virtual void OnNotice0(const char* drive, int value) = 0;
  virtual void OnNotice1(int source, const char* drive, int value) = 0;
  virtual void OnNotice2(int source, const char* drive, int value) = 0;
  /* Answer a drive query; the answer goes back unchanged. */
  virtual int QueryDrive(const char* drive) = 0;

 protected:
  ~KxDBMan_DMIPCCallback() {}
};

/* An endpoint; created by KesDBMan_CreateDMIPC and destroyed only by
   KesDBMan_ReleaseDMIPC. The bodies here are what a kind that does not
   offer an operation answers. */
class KxDBMan_DMIPC {
 public:
  virtual void* Destroy(unsigned flags) = 0;
  /* 1 when open; a second endpoint of the kind waits here until the first
     is closed. */
  virtual int Open(KxDBMan_DMIPCCallback* callback) { return 0; }
  virtual void Close() {}
  /* drives: letters ("CDE"), any case. */
  virtual void PostNotice0(const char* drives, int value) {}
  virtual void PostNotice1(const char* drives, int value) {}
  virtual void PostNotice2(const char* drives, int value) {}
  /* Hot-swap tool only: the storage manager's answer for the drive, -1 when
     there is none. */
  virtual int QueryDrive(const char* drive) { return -1; }
  /* 1 when an endpoint of that kind is open in some process. */
  virtual int IsExist(unsigned int code) { return 0; }

 protected:
  ~KxDBMan_DMIPC() {}
};

extern "C" {
#else
typedef struct KxDBMan_DMIPC KxDBMan_DMIPC;
typedef struct KxDBMan_DMIPCCallback KxDBMan_DMIPCCallback;
#endif

typedef struct KxDBMan_DMIPCCallback_Vtbl {
  void* (KXTHISCALL* Destroy)(KxDBMan_DMIPCCallback* self, unsigned flags);
  void(KXTHISCALL* OnNotice0)(KxDBMan_DMIPCCallback* self, const char* drive, int value);
  void(KXTHISCALL* OnNotice1)(KxDBMan_DMIPCCallback* self, int source, const char* drive, int value);
  void(KXTHISCALL* OnNotice2)(KxDBMan_DMIPCCallback* self, int source, const char* drive, int value);
  int(KXTHISCALL* QueryDrive)(KxDBMan_DMIPCCallback* self, const char* drive);
} KxDBMan_DMIPCCallback_Vtbl;

typedef struct KxDBMan_DMIPC_Vtbl {
  void* (KXTHISCALL* Destroy)(KxDBMan_DMIPC* self, unsigned flags);
  int(KXTHISCALL* Open)(KxDBMan_DMIPC* self, KxDBMan_DMIPCCallback* callback);
  void(KXTHISCALL* Close)(KxDBMan_DMIPC* self);
  void(KXTHISCALL* PostNotice0)(KxDBMan_DMIPC* self, const char* drives, int value);
  void(KXTHISCALL* PostNotice1)(KxDBMan_DMIPC* self, const char* drives, int value);
  void(KXTHISCALL* PostNotice2)(KxDBMan_DMIPC* self, const char* drives, int value);
  int(KXTHISCALL* QueryDrive)(KxDBMan_DMIPC* self, const char* drive);
  int(KXTHISCALL* IsExist)(KxDBMan_DMIPC* self, unsigned int code);
} KxDBMan_DMIPC_Vtbl;

#ifndef __cplusplus
/* Both objects begin with the address of their table. */
struct KxDBMan_DMIPC {
  const KxDBMan_DMIPC_Vtbl* vtbl;
};
struct KxDBMan_DMIPCCallback {
  const KxDBMan_DMIPCCallback_Vtbl* vtbl;
};
#endif

/* A new, closed endpoint of the kind; null for the codes 4, 5, 9 and above
   10, or when memory runs out. Nothing named exists before Open. */
KXEXPORT KxDBMan_DMIPC* KXAPI KesDBMan_CreateDMIPC(unsigned int code);
/* Closes and destroys *endpoint (when not null) and sets it to null. */
KXEXPORT void KXAPI KesDBMan_ReleaseDMIPC(KxDBMan_DMIPC** endpoint);
/* ---- Pack and repair ------------------------------------------------------- */

/* runNow non-zero runs the work on the calling thread and answers its
   outcome (1 packed, repaired or nothing to do; 0 otherwise); 0 queues it for
   the service thread and answers whether it is queued or already waiting.
   packMinimum: the least number of deleted records a database must hold to
   be packed (0 packs always). Finished work signals the database's
   "KestrelonPackDBFromBrandeck%s%02d" / "KestrelonRepairDBFromBrandeck%s%02d"
   event and broadcasts "KxPackDB_Message" / "KxRepairDB_Message" with the
   channel's bit (wParam) and code (lParam: 0 cameras 1-32, 1 audio 1-32,
   2 cameras 33-64, 3 audio 33-64). Queued work starts once an auto-check
   has started the service thread. */

/* Queues a pack of every "*.db" of folder (null: the database folder);
   1 when the folder was listed. */
KXEXPORT int KXAPI KesPackAllDB(const char* folder, int packMinimum);
KXEXPORT int KXAPI KesPackDBbyFileName(const char* path, int packMinimum);
KXEXPORT int KXAPI KesPackDBbyFileNameEx(const char* path, int packMinimum, int runNow);
/* The database "<folder>\Cam<channel>.db" (audio: Aud). */
KXEXPORT int KXAPI KesPackDBbyCameraNumber(const char* folder, int channel, int audio, int packMinimum);
KXEXPORT int KXAPI KesPackDBbyCameraNumberEx(const char* folder, int channel, int audio, int packMinimum,
                                             int runNow);
/* Packs test the media files of records on the drive of path ("d:")
   until the queue next runs empty; 1 when added. */
KXEXPORT int KXAPI KesPackDBIgnorePartition(const char* path);
/* Starts the service thread; enable arms the one timer of the timed checks
   from "Pack Timer" and "Repair Timer" (defaultInterval ms when both are 0),
   0 cancels it. */
KXEXPORT void KXAPI KesPackDBAutoCheck(int enable, int defaultInterval);
KXEXPORT int KXAPI KesRepairDBAutoCheck(int enable, int defaultInterval);
KXEXPORT int KXAPI KesRepairAllDB(const char* folder);
KXEXPORT int KXAPI KesRepairDBbyFileName(const char* path);
KXEXPORT int KXAPI KesRepairDBbyFileNameEx(const char* path, int runNow);
KXEXPORT int KXAPI KesRepairDBbyCameraNumber(const char* folder, int channel, int audio);
KXEXPORT int KXAPI KesRepairDBbyCameraNumberEx(const char* folder, int channel, int audio, int runNow);
/* Stops the service thread and releases the service's buffers; one and the
   same function under two names. */
KXEXPORT int KXAPI KesPackFree(void);
KXEXPORT int KXAPI KesRepairFree(void);

/* ---- Network database ------------------------------------------------------

   A network database object is created with KesDBMan_CretaeNetDB (version
   0), opened on a camera and audio channel, read through its interface
   KX_EmptyNetDB and given back with KesDBMan_ReleaseNetDB. The interface is
   a table of __thiscall functions; slot 0 destroys the object (flags bit 0:
   free it too). C callers call through the table: db->vtbl->GetDateCount(db).
   Items and arrays handed out are freed through FreeItem, FreeItemArray and
   FreeBuffer of the same object. */

/* A command: its id, the size of the whole record, then the command's own
   fields (KXNDB_CMD_*). */
typedef struct KXNDB_COMMAND_HEADER_DATA {
  unsigned int commandId;
  unsigned int size;
} KXNDB_COMMAND_HEADER_DATA;

/* Year, month, day of week, day, hour, minute, second, milliseconds. */
typedef struct KXNDB_TIME {
  unsigned short part[8];
} KXNDB_TIME;

/* Command 0: a day's timeline into buffer. */
typedef struct KXNDB_CMD_TIMELINE {
  KXNDB_COMMAND_HEADER_DATA header;
  int timelineType; /* 0 ordinary, 1 daylight-saving, 2 both (345600 bytes) */
  int date;         /* YYYYMMDD */
  int bufferSize;
  void* buffer;
  int value;
} KXNDB_CMD_TIMELINE;

/* Command 8: a bookmark at time, its text in the system code page or UTF-16. */
typedef struct KXNDB_CMD_BOOKMARK {
  KXNDB_COMMAND_HEADER_DATA header;
  int textIsWide;
  int value12;
  int value16;
  const void* text;
  KXNDB_TIME time;
} KXNDB_CMD_BOOKMARK;

/* Command 3 and OpenConnection: what a LAN playback client knows of a
   recording (1392 bytes in the 32-bit build). */
typedef struct KXNDB_CONNECTION_TEXTS {
  int zero;
  char host[260];        /* 4 */
  char user[260];        /* 264: 63 characters */
  char password[260];    /* 524: 127 characters */
  char name[260];        /* 784 */
} KXNDB_CONNECTION_TEXTS;

typedef struct KXNDB_OPEN_RECORD {
  KXNDB_COMMAND_HEADER_DATA header; /* commandId 3, size */
  int value8;
  int loadNewest;       /* 12 */
  int audio;            /* 16 */
  int camera;           /* 20 */
  int zero24;
  int serverId;         /* 28: also the type flag */
  int zero32;
  int dbType;           /* 36 */
  int instantMs1;       /* 40 */
  int instantMs2;       /* 44 */
  int zero48;
  KXNDB_CONNECTION_TEXTS* texts; /* 52 */
  KXNDB_TIME start;     /* 56 */
  KXNDB_TIME end;       /* 72 */
  char reserved[1280];  /* 88 */
  void* connection;     /* 1368: an existing library connection, or null */
  const char* hostText; /* 1372: replacements of the texts, when not null */
  const char* userText;
  const char* passwordText;
  const char* nameText;
  char reserved2[4];
} KXNDB_OPEN_RECORD;

/* One clip as the network database hands it out (480 bytes in the 32-bit
   build). A full path longer than 259 characters is in pathBuffer
   (flags bit 2); fullFileName is then empty. */
typedef struct KXNDB_EVENT_ITEM {
  int zero;
  int status;
  unsigned int flags; /* bit 0 daylight-saving, bit 1 extended time tag, bit 2 pathBuffer */
  int dbType;
  int codec;          /* the zone value for database type 152 */
  int fileType;
  unsigned int fileSize;
  int durationMs;
  int frameCount;
  int pathBufferSize;
  void* owner;        /* the object that produced the item */
  char* pathBuffer;
  char startTime[20];
  char endTime[20];
  char fileName[130];
  char fullFileName[260];
  char tail[2];
} KXNDB_EVENT_ITEM;

typedef struct KX_EmptyNetDB KX_EmptyNetDB;

#ifndef __cplusplus
/* The interface's table, in slot order. */
typedef struct KX_EmptyNetDBVtbl {
  void* (KXTHISCALL* Destroy)(KX_EmptyNetDB* self, unsigned flags);
  int (KXTHISCALL* Lock)(KX_EmptyNetDB* self);
  int (KXTHISCALL* Unlock)(KX_EmptyNetDB* self);
  int (KXTHISCALL* Reopen)(KX_EmptyNetDB* self);
  int (KXTHISCALL* Request1)(KX_EmptyNetDB* self, int value);
  int (KXTHISCALL* Prepare)(KX_EmptyNetDB* self, int camera, int audio, int kind, int noCache);
  int (KXTHISCALL* OpenLocalFile)(KX_EmptyNetDB* self, const char* path, int reserved);
  int (KXTHISCALL* InitDBPaths)(KX_EmptyNetDB* self, int camera, int audio, int count, const char* const* paths, const KXNDB_TIME* start, const KXNDB_TIME* end);
  int (KXTHISCALL* InitDBFiles)(KX_EmptyNetDB* self, int camera, int audio, int count, const char* const* files);
  int (KXTHISCALL* OpenConnectionBlock)(KX_EmptyNetDB* self, const void* block);
  int (KXTHISCALL* InitDBRecord)(KX_EmptyNetDB* self, const void* record, int pathCount, const char* const* paths, int fileCount, const char* const* files);
  int (KXTHISCALL* InitDBPathsRange)(KX_EmptyNetDB* self, int camera, int audio, int count, const char* const* paths, int loadNewest, const KXNDB_TIME* start, const KXNDB_TIME* end);
  int (KXTHISCALL* InitDBPathsInstant)(KX_EmptyNetDB* self, int camera, int audio, int count, const char* const* paths, int loadNewest, int ms1, int ms2);
  int (KXTHISCALL* InitDBPathsNewest)(KX_EmptyNetDB* self, int camera, int audio, int count, const char* const* paths, int loadNewest);
  int (KXTHISCALL* InitDBRange)(KX_EmptyNetDB* self, int camera, int audio, int kind, const KXNDB_TIME* start, const KXNDB_TIME* end);
  int (KXTHISCALL* InitDBInstant)(KX_EmptyNetDB* self, int camera, int audio, int kind, int ms1, int ms2);
  int (KXTHISCALL* InitDB)(KX_EmptyNetDB* self, int camera, int audio, int kind, int loadNewest);
  void (KXTHISCALL* CloseDatabase)(KX_EmptyNetDB* self);
  void (KXTHISCALL* Close)(KX_EmptyNetDB* self);
  int (KXTHISCALL* GetDateCount)(KX_EmptyNetDB* self);
  int (KXTHISCALL* LoadDates)(KX_EmptyNetDB* self, int from, int to, int force);
  int (KXTHISCALL* LoadDate)(KX_EmptyNetDB* self, int date, int force);
  int (KXTHISCALL* LoadNewestDate)(KX_EmptyNetDB* self);
  int (KXTHISCALL* GetLoadedRange)(KX_EmptyNetDB* self, int* first, int* last);
  int (KXTHISCALL* GetFirstLoadedDate)(KX_EmptyNetDB* self);
  int (KXTHISCALL* GetDateList)(KX_EmptyNetDB* self, int** dates);
  int (KXTHISCALL* GetMonthDates)(KX_EmptyNetDB* self, int month, int** dates);
  int (KXTHISCALL* SetDataBaseName)(KX_EmptyNetDB* self, const char* text);
  int (KXTHISCALL* GetDataBaseName)(KX_EmptyNetDB* self, int size, char* buffer);
  int (KXTHISCALL* SetHostName)(KX_EmptyNetDB* self, const char* text);
  int (KXTHISCALL* GetHostName)(KX_EmptyNetDB* self, int size, char* buffer);
  int (KXTHISCALL* SetDeviceName)(KX_EmptyNetDB* self, const char* text);
  int (KXTHISCALL* GetDeviceName)(KX_EmptyNetDB* self, int size, char* buffer);
  int (KXTHISCALL* SetComputerName)(KX_EmptyNetDB* self, const char* text);
  int (KXTHISCALL* GetComputerName)(KX_EmptyNetDB* self, int size, char* buffer);
  int (KXTHISCALL* SetItemsStatus)(KX_EmptyNetDB* self, int count, KXNDB_EVENT_ITEM* items, int status, int value, int force);
  int (KXTHISCALL* SetDateStatus)(KX_EmptyNetDB* self, int date, int status, int value, int force, int dst);
  int (KXTHISCALL* SetItemStatus)(KX_EmptyNetDB* self, KXNDB_EVENT_ITEM* item, int status, int value, int force);
  int (KXTHISCALL* Request6)(KX_EmptyNetDB* self, int value, int dst);
  int (KXTHISCALL* Request32)(KX_EmptyNetDB* self, int value, int dst);
  int (KXTHISCALL* DeleteItems)(KX_EmptyNetDB* self, int count, KXNDB_EVENT_ITEM* items, int value);
  int (KXTHISCALL* DeleteDateEvents)(KX_EmptyNetDB* self, int date, int value, int dst);
  int (KXTHISCALL* DeleteItem)(KX_EmptyNetDB* self, KXNDB_EVENT_ITEM* item, int value);
  int (KXTHISCALL* GetCountFromArray)(KX_EmptyNetDB* self, int dst);
  int (KXTHISCALL* CopyEventItem)(KX_EmptyNetDB* self, int dst, int index, KXNDB_EVENT_ITEM* item);
  KXNDB_EVENT_ITEM* (KXTHISCALL* GetEventItem)(KX_EmptyNetDB* self, int dst, int index);
  int (KXTHISCALL* CopyDataFromArrayS2B)(KX_EmptyNetDB* self, int dst, int* start, int date, KXNDB_EVENT_ITEM* item);
  KXNDB_EVENT_ITEM* (KXTHISCALL* GetDataFromArrayS2B)(KX_EmptyNetDB* self, int dst, int* start, int date);
  int (KXTHISCALL* CopyDataFromArrayB2S)(KX_EmptyNetDB* self, int dst, int* start, int date, KXNDB_EVENT_ITEM* item);
  KXNDB_EVENT_ITEM* (KXTHISCALL* GetDataFromArrayB2S)(KX_EmptyNetDB* self, int dst, int* start, int date);
  int (KXTHISCALL* CopyPrevItem)(KX_EmptyNetDB* self, int dst, int value, const char* fileName, KXNDB_EVENT_ITEM* item);
  KXNDB_EVENT_ITEM* (KXTHISCALL* GetPrevItem)(KX_EmptyNetDB* self, int dst, int value, const char* fileName);
  int (KXTHISCALL* CopyNextItem)(KX_EmptyNetDB* self, int dst, int value, const char* fileName, KXNDB_EVENT_ITEM* item);
  KXNDB_EVENT_ITEM* (KXTHISCALL* GetNextItem)(KX_EmptyNetDB* self, int dst, int value, const char* fileName);
  int (KXTHISCALL* Request9)(KX_EmptyNetDB* self, int value);
  int (KXTHISCALL* HasDSTEvent)(KX_EmptyNetDB* self, int date);
  int (KXTHISCALL* Reserved57)(KX_EmptyNetDB* self);
  int (KXTHISCALL* LinearSearchSpan)(KX_EmptyNetDB* self, int dst, const char* from, const char* to, KXNDB_EVENT_ITEM** items, int startIndex);
  int (KXTHISCALL* LinearSearchFromArray)(KX_EmptyNetDB* self, int dst, const char* time, KXNDB_EVENT_ITEM** items);
  int (KXTHISCALL* FindItemByName)(KX_EmptyNetDB* self, int dst, const char* fileName, KXNDB_EVENT_ITEM* item, int reserved);
  int (KXTHISCALL* CopyItemByName)(KX_EmptyNetDB* self, int dst, const char* fileName, KXNDB_EVENT_ITEM* item);
  KXNDB_EVENT_ITEM* (KXTHISCALL* GetItemByName)(KX_EmptyNetDB* self, int dst, const char* fileName);
  int (KXTHISCALL* AppendLocalEvent)(KX_EmptyNetDB* self, const KXNDB_EVENT_ITEM* item);
  int (KXTHISCALL* Reserved64)(KX_EmptyNetDB* self);
  int (KXTHISCALL* Reserved65)(KX_EmptyNetDB* self);
  int (KXTHISCALL* IsOpen)(KX_EmptyNetDB* self);
  int (KXTHISCALL* IsLocal)(KX_EmptyNetDB* self);
  int (KXTHISCALL* GetAudio)(KX_EmptyNetDB* self);
  int (KXTHISCALL* GetKind)(KX_EmptyNetDB* self);
  int (KXTHISCALL* HasSource)(KX_EmptyNetDB* self);
  int (KXTHISCALL* IsConnected)(KX_EmptyNetDB* self);
  int (KXTHISCALL* IsReadAll)(KX_EmptyNetDB* self);
  int (KXTHISCALL* GetDbType)(KX_EmptyNetDB* self);
  int (KXTHISCALL* GetCamera)(KX_EmptyNetDB* self);
  int (KXTHISCALL* GetHandle)(KX_EmptyNetDB* self);
  const char* (KXTHISCALL* GetRemoteName)(KX_EmptyNetDB* self);
  int (KXTHISCALL* DetachRemote)(KX_EmptyNetDB* self, int force, const char* name);
  int (KXTHISCALL* FileHasExist)(KX_EmptyNetDB* self, KXNDB_EVENT_ITEM* item);
  int (KXTHISCALL* FetchFullFileName)(KX_EmptyNetDB* self, KXNDB_EVENT_ITEM* item);
  int (KXTHISCALL* FetchVideoInfo)(KX_EmptyNetDB* self, KXNDB_EVENT_ITEM* item);
  int (KXTHISCALL* FetchAudioInfo)(KX_EmptyNetDB* self, KXNDB_EVENT_ITEM* item);
  int (KXTHISCALL* CheckNewestDateIsCreated)(KX_EmptyNetDB* self);
  int (KXTHISCALL* CheckNewestDBIsCreated)(KX_EmptyNetDB* self, int dst, int value);
  void (KXTHISCALL* FreeBuffer)(KX_EmptyNetDB* self, void** buffer);
  void (KXTHISCALL* FreeItem)(KX_EmptyNetDB* self, KXNDB_EVENT_ITEM** item);
  void (KXTHISCALL* FreeItemArray)(KX_EmptyNetDB* self, KXNDB_EVENT_ITEM** items);
} KX_EmptyNetDBVtbl;

struct KX_EmptyNetDB {
  const KX_EmptyNetDBVtbl* vtbl;
};
#endif

/* version 0; null when the playback-server library cannot be loaded. */
KXEXPORT KX_EmptyNetDB* KXAPI KesDBMan_CretaeNetDB(int version);
/* Runs a command on db (null for commands 6, 7 and 10); 0 on failure. */
KXEXPORT int KXAPI KesDBMan_ExecuteNetDB(KX_EmptyNetDB* db, const KXNDB_COMMAND_HEADER_DATA* command);
/* Destroys *db (version 0) and sets *db to null. */
KXEXPORT void KXAPI KesDBMan_ReleaseNetDB(KX_EmptyNetDB** db, int version);

#if defined(_WIN32) && !defined(_WIN64) && !defined(__cplusplus)
_Static_assert(sizeof(KXNDB_COMMAND_HEADER_DATA) == 8, "command header");
_Static_assert(sizeof(KXNDB_EVENT_ITEM) == 480, "network item");
_Static_assert(sizeof(KXNDB_OPEN_RECORD) == 1392, "open record");
#endif

#ifdef __cplusplus
}
#endif

#endif /* KXDBMAN_H */
