// Exported query entry points: thin, and nothing escapes them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KxDBMan.h"
#include "app/caller_memory.h"
#include "base/system_time.h"
#include "base/trace.h"
#include "db/data_base.h"
#include "db/event_record.h"
#include "media/net_avi_file.h"

#if defined(_WIN32) && !defined(_WIN64)
// Command reads pointers and numbers from these fields, so their places are part of the interface
// with callers. The figures hold only for 32-bit Windows: the pointer-sized fields widen on a
// 64-bit build.
static_assert(sizeof(KXDB_COMMAND_RECORD) == 44, "command record is 44 bytes");
static_assert(offsetof(KXDB_COMMAND_RECORD, option) == 4, "layout");
static_assert(offsetof(KXDB_COMMAND_RECORD, arg8) == 8, "layout");
static_assert(offsetof(KXDB_COMMAND_RECORD, arg12) == 12, "layout");
static_assert(offsetof(KXDB_COMMAND_RECORD, arg16) == 16, "layout");
static_assert(offsetof(KXDB_COMMAND_RECORD, arg20) == 20, "layout");
static_assert(offsetof(KXDB_COMMAND_RECORD, arg24) == 24, "layout");
static_assert(offsetof(KXDB_COMMAND_RECORD, time) == 28, "layout");
#endif
static_assert(sizeof(KXDB_TIME) == sizeof(KX_SystemTime), "calendar time is 16 bytes");
static_assert(offsetof(KXDB_TIME, milliseconds) == offsetof(KX_SystemTime, milliseconds), "layout");
// Command casts these fields to pointers and back, which would lose bits if the two sizes
// differed.
static_assert(sizeof(intptr_t) == sizeof(void*), "a record field holds a pointer");

