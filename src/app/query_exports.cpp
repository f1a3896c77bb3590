// Exported query entry points: thin, and nothing escapes them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "KxDBMan.h"
#include "app/caller_memory.h"
#include "base/trace.h"
#include "db/data_base.h"
#include "db/event_record.h"

namespace {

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

enum class Form { kPairs, kSplit, kPairsMillis };

// The three event-array forms: one array of (time, size) pairs, or a times
// array and a sizes array, behind `reserve` untouched slots.
int EventArray(KXDB_HANDLE handle, const char* date, int** first, int** second, int reserve, int kind, Form form) {
  KX_DataBase* db = Loaded(handle);
  if (!db || !date || !first || (form == Form::kSplit && !second) || reserve < 0) return 0;
  const std::string day = Select(db, date);
  if (day.empty()) return 0;
  const size_t n = db->ItemCount(kind);
  if (n == 0) return 0;
  const size_t per = form == Form::kSplit ? 1 : 2;
  int* a = kx::AllocateCallerSlots(size_t(reserve) + per * n);
  int* b = form == Form::kSplit ? kx::AllocateCallerSlots(size_t(reserve) + n) : nullptr;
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
  if (count == 0) {
    kx::FreeCallerBuffer(a);
    kx::FreeCallerBuffer(b);
    a = b = nullptr;
  }
  *first = a;
  if (form == Form::kSplit) *second = b;
  return count;
}

}  // namespace

extern "C" {

KXEXPORT void KXAPI KesDBMan_Initial(void) {}
KXEXPORT void KXAPI KesDBMan_UnInit(void) {}

KXEXPORT KXDB_HANDLE KXAPI KesDBMan_InitialDB(const char* path) {
  KX_DataBase* db = nullptr;
  try {
    if (!path) return nullptr;
    db = new KX_DataBase();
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
    delete db;
    return nullptr;
  }
}

KXEXPORT void KXAPI KesDBMan_UnInitialDB(KXDB_HANDLE* handle) {
  if (!handle) return;
  try {
    auto* db = static_cast<KX_DataBase*>(*handle);
    if (db) {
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
    int* slots = kx::AllocateCallerSlots(31 * db->MonthCount());
    if (!slots) {
      *array = nullptr;
      return 0;
    }
    int count = 0;
    for (size_t i = 0; i < db->MonthCount(); ++i) {
      const KX_DateInfo& e = db->Month(i);
      if (!e.complete) continue;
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
    if (length < 9) return 0;
    if (Select(db, key).empty()) return 0;
    const std::string name = db->fromDate + std::string(key + length - 9);
    if (!db->headerMutex || !db->headerMutex->Lock(CLogDBM::kWaitForever)) return 0;
    std::string full;
    const int index = db->FindItem(kind, name.c_str(), 0, -1);
    EventItem2* item = index >= 0 ? db->GetItem(kind, index, 0) : nullptr;
    if (item && item->fileName == name) {
      item->ComposeFullFileName();
      full = item->fullFileName;
    }
    db->headerMutex->Unlock();
    if (full.empty()) return 0;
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
    void** pointer = static_cast<void**>(bufferPointer);
    if (pointer && *pointer) {
      kx::FreeCallerBuffer(*pointer);
      *pointer = nullptr;
    }
  } catch (...) {
    TraceException("KesDBMan_FreeAllocateBuffer");
  }
}

}  // extern "C"
