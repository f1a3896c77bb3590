/* Request and reply layouts of the LAN playback-server library
   (KXLRPServer.dll). Every _Command2 entry point takes a request id, a target
   record and the address of the request's payload, and answers a 32-bit
   result, 0 for failure unless a request says otherwise. Arrays in replies
   are allocated by the library and handed back with KesFreeArray(kind,
   &pointer). Little-endian; the offsets are those of the 32-bit build, where
   they are asserted. Nothing here depends on how the bytes travel: a reply is
   complete once the entry point returns. */
#ifndef KXLRPSERVER_H
#define KXLRPSERVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#define KXLRP_CALL __stdcall
#else
#define KXLRP_CALL
#endif

#ifdef __cplusplus
#define KXLRP_ASSERT(cond, text) static_assert(cond, text)
extern "C" {
#else
#define KXLRP_ASSERT(cond, text) _Static_assert(cond, text)
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define KXLRP_ASSERT32(cond, text) KXLRP_ASSERT(cond, text)
#else
#define KXLRP_ASSERT32(cond, text)
#endif

/* Database request ids of KesNetDB_Command2. */
enum {
  KXLRP_DB_OPEN = 0,
  KXLRP_DB_CLOSE = 2,
  KXLRP_DB_LOAD_DATES = 3,
  KXLRP_DB_DATE_LIST = 14,
  KXLRP_DB_LOADED_RANGE = 15,
  KXLRP_DB_COUNT = 18,
  KXLRP_DB_ITEM = 19,
  KXLRP_DB_LINEAR_SEARCH = 23,
  KXLRP_DB_DATE_COUNT = 31,
  KXLRP_DB_TIMELINE = 37,
  KXLRP_DB_DELETE_DATE = 4,
  KXLRP_DB_DELETE_ITEMS = 5,
  KXLRP_DB_COMPOSE_PATH = 7,
  KXLRP_DB_NEWEST_DB = 8,
  KXLRP_DB_DATE_STATUS = 10,
  KXLRP_DB_ITEMS_STATUS = 11,
  KXLRP_DB_NEWEST_DATES = 12,
  KXLRP_DB_SET_NAME = 16,
  KXLRP_DB_GET_NAME = 17,
  KXLRP_DB_GET_HOST = 20,
  KXLRP_DB_PREVIOUS = 21,
  KXLRP_DB_NEXT = 22,
  KXLRP_DB_FIND_NAME = 24,
  KXLRP_DB_READ_ALL = 25,
  KXLRP_DB_HAS_DST = 33,
  KXLRP_DB_TIME_TAGS = 36,
  KXLRP_DB_FILE_EXISTS = 39
};

/* Kinds of KesFreeArray. */
enum {
  KXLRP_ARRAY_DATES = 1,      /* int32 dates of a date list */
  KXLRP_ARRAY_OPEN_DATES = 3, /* int32 dates of an open reply */
  KXLRP_ARRAY_ITEMS = 4,      /* KXLRP_EVENT_ITEM arrays */
  KXLRP_ARRAY_NEW_DATES = 6   /* int32 dates of request 12 */
};

/* Target of the database requests (20 bytes). The open request brings back
   the database type in dbType and the new database's handle in handle. */
typedef struct KXLRP_DB_TARGET {
  int32_t zero0;
  int32_t dbType;
  const char* remoteName; /* null: this machine */
  int32_t handle;         /* 0: none */
  int32_t zero1;
} KXLRP_DB_TARGET;

/* A time value: year, month, day of week, day, hour, minute, second,
   milliseconds. */
typedef struct KXLRP_TIME {
  uint16_t part[8];
} KXLRP_TIME;

/* Request 0: open (96 bytes). */
typedef struct KXLRP_OPEN {
  int32_t zero0;
  int32_t kind;          /* 4 */
  int32_t audio;         /* 8 */
  int32_t camera;        /* 12 */
  int32_t pathCount;     /* 16 */
  int32_t fileCount;     /* 20 */
  int32_t zero1;         /* 24 */
  const char* openText;  /* 28: the database folder when not empty */
  int32_t instantMs1;    /* 32 */
  int32_t instantMs2;    /* 36 */
  KXLRP_TIME start;      /* 40 */
  KXLRP_TIME end;        /* 56 */
  int32_t replyDateCount; /* 72: reply, entries of replyDates */
  const char* const* paths; /* 76 */
  const char* const* files; /* 80 */
  int32_t* replyDates;   /* 84: reply, dates oldest first (kind 3) */
  int32_t reserved;      /* 88 */
  int32_t zero2;         /* 92 */
} KXLRP_OPEN;

/* One clip in a reply (1000 bytes, no pointers). Every text is terminated
   within its field. */
typedef struct KXLRP_EVENT_ITEM {
  int32_t status;
  int32_t fileType;
  int32_t eventKind;
  int32_t codec;
  int32_t flags;
  uint32_t fileSize;
  int32_t durationMs;
  int32_t frameCount;
  int32_t zoneValue1;
  int32_t zoneValue2;
  int32_t backupItem;
  int32_t reserved;
  char startTime[20];      /* 48 */
  char endTime[20];        /* 68 */
  char fileName[132];      /* 88 */
  char folder[260];        /* 220 */
  char host[260];          /* 480 */
  char fullFileName[260];  /* 740 */
} KXLRP_EVENT_ITEM;

/* Request 3: select dates from..to (YYYYMMDD numbers; all 0: the newest
   date, which is then the result). With withArrays the clips of the span
   come back in two arrays (kind 4): ordinary and daylight-saving, oldest
   first. */
typedef struct KXLRP_LOAD_DATES {
  int32_t force;               /* 0 */
  int32_t from;                /* 4 */
  int32_t to;                  /* 8 */
  KXLRP_EVENT_ITEM* items0;    /* 12: reply */
  KXLRP_EVENT_ITEM* items1;    /* 16: reply */
  int32_t withArrays;          /* 20 */
  int32_t count0;              /* 24: reply */
  int32_t count1;              /* 28: reply */
} KXLRP_LOAD_DATES;

/* Request 14: the dates with recordings, oldest first, of one month
   ("YYYYMM") or all (month null or empty); the result is the count. */
typedef struct KXLRP_DATE_LIST {
  int32_t* dates;     /* 0: reply (kind 1) */
  int32_t count;      /* 4: reply */
  const char* month;  /* 8 */
} KXLRP_DATE_LIST;

/* Request 15: the selected span as YYYYMMDD texts. */
typedef struct KXLRP_LOADED_RANGE {
  char first[12];
  char last[12];
} KXLRP_LOADED_RANGE;

/* Request 18: the result is the count of selected clips of array dst. */
typedef struct KXLRP_COUNT {
  int32_t dst;
} KXLRP_COUNT;

/* Request 19. mode 0 with date 0: the clip at index start; mode 1 / 0 with a
   date: the next clip of that date from start upward / downward (start -1:
   from the last), start moved past it (-1 when none). The item stays the
   library's until the database's next request. */
typedef struct KXLRP_ITEM_REQUEST {
  int32_t mode;                 /* 0 */
  int32_t dst;                  /* 4 */
  int32_t start;                /* 8: in and out */
  int32_t date;                 /* 12 */
  const KXLRP_EVENT_ITEM* item; /* 16: reply */
} KXLRP_ITEM_REQUEST;

/* Request 23: the clip running at time (YYYYMMDDHHMMSSmmm) and every later
   one of the selected clips of array dst; the result is the count. */
typedef struct KXLRP_LINEAR_SEARCH {
  int32_t dst;              /* 0 */
  int32_t zero;             /* 4 */
  const char* time;         /* 8 */
  int32_t count;            /* 12: reply */
  KXLRP_EVENT_ITEM* items;  /* 16: reply (kind 4) */
} KXLRP_LINEAR_SEARCH;

/* Request 37: a day's timeline into the caller's buffer. */
typedef struct KXLRP_TIMELINE {
  int32_t size;      /* 0: 24 */
  int32_t type;      /* 4: 0 ordinary, 1 daylight-saving, 2 both */
  int32_t date;      /* 8 */
  int32_t bufferSize; /* 12 */
  void* buffer;      /* 16 */
  int32_t value;     /* 20 */
} KXLRP_TIMELINE;

/* Requests 16 (set), 17 and 20 (get): a database or host name. */
typedef struct KXLRP_NAME {
  const char* text;  /* 16 */
  char reply[260];   /* 17, 20 */
} KXLRP_NAME;

/* Request 33: whether a daylight-saving clip begins with dateText ("": any). */
typedef struct KXLRP_TEXT {
  const char* text;
} KXLRP_TEXT;

/* Request 39: whether the media file exists. */
typedef struct KXLRP_FILE_EXISTS {
  int32_t size;      /* 12 */
  int32_t pathSize;  /* 260 */
  const char* path;
  int32_t four;      /* 4 */
} KXLRP_FILE_EXISTS;

/* Requests 5 (delete the clips and their media files), 11 (set their
   status). The clips are matched by fileName in the array of their kind. */
typedef struct KXLRP_ITEMS {
  int32_t value;
  int32_t count;
  const KXLRP_EVENT_ITEM* items;
  int32_t status;  /* 11 */
  int32_t force;   /* 11 */
} KXLRP_ITEMS;

/* Requests 4 (delete a date's clips) and 10 (set a date's status). dst -1:
   both arrays. */
typedef struct KXLRP_DATE_OP {
  int32_t value;
  int32_t date;
  int32_t dst;
  int32_t status;  /* 10 */
  int32_t force;   /* 10 */
} KXLRP_DATE_OP;

/* Requests 21 / 22: the clip before / after the named one, across dates;
   24: the index of the named clip among the selected ones (result index + 1). */
typedef struct KXLRP_NAMED_ITEM {
  int32_t value;
  int32_t dst;
  const char* fileName;
  const KXLRP_EVENT_ITEM* item;  /* reply, the library's until the next request */
} KXLRP_NAMED_ITEM;

/* Request 12: dates created after newest; the result is their count. */
typedef struct KXLRP_NEWEST_DATES {
  int32_t newest;
  int32_t* dates;  /* 4: reply (kind 6) */
  int32_t count;   /* reply */
} KXLRP_NEWEST_DATES;

/* Request 36: a clip's time tags. */
typedef struct KXLRP_TIME_TAGS {
  int32_t dst;
  const char* startTime;
  int32_t frameCount;  /* reply */
  char start[20];      /* reply, YYYYMMDDHHMMSSmmm */
  char end[20];        /* reply */
} KXLRP_TIME_TAGS;

/* Request 7: the full path of the clip named startTime (its file name) in
   the array of eventKind, into buffer; 0 when it does not fit. */
typedef struct KXLRP_COMPOSE_PATH {
  const char* startTime;
  int32_t eventKind;
  int32_t size;
  char* buffer;
} KXLRP_COMPOSE_PATH;

/* Request 8: whether records were appended since the view was built; the
   result is 1 when they concern the selected span. */
typedef struct KXLRP_NEWEST_DB {
  int32_t dst;
  int32_t value;
} KXLRP_NEWEST_DB;

/* Video (KesNetAvi_Command2) and audio (KesNetWave_Command2) request 0 opens
   a clip and answers its details, request 1 closes it again. */
enum { KXLRP_MEDIA_OPEN = 0, KXLRP_MEDIA_CLOSE = 1 };

typedef struct KXLRP_VIDEO_OPEN {
  int32_t zero;
  int32_t dst;
  int32_t camera;
  int32_t size;        /* 32 */
  const char* path;
  int32_t zero1;
  int32_t codec;       /* reply */
  int32_t frameCount;  /* reply */
  char start[20];      /* reply */
  char end[20];        /* reply */
} KXLRP_VIDEO_OPEN;

/* PCM format of an audio open. */
typedef struct KXLRP_WAVE_FORMAT {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t extraSize;
} KXLRP_WAVE_FORMAT;

typedef struct KXLRP_AUDIO_OPEN {
  int32_t size;  /* 18 */
  const KXLRP_WAVE_FORMAT* format;
  const char* path;
  char start[20];  /* reply */
  char end[20];    /* reply */
} KXLRP_AUDIO_OPEN;

KXLRP_ASSERT(sizeof(KXLRP_TIME) == 16, "time value");
KXLRP_ASSERT32(offsetof(KXLRP_VIDEO_OPEN, path) == 16, "video open");
KXLRP_ASSERT32(offsetof(KXLRP_AUDIO_OPEN, path) == 8, "audio open");
KXLRP_ASSERT32(sizeof(KXLRP_NAME) == 264, "name");
KXLRP_ASSERT32(sizeof(KXLRP_FILE_EXISTS) == 16, "file exists");
KXLRP_ASSERT32(offsetof(KXLRP_FILE_EXISTS, path) == 8, "file exists");
KXLRP_ASSERT32(offsetof(KXLRP_NEWEST_DATES, dates) == 4, "newest dates");
KXLRP_ASSERT32(sizeof(KXLRP_NAMED_ITEM) == 16, "named item");
KXLRP_ASSERT(sizeof(KXLRP_EVENT_ITEM) == 1000, "reply item");
KXLRP_ASSERT(offsetof(KXLRP_EVENT_ITEM, startTime) == 48, "reply item");
KXLRP_ASSERT(offsetof(KXLRP_EVENT_ITEM, fileName) == 88, "reply item");
KXLRP_ASSERT(offsetof(KXLRP_EVENT_ITEM, fullFileName) == 740, "reply item");
KXLRP_ASSERT(sizeof(KXLRP_LOADED_RANGE) == 24, "loaded range");
KXLRP_ASSERT32(sizeof(KXLRP_DB_TARGET) == 20, "target");
KXLRP_ASSERT32(offsetof(KXLRP_DB_TARGET, handle) == 12, "target");
KXLRP_ASSERT32(sizeof(KXLRP_OPEN) == 96, "open");
KXLRP_ASSERT32(offsetof(KXLRP_OPEN, openText) == 28, "open");
KXLRP_ASSERT32(offsetof(KXLRP_OPEN, start) == 40, "open");
KXLRP_ASSERT32(offsetof(KXLRP_OPEN, end) == 56, "open");
KXLRP_ASSERT32(offsetof(KXLRP_OPEN, paths) == 76, "open");
KXLRP_ASSERT32(offsetof(KXLRP_OPEN, replyDates) == 84, "open");
KXLRP_ASSERT32(offsetof(KXLRP_OPEN, reserved) == 88, "open");
KXLRP_ASSERT32(sizeof(KXLRP_LOAD_DATES) == 32, "load dates");
KXLRP_ASSERT32(offsetof(KXLRP_LOAD_DATES, items0) == 12, "load dates");
KXLRP_ASSERT32(offsetof(KXLRP_LOAD_DATES, withArrays) == 20, "load dates");
KXLRP_ASSERT32(sizeof(KXLRP_DATE_LIST) == 12, "date list");
KXLRP_ASSERT32(offsetof(KXLRP_ITEM_REQUEST, item) == 16, "item");
KXLRP_ASSERT32(offsetof(KXLRP_LINEAR_SEARCH, items) == 16, "linear search");
KXLRP_ASSERT32(sizeof(KXLRP_TIMELINE) == 24, "timeline");
KXLRP_ASSERT32(sizeof(KXLRP_COMPOSE_PATH) == 16, "compose path");
KXLRP_ASSERT32(offsetof(KXLRP_COMPOSE_PATH, buffer) == 12, "compose path");
KXLRP_ASSERT(sizeof(KXLRP_NEWEST_DB) == 8, "newest database");
KXLRP_ASSERT32(sizeof(KXLRP_ITEMS) == 20, "items");
KXLRP_ASSERT(sizeof(KXLRP_DATE_OP) == 20, "date operation");
KXLRP_ASSERT32(sizeof(KXLRP_TIME_TAGS) == 52, "time tags");
KXLRP_ASSERT32(offsetof(KXLRP_TIME_TAGS, start) == 12, "time tags");
KXLRP_ASSERT32(sizeof(KXLRP_AUDIO_OPEN) == 52, "audio open");

/* Beyond the binding's entry points: the folder of the databases that open
   requests without an open text use (default: the library's own folder). */
typedef void(KXLRP_CALL* KesLRSvr_SetDatabaseFolderFn)(const char* folder);

#ifdef __cplusplus
}
#endif

#endif