namespace {

// The usable database behind a handle, or null for a null handle or one with no view loaded. The
// cast checks nothing and relies on the handle holding the KX_DataBase pointer that
// KesDBMan_InitialDB returned.
KX_DataBase* Loaded(KXDB_HANDLE handle) {
  auto* db = static_cast<KX_DataBase*>(handle);
  return db && db->viewMode != KX_DataBase::kViewNone ? db : nullptr;
}

void TraceException(const char* function) {
  kx::Trace("$$$ [ 235-KxDBManDll ] %s - Exception !\n", function);
}

// Leading digits of name[from, from + n) as a number, as atoi reads them.
int NumberAt(const std::string& name, size_t from, size_t n) {
  int value = 0;
  for (size_t i = from; i < from + n && i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') break;
    value = value * 10 + (name[i] - '0');
  }
  return value;
}

// Whether a clip is answered for a date: a counted status and a name that
// begins with the date.
bool Answers(const EventItem2& item, const std::string& date) {
  return kx::IsCountedStatus(item.status) && item.fileName.compare(0, date.size(), date) == 0;
}

// Selects the date (without reload); the date text the clips are matched
// against, or empty when the selection failed.
std::string Select(KX_DataBase* db, const char* date) {
  if (!date || !db->Set_String_Of_Select_Date(date, 0)) return std::string();
  return std::string(date, 8);
}

// kPairs and kSplit give the time as HHMMSS, kPairsMillis as HHMMSSmmm. kSplit puts times and
// sizes in two arrays; the others interleave them in one.
enum class Form { kPairs, kSplit, kPairsMillis };

// The three event-array forms: one array of (time, size) pairs, or a times
// array and a sizes array, behind `reserve` untouched slots.
int EventArray(KXDB_HANDLE handle, const char* date, int** first, int** second, int reserve, int kind, Form form) {
  KX_DataBase* db = Loaded(handle);
  // The early returns leave the caller's pointers as they were; only a failed allocation or a
  // completed scan writes them.
  if (!db || !date || !first || (form == Form::kSplit && !second) || reserve < 0) return 0;
  const std::string day = Select(db, date);
  if (day.empty()) return 0;
  const size_t n = db->ItemCount(kind);
  if (n == 0) return 0;
  const size_t per = form == Form::kSplit ? 1 : 2;
  // Sized for all items of the kind before the filter runs, so the tail may hold unused zeroed
  // slots beyond the returned count.
  int* a = kx::AllocateCallerSlots(size_t(reserve) + per * n);
  int* b = form == Form::kSplit ? kx::AllocateCallerSlots(size_t(reserve) + n) : nullptr;
  // Either allocation may have failed alone; both pointers are freed, which for a null one does
  // nothing.
  if (!a || (form == Form::kSplit && !b)) {
    kx::FreeCallerBuffer(a);
    kx::FreeCallerBuffer(b);
    *first = nullptr;
    if (second && form == Form::kSplit) *second = nullptr;
    return 0;
  }
  int count = 0;
  for (size_t i = 0; i < n; ++i) {
    const EventItem2* item = db->GetItem(kind, int(i), 0);
    if (!item || !Answers(*item, day)) continue;
    const int time = form == Form::kPairsMillis ? NumberAt(item->fileName, 8, 9) : NumberAt(item->fileName, 8, 6);
    const int size = int(item->fileSize);
    if (form == Form::kSplit) {
      a[reserve + count] = time;
      b[reserve + count] = size;
    } else {
      a[reserve + 2 * count] = time;
      a[reserve + 2 * count + 1] = size;
    }
    ++count;
  }
  // With no match the arrays are released and the outputs become null, so an answer of 0 leaves
  // the caller nothing to free.
  if (count == 0) {
    kx::FreeCallerBuffer(a);
    kx::FreeCallerBuffer(b);
    a = b = nullptr;
  }
  *first = a;
  if (form == Form::kSplit) *second = b;
  return count;
}


// A handle: the session and the clip last opened for a moment, kept open
// because players ask for moment after moment of the same clip.
class KX_QueryDataBase : public KX_DataBase {
 public:
  // Works as a pair with mediaPath, which names the file this object has open and is empty when
  // the last open failed.
  KxNetAviFile media;
  std::string mediaPath;
};

bool Usable(int status) { return kx::IsCountedStatus(status) && status != kx::kStatusUnreadable; }

// Both times must be present at full length and bit 0 of the flags set; otherwise FrameAtMoment
// reads the times from the clip itself.
bool HasTimes(const EventItem2& item) {
  return (item.flags & 1) && item.startTime.size() == kx::kTimeTextLength && item.endTime.size() == kx::kTimeTextLength;
}

// "YYYYMMDDHHMMSSmmm" of a caller's time; empty when a field is outside its
// calendar range.
std::string MomentText(const KXDB_TIME* t) {
  // Day 31 passes for any month, since only the field's own range is tested.
  if (!t || t->year < kx::CalendarTime::kMinYear || t->year > kx::CalendarTime::kMaxYear || t->month < 1 ||
      t->month > 12 || t->day < 1 || t->day > 31 || t->hour > 23 || t->minute > 59 || t->second > 59 ||
      t->milliseconds > 999)
    return std::string();
  char text[24];
  // Fixed widths give 17 digits, so comparing two such texts as strings also compares the times.
  // January 31, 2024, 12:00:05.007 becomes "20240131120005007".
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u%03u", unsigned(t->year), unsigned(t->month),
                unsigned(t->day), unsigned(t->hour), unsigned(t->minute), unsigned(t->second),
                unsigned(t->milliseconds));
  return text;
}

// The clip of array k running at the moment, under the header mutex.
bool FindRunning(KX_DataBase* db, int k, const std::string& moment, EventItem2* clip) {
  // KesDBMan_InitialDB already holds this mutex for the handle, so the lock must be one its holder
  // can take again. A failed lock is answered like a moment with no clip. The clip is copied out
  // so that nothing points into the array after the unlock.
  if (!db->headerMutex || !db->headerMutex->Lock(CLogDBM::kWaitForever)) return false;
  bool found = false;
  for (size_t i = 0; i < db->ItemCount(k) && !found; ++i) {
    const EventItem2* item = db->GetItem(k, int(i), 0);
    if (item && kx::IsLoadedStatus(item->status) && item->Contains(moment.c_str())) {
      *clip = *item;
      found = true;
    }
  }
  db->headerMutex->Unlock();
  return found;
}

// The first usable clip after the moment, on later recorded days when its
// own day has none. dateSelected: the moment's day is in the arrays.
EventItem2* NextClip(KX_DataBase* db, int k, const std::string& moment, bool dateSelected) {
  if (dateSelected || db->viewMode == KX_DataBase::kViewAll) {
    // Arrays that already cover the moment are searched first. In the all view a miss is final;
    // otherwise the recorded months are walked.
    if (EventItem2* next = db->Get_Next_Item_By_File(k, moment.c_str(), 0)) return next;
    if (db->viewMode == KX_DataBase::kViewAll) return nullptr;
  }
  const std::string date = moment.substr(0, 8);
  // The month names are copied first, so the walk doesn't depend on the month table staying
  // unchanged while dates are selected.
  std::vector<std::string> months;
  for (size_t i = 0; i < db->MonthCount(); ++i) {
    const std::string month(db->Month(i).month, 6);
    // Months are compared as YYYYMM text: for a moment in 202401, "202312" is dropped and "202401"
    // stays, because later days of the same month still count.
    if (month >= date.substr(0, 6)) months.push_back(month);
  }
  for (const std::string& month : months) {
    std::vector<std::string> days;
    db->ListDaysOfMonth(month.c_str(), &days);
    for (const std::string& day : days) {
      // The moment's own day is skipped too, because the walk looks only for later days.
      if (day <= date) continue;
      if (!db->Set_String_Of_Select_Date(day.c_str(), 0)) return nullptr;
      // Starts at the day's first clip and stops at the first name that belongs to another day,
      // which relies on the array being in name order. A day with no usable clip leads on to the
      // next.
      for (int i = db->FindItemFrom(day.c_str(), 0, k); i >= 0 && size_t(i) < db->ItemCount(k); ++i) {
        EventItem2* item = db->GetItem(k, i, 0);
        if (!item || item->fileName.compare(0, day.size(), day) != 0) break;
        if (Usable(item->status)) return item;
      }
    }
  }
  return nullptr;
}

// The facade on path, reusing it when it already has that file open.
bool OpenMedia(KxNetAviFile* media, std::string* openPath, const std::string& path, bool recording) {
  // The path alone isn't enough: the reader must also still be there.
  if (*openPath == path && media->reader) return true;
  // Cleared before the attempt, so a failed open can't leave the old path standing for a file that
  // is no longer open.
  openPath->clear();
  if (!media->Open(path.c_str(), 0, false, recording, nullptr, 0, nullptr)) return false;
  *openPath = path;
  return true;
}

// Returns a frame number, or -1 when there is none. It looks for a clip running at the moment,
// then for a neighbour within the tolerance, writes that clip's path to the buffer and searches
// the clip for the frame. The buffer may already hold a path when -1 comes back from a later step,
// and keyFrameOut is written only on success.
int FrameAtMoment(KX_DataBase* db, const std::string& moment, char* buffer, int size, int* keyFrameOut,
                  int acrossDates, int toleranceSeconds, int kind) {
  // Sessions made by KesDBMan_InitialDB keep their clip open between calls; for another kind of
  // KX_DataBase the local media object serves this call only.
  auto* query = dynamic_cast<KX_QueryDataBase*>(db);
  KxNetAviFile ownMedia;
  std::string ownPath;
  KxNetAviFile* media = query ? &query->media : &ownMedia;
  std::string* mediaPath = query ? &query->mediaPath : &ownPath;
  const int k = KX_DataBase::ArrayOf(kind);

  EventItem2 clip;
  // A failed selection isn't the end: the search for a running clip is skipped and a neighbour is
  // tried.
  const bool selected = db->Set_String_Of_Select_Date(moment.substr(0, 8).c_str(), 0) != 0;
  if (!selected || !FindRunning(db, k, moment, &clip)) {
    // acrossDates chooses the direction as well: the next clip when set, the previous one when
    // not.
    EventItem2* near = acrossDates ? NextClip(db, k, moment, selected) : db->GetPreviousItem(k, moment.c_str(), 0);
    if (!near) return -1;
    // Copied because near points into the session's arrays, and the times filled in below must not
    // change the entry there.
    clip = *near;
    // The tolerance can't be judged without both times, so an entry lacking them has its clip
    // opened to supply them.
    if (!HasTimes(clip)) {
      clip.ComposeFullFileName();
      KX_SystemTime start, end;
      if (clip.fullFileName.empty() ||
          !OpenMedia(media, mediaPath, clip.fullFileName, clip.status == kx::kStatusInProgress) ||
          !media->GetTime(&start, &end))
        return -1;
      clip.startTime = start.GetText();
      clip.endTime = end.GetText();
    }
    // Widened before the multiplication so that a large tolerance can't overflow an int.
    const int64_t limit = int64_t(toleranceSeconds) * 1000;
    const KX_SystemTime at(moment);
    // Measured in the direction of the search, in milliseconds. With a tolerance of 5 the limit is
    // 5000: for a moment of 12:00:10.000, a previous clip ending at 12:00:05.000 is accepted and
    // one ending at 12:00:04.500, a gap of 5500, is not.
    const int64_t gap = acrossDates ? KX_SystemTime(clip.startTime) - at : at - KX_SystemTime(clip.endTime);
    if (gap > limit) return -1;
  }

  clip.ComposeFullFileName();
  const std::string& full = clip.fullFileName;
  if (full.empty()) return -1;
  // A path that doesn't fit is still delivered, cut and terminated, but the answer is -1. The
  // caller has ensured that size is at least 1, so size - 1 can't go below zero.
  if (full.size() >= size_t(size)) {
    std::memcpy(buffer, full.data(), size_t(size) - 1);
    buffer[size - 1] = '\0';
    return -1;
  }
  std::memcpy(buffer, full.c_str(), full.size() + 1);

  KX_SystemTime start, end;
  if (!OpenMedia(media, mediaPath, full, clip.status == kx::kStatusInProgress) || !media->GetTime(&start, &end))
    return -1;
  const KX_SystemTime at(moment);
  int frame;
  // The usual case for a clip found after the moment: playback begins at its first frame, reported
  // as the key frame too.
  if (at < start) {
    if (keyFrameOut) *keyFrameOut = 0;
    return 0;
  }
  // The usual case for a previous clip: its last frame answers. A clip without frames gives -1
  // here and is turned away by the test below.
  if (at > end) {
    frame = media->GetTotalFrame(0) - 1;
  } else {
    frame = media->BinarySearchTime(at, true, 0, -1, 0);
  }
  if (frame < 0) return -1;
  // Decoding has to begin at a key frame, so the nearest one at or before the frame is reported:
  // frame 130 with the last key frame at 120 gives 120.
  if (keyFrameOut) *keyFrameOut = media->IsKeyFrame(frame, 0) ? frame : media->GetPrevKeyFrame(frame, 0);
  return frame;
}
}  // namespace

extern "C" {

// Nothing is left to do here or in KesDBMan_UnInit: the module object is started and stopped by
// the library's load and unload.
KXEXPORT void KXAPI KesDBMan_Initial(void) {}
KXEXPORT void KXAPI KesDBMan_UnInit(void) {}

KXEXPORT KXDB_HANDLE KXAPI KesDBMan_InitialDB(const char* path) {
  KX_DataBase* db = nullptr;
  try {
    if (!path) return nullptr;
    // Built as the derived type so that FrameAtMoment finds the kept clip, but held and returned
    // as a KX_DataBase pointer, the type the other exports cast the handle back to.
    db = new KX_QueryDataBase();
    // The handle keeps the header mutex for its whole life.
    if (!db->OpenDatabase(path, 0, nullptr) || !db->headerMutex ||
        !db->headerMutex->Lock(CLogDBM::kWaitForever)) {
      db->CloseDatabase();
      delete db;
      return nullptr;
    }
    return db;
  } catch (...) {
    TraceException("KesDBMan_InitialDB");
    // db is declared outside the try block so that this can release a half-opened session;
    // deleting null does nothing.
    delete db;
    return nullptr;
  }
}

KXEXPORT void KXAPI KesDBMan_UnInitialDB(KXDB_HANDLE* handle) {
  if (!handle) return;
  try {
    auto* db = static_cast<KX_DataBase*>(*handle);
    if (db) {
      // Gives back the lock taken in KesDBMan_InitialDB. It has to come before the close and the
      // delete, after which the mutex can't be reached through db.
      if (db->headerMutex) db->headerMutex->Unlock();
      db->CloseDatabase();
      delete db;
    }
  } catch (...) {
    TraceException("KesDBMan_UnInitialDB");
  }
  *handle = nullptr;
}

KXEXPORT int KXAPI KesDBMan_GetDBCount(KXDB_HANDLE handle) {
  try {
    return Loaded(handle) ? 1 : 0;
  } catch (...) {
    TraceException("KesDBMan_GetDBCount");
    return 0;
  }
}

KXEXPORT int KXAPI KesDBMan_GetDBCountEx1(KXDB_HANDLE handle, int** array) {
  try {
    if (!Loaded(handle) || !array) return 0;
    // A handle stands for one database, so the array has a single slot, holding 0, which the
    // caller must free.
    int* slots = kx::AllocateCallerSlots(1);
    if (!slots) return 0;
    slots[0] = 0;
    *array = slots;
    return 1;
  } catch (...) {
    TraceException("KesDBMan_GetDBCountEx1");
    return 0;
  }
}

KXEXPORT int KXAPI KesDBMan_GetDateArrayEx1(KXDB_HANDLE handle, int** array, int option) {
  try {
    KX_DataBase* db = Loaded(handle);
    if (!db || !array || db->MonthCount() == 0) return 0;
    // Room for 31 days in each month, the most that can be found: three months take 93 slots.
    int* slots = kx::AllocateCallerSlots(31 * db->MonthCount());
    if (!slots) {
      *array = nullptr;
      return 0;
    }
    int count = 0;
    for (size_t i = 0; i < db->MonthCount(); ++i) {
      const KX_DateInfo& e = db->Month(i);
      if (!e.complete) continue;
      // The month text is cut to six characters before conversion, so no terminator is needed
      // after them. "202401" with day 5 gives 202401 * 100 + 5 = 20240105; a zero dayOffset[4]
      // would leave that day out.
      const int month = std::atoi(std::string(e.month, 6).c_str());
      for (int d = 1; d <= 31; ++d)
        if (e.dayOffset[d - 1]) slots[count++] = month * 100 + d;
    }
    if (count == 0) {
      kx::FreeCallerBuffer(slots);
      slots = nullptr;
    }
    *array = slots;
    return count;
  } catch (...) {
    TraceException("KesDBMan_GetDateArrayEx1");
    return 0;
  }
}

KXEXPORT int KXAPI KesDBMan_GetDateArray(KXDB_HANDLE handle, int** array) {
  return KesDBMan_GetDateArrayEx1(handle, array, 0);
}

// Uses the same selection and filter as EventArray, so for unchanged data the count equals the
// number of clips the array forms return.
KXEXPORT int KXAPI KesDBMan_GetEventCountEx1(KXDB_HANDLE handle, const char* date, int kind) {
  try {
    KX_DataBase* db = Loaded(handle);
    if (!db || !date) return 0;
    const std::string day = Select(db, date);
    if (day.empty()) return 0;
    int count = 0;
    for (size_t i = 0; i < db->ItemCount(kind); ++i) {
      const EventItem2* item = db->GetItem(kind, int(i), 0);
      if (item && Answers(*item, day)) ++count;
    }
    return count;
  } catch (...) {
    TraceException("KesDBMan_GetEventCountEx1");
    return 0;
  }
}

KXEXPORT int KXAPI KesDBMan_GetEventCount(KXDB_HANDLE handle, const char* date) {
  return KesDBMan_GetEventCountEx1(handle, date, 0);
}

KXEXPORT int KXAPI KesDBMan_GetEventArray1Ex1(KXDB_HANDLE handle, const char* date, int** array, int reserve,
                                              int kind) {
  try {
    // The null second array is accepted because the pair forms never touch it.
    return EventArray(handle, date, array, nullptr, reserve, kind, Form::kPairs);
  } catch (...) {
    TraceException("KesDBMan_GetEventArray1Ex1");
    return 0;
  }
}

KXEXPORT int KXAPI KesDBMan_GetEventArray1(KXDB_HANDLE handle, const char* date, int** array, int reserve) {
  return KesDBMan_GetEventArray1Ex1(handle, date, array, reserve, 0);
}

KXEXPORT int KXAPI KesDBMan_GetEventArray2Ex1(KXDB_HANDLE handle, const char* date, int** times, int** sizes,
                                              int reserve, int kind) {
  try {
    return EventArray(handle, date, times, sizes, reserve, kind, Form::kSplit);
  } catch (...) {
    TraceException("KesDBMan_GetEventArray2Ex1");
    return 0;
  }
}

KXEXPORT int KXAPI KesDBMan_GetEventArray2(KXDB_HANDLE handle, const char* date, int** times, int** sizes,
                                           int reserve) {
  return KesDBMan_GetEventArray2Ex1(handle, date, times, sizes, reserve, 0);
}

KXEXPORT int KXAPI KesDBMan_GetEventArray3Ex1(KXDB_HANDLE handle, const char* date, int** array, int reserve,
                                              int kind) {
  try {
    return EventArray(handle, date, array, nullptr, reserve, kind, Form::kPairsMillis);
  } catch (...) {
    TraceException("KesDBMan_GetEventArray3Ex1");
    return 0;
  }
}

KXEXPORT int KXAPI KesDBMan_GetEventArray3(KXDB_HANDLE handle, const char* date, int** array, int reserve) {
  return KesDBMan_GetEventArray3Ex1(handle, date, array, reserve, 0);
}

KXEXPORT int KXAPI KesDBMan_GetFullPathEx1(KXDB_HANDLE handle, const char* key, char* buffer, int size, int kind) {
  try {
    KX_DataBase* db = Loaded(handle);
    if (!db || !key) return 0;
    const size_t length = std::strlen(key);
    // Keeps the subtraction below from pointing before the start of the key.
    if (length < 9) return 0;
    if (Select(db, key).empty()) return 0;
    // The key begins with the date and ends with nine characters of time; what lies between is
    // ignored. With January 31, 2024 selected, a key ending in "120000123" gives the name
    // "20240131120000123".
    const std::string name = db->fromDate + std::string(key + length - 9);
    if (!db->headerMutex || !db->headerMutex->Lock(CLogDBM::kWaitForever)) return 0;
    std::string full;
    const int index = db->FindItem(kind, name.c_str(), 0, -1);
    EventItem2* item = index >= 0 ? db->GetItem(kind, index, 0) : nullptr;
    // The index alone isn't trusted to mean an exact match, so the name is compared as well.
    if (item && item->fileName == name) {
      item->ComposeFullFileName();
      full = item->fullFileName;
    }
    db->headerMutex->Unlock();
    if (full.empty()) return 0;
    // Returns 2 when the clip exists but its path can't be delivered, leaving the buffer
    // untouched; 0 means not found. A path of 40 characters needs a size of 41.
    if (!buffer || size <= 0 || full.size() >= size_t(size)) return 2;
    std::memcpy(buffer, full.c_str(), full.size() + 1);
    return 1;
  } catch (...) {
    TraceException("KesDBMan_GetFullPathEx1");
    return 0;
  }
}

KXEXPORT int KXAPI KesDBMan_GetFullPath(KXDB_HANDLE handle, const char* key, char* buffer, int size) {
  return KesDBMan_GetFullPathEx1(handle, key, buffer, size, 0);
}

KXEXPORT void KXAPI KesDBMan_FreeAllocateBuffer(void* bufferPointer) {
  try {
    // The argument is the address of the caller's pointer, not the buffer. The pointer is nulled
    // after the release, so a second call does nothing.
    void** pointer = static_cast<void**>(bufferPointer);
    if (pointer && *pointer) {
      kx::FreeCallerBuffer(*pointer);
      *pointer = nullptr;
    }
  } catch (...) {
    TraceException("KesDBMan_FreeAllocateBuffer");
  }
}

KXEXPORT KXDB_HANDLE KXAPI KesDBMan_InitialDBEx1(int channel, int isAudio) {
  try {
    char folder[260] = {};
    KesDiskOnModule_ReadDBPath(folder, int(sizeof folder), 0);
    // An empty answer means no usable folder: never a path relative to the
    // current folder.
    if (!folder[0]) return nullptr;
    char path[300];
    // No separator is added, so the folder must end with "\": "D:\Db\" with channel 3 and isAudio
    // 0 gives "D:\Db\Cam3.db".
    std::snprintf(path, sizeof path, isAudio ? "%sAud%d.db" : "%sCam%d.db", folder, channel);
    return KesDBMan_InitialDB(path);
  } catch (...) {
    TraceException("KesDBMan_InitialDBEx1");
    return nullptr;
  }
}

KXEXPORT int KXAPI KesDBMan_GetEventItemEx1(KXDB_HANDLE handle, const KXDB_TIME* time, char* buffer, int size,
                                            int* keyFrameOut, int acrossDates, int toleranceSeconds, int kind) {
  try {
    KX_DataBase* db = Loaded(handle);
    // Failure is -1 here, not 0, because 0 is a valid frame number.
    if (!db || !buffer || size <= 0) return -1;
    const std::string moment = MomentText(time);
    if (moment.empty()) return -1;
    return FrameAtMoment(db, moment, buffer, size, keyFrameOut, acrossDates, toleranceSeconds, kind);
  } catch (...) {
    TraceException("KesDBMan_GetEventItemEx1");
    return -1;
  }
}

KXEXPORT int KXAPI KesDBMan_Command(int code, KXDB_COMMAND_RECORD* record) {
  try {
    if (!record || code < 0 || code > 10) return 0;
    KXDB_COMMAND_RECORD& r = *record;
    auto text = [](intptr_t v) { return reinterpret_cast<const char*>(v); };
    auto slots = [](intptr_t v) { return reinterpret_cast<int*>(v); };
    auto field = [](int* p) { return reinterpret_cast<intptr_t>(p); };
    // The codes handled first are those that work without an open handle: opening, closing and
    // freeing. The rest pass the handle test before the second switch.
    switch (code) {
      case 0:
        r.handle = KesDBMan_InitialDB(text(r.arg16));
        return r.handle ? 1 : 0;
      case 1:
        // The field's own address is passed, so the record's handle becomes null and later
        // commands on it are refused. Closing an empty record still answers 1.
        if (r.handle) KesDBMan_UnInitialDB(&r.handle);
        return 1;
      case 9: {
        // The buffer's address travels in option. It is freed through a local copy, so the field
        // has to be zeroed separately.
        void* buffer = reinterpret_cast<void*>(r.option);
        KesDBMan_FreeAllocateBuffer(&buffer);
        r.option = 0;
        return 1;
      }
      default:
        break;
    }
    if (!r.handle) return 0;
    int result = 0;
    // The operations see the fields' addresses as their output pointers do:
    // a field they leave alone keeps its value.
    int* first = nullptr;
    int* second = nullptr;
    switch (code) {
      case 2:
        // A zero option asks only for the count and leaves arg8 alone.
        if (!r.option) return KesDBMan_GetDBCount(r.handle);
        first = slots(r.arg8);
        result = KesDBMan_GetDBCountEx1(r.handle, &first);
        r.arg8 = field(first);
        return result;
      case 3:
        first = slots(r.arg8);
        result = KesDBMan_GetDateArrayEx1(r.handle, &first, int(r.option));
        r.arg8 = field(first);
        return result;
      case 4:
        return KesDBMan_GetEventCountEx1(r.handle, text(r.arg8), int(r.option));
      // Both codes use the same fields: reserve in arg8, the array in arg12, the date in arg16 and
      // the kind in option. They differ only in whether the times carry milliseconds.
      case 5:
      case 7:
        first = slots(r.arg12);
        result = code == 5 ? KesDBMan_GetEventArray1Ex1(r.handle, text(r.arg16), &first, int(r.arg8), int(r.option))
                           : KesDBMan_GetEventArray3Ex1(r.handle, text(r.arg16), &first, int(r.arg8), int(r.option));
        r.arg12 = field(first);
        return result;
      // Two outputs occupy arg12 and arg16, which moves the date to arg20.
      case 6:
        first = slots(r.arg12);
        second = slots(r.arg16);
        result = KesDBMan_GetEventArray2Ex1(r.handle, text(r.arg20), &first, &second, int(r.arg8), int(r.option));
        r.arg12 = field(first);
        r.arg16 = field(second);
        return result;
      case 8:
        return KesDBMan_GetFullPathEx1(r.handle, text(r.arg12), reinterpret_cast<char*>(r.arg16), int(r.arg8),
                                       int(r.option));
      // Here option carries acrossDates and the kind sits in arg8, unlike the codes above that
      // take the kind from option. The tolerance is in arg16, and arg20 holds the address for the
      // key frame, which may be null.
      case 10:
        return KesDBMan_GetEventItemEx1(r.handle, &r.time, reinterpret_cast<char*>(r.arg24), int(r.arg12),
                                        slots(r.arg20), int(r.option), int(r.arg16), int(r.arg8));
      default:
        return 0;
    }
  } catch (...) {
    TraceException("KesDBMan_Command");
    return 0;
  }
}

}  // extern "C"
