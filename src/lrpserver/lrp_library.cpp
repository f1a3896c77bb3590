// The LAN playback-server library: answers database requests from the
// recordings of the machine it runs on, through this system's own database
// session. Requests and replies are the plain records of KxLRPServer.h, so
// the layer does not care how they reached it.
#include "lrpserver/lrp_library.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/settings_folders.h"
#include "base/trace.h"
#include "db/data_base.h"
#include "media/net_avi_file.h"
#include "media/wav_tags.h"
#include "platform/fs.h"

namespace kxlrp {
namespace {

// One open handle: the session plus copies of its selected clips in reply form, kept apart by dst
// (0 or 1). Replies that carry a single item point at current, so such a pointer holds only until
// the next item reply on this handle or until the database is closed.
struct OpenDatabase {
  std::unique_ptr<KX_DataBase> session;
  std::string first, last;                  // selected span, YYYYMMDD
  std::vector<KXLRP_EVENT_ITEM> items[2];   // the selected clips
  KXLRP_EVENT_ITEM current{};               // the item of the last request 19
  std::vector<int32_t> dates;               // cached for datesKey
  std::string name;                         // set by request 16; empty: the file's
  // The start value means that no dates are listed yet; CachedDates replaces it with a key made
  // from the session.
  int64_t datesKey = -2;
};

// The lock guards the folder, the map and the handle counter. DatabaseCommand, SetDatabaseFolder
// and CloseAll take it; the helpers below expect it to be held already.
struct Library {
  std::mutex lock;
  std::string folder;  // database folder; empty: the module folder
  std::map<int32_t, OpenDatabase> open;
  // Counts up and is not set back by CloseAll, so the handle of a closed database finds no entry
  // instead of another database.
  int32_t nextHandle = 1;
};

Library& State() {
  static Library* library = new Library;  // outlives other static destructors
  return *library;
}

// Cuts the text to size - 1 characters and terminates it. The size must be at least 1, because
// size - 1 would wrap at 0. Bytes behind the terminator keep their old content, so a caller that
// needs them zero clears the field first.
void CopyText(char* field, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The database's file name without its folder.
std::string NameOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Eight digits with leading zeros, so that comparing two texts orders them as dates and matches
// the first eight characters of a clip's file name. Date 0 becomes "00000000".
std::string DateText(int32_t date) {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", date);
  return text;
}

std::vector<int32_t> Dates(KX_DataBase* db) {
  std::vector<std::string> days;
  for (size_t i = 0; i < db->MonthCount(); ++i) {
    // Takes exactly six characters, so the month field needs no terminator.
    const std::string month(db->Month(i).month, 6);
    db->ListDaysOfMonth(month.c_str(), &days);
  }
  std::vector<int32_t> dates;
  for (const std::string& d : days) dates.push_back(std::atoi(d.c_str()));
  // The sort has to come first: std::unique drops equal neighbours only. LoadDates also relies on
  // this order when it takes the last entry as the newest date.
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  return dates;
}

// Memory for a reply array, zero-filled. It comes from calloc because FreeArray releases it with
// free. No elements give null, as does a failed allocation.
template <typename T>
T* Allocate(size_t n) {
  return n ? static_cast<T*>(std::calloc(n, sizeof(T))) : nullptr;
}

// The copy belongs to the receiver of the reply, who returns it through FreeArray. Callers set
// their count from the pointer, so a null array goes with a count of 0.
int32_t* DateArray(const std::vector<int32_t>& dates) {
  int32_t* array = Allocate<int32_t>(dates.size());
  if (array) std::memcpy(array, dates.data(), dates.size() * sizeof(int32_t));
  return array;
}

// Same ownership and null rule as DateArray. The bytewise copy works only while the item record
// stays plain data without owning members.
KXLRP_EVENT_ITEM* ItemArray(const std::vector<KXLRP_EVENT_ITEM>& items) {
  KXLRP_EVENT_ITEM* array = Allocate<KXLRP_EVENT_ITEM>(items.size());
  if (array) std::memcpy(array, items.data(), items.size() * sizeof(KXLRP_EVENT_ITEM));
  return array;
}

// Selects from..to in the session and keeps copies of its clips of that span.
bool Select(OpenDatabase& d, int32_t from, int32_t to) {
  // When the session refuses the span, first, last and the copied clips keep their former values.
  if (!d.session->Set_String_Of_Select_Date(from, to, 0)) return false;
  d.first = DateText(from);
  d.last = DateText(to);
  for (int dst = 0; dst < 2; ++dst) {
    d.items[dst].clear();
    for (size_t i = 0; i < d.session->ItemCount(dst); ++i) {
      EventItem2* item = d.session->GetItem(dst, int(i), 0);
      if (!item) continue;
      // The day is the start of the file name. The session may hand over clips outside the span,
      // and these are left out of the copies.
      const std::string day = item->fileName.substr(0, 8);
      if (day < d.first || day > d.last) continue;
      KXLRP_EVENT_ITEM out;
      ToReplyItem(item, &out);
      d.items[dst].push_back(out);
    }
  }
  return true;
}

// The dates, listed again only when the session saw new records.
const std::vector<int32_t>& CachedDates(OpenDatabase& d) {
  // Packs both numbers into one key: offset 10 with 3 months gives 40963, and a fourth month gives
  // 40964. The two cannot run into each other while there are fewer than 4096 months.
  const int64_t key = d.session->newestOffset * 4096 + int64_t(d.session->MonthCount());
  if (key != d.datesKey) {
    d.dates = Dates(d.session.get());
    d.datesKey = key;
  }
  return d.dates;
}

// Opens from the file list if there is one, else from the path list, else from one database file
// in the folder. On success the new handle goes into the target and the dates into the reply. No
// span is selected yet, so first and last stay empty.
int32_t Open(Library& lib, KXLRP_DB_TARGET* target, KXLRP_OPEN* p) {
  // The request's own text wins over the folder set for the library, and the module folder is the
  // last resort.
  std::string folder = p->openText && *p->openText ? p->openText : lib.folder;
  if (folder.empty()) folder = kx::ModuleFolder();
  // The file name is appended directly below, so the folder must end in a separator: "D:\Db" with
  // camera 3 becomes "D:\Db\Cam3.db".
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  auto session = std::make_unique<KX_DataBase>();
  int opened = 0;
  if (p->fileCount > 0 && p->files) {
    opened = session->OpenFromFiles(p->camera, p->audio, p->fileCount, p->files, 1);
  } else if (p->pathCount > 0 && p->paths) {
    opened = session->OpenFromFolders(p->camera, p->audio, p->pathCount, p->paths, nullptr, nullptr);
  } else {
    char path[400];
    // An audio number above 0 decides for the audio database, even when a camera number is given
    // too.
    if (p->audio > 0)
      std::snprintf(path, sizeof path, "%sAud%d.db", folder.c_str(), p->audio);
    else
      std::snprintf(path, sizeof path, "%sCam%d.db", folder.c_str(), p->camera);
    opened = session->OpenDatabase(path, 0, nullptr);
  }
  if (!opened) {
    kx::Trace("$$$ [ 235-KXLRPServer ] Open - Fail ! ( Cam : %d, Aud : %d )\n", p->camera, p->audio);
    return 0;
  }
  // A number is used up only after the session has opened, so a failed open leaves neither an
  // entry nor a gap.
  const int32_t handle = lib.nextHandle++;
  OpenDatabase& d = lib.open[handle];
  d.session = std::move(session);
  const std::vector<int32_t> dates = Dates(d.session.get());
  p->replyDates = DateArray(dates);
  p->replyDateCount = p->replyDates ? int32_t(dates.size()) : 0;
  target->handle = handle;
  return 1;
}

// Selects a span and, if asked, returns its clips as two arrays. With from and to both 0 it takes
// the newest date and returns that date instead of 1; with only to at 0 it takes the single day
// from.
int32_t LoadDates(OpenDatabase& d, KXLRP_LOAD_DATES* p) {
  // Cleared before the first return, so a failed request leaves no stale pointers for the caller
  // to free.
  p->items0 = p->items1 = nullptr;
  p->count0 = p->count1 = 0;
  int32_t from = p->from, to = p->to, result = 1;
  if (from == 0 && to == 0) {
    const std::vector<int32_t>& dates = CachedDates(d);
    if (dates.empty()) return 0;
    from = to = result = dates.back();
  } else if (to == 0) {
    to = from;
  }
  // A span already selected is taken as it is unless forced.
  const bool selected = !p->force && d.first == DateText(from) && d.last == DateText(to);
  // Select runs only if the span is in order and is not the current one; otherwise the copies at
  // hand are used.
  if (from > to || (!selected && !Select(d, from, to))) return 0;
  if (p->withArrays) {
    p->items0 = ItemArray(d.items[0]);
    p->items1 = ItemArray(d.items[1]);
    p->count0 = p->items0 ? int32_t(d.items[0].size()) : 0;
    p->count1 = p->items1 ? int32_t(d.items[1].size()) : 0;
  }
  return result;
}

// Filters a copy, because removing dates from the cached list would spoil it for later requests.
int32_t DateList(OpenDatabase& d, KXLRP_DATE_LIST* p) {
  std::vector<int32_t> dates = CachedDates(d);
  if (p->month && *p->month) {
    // At most six characters count. A shorter text is a shorter prefix, so four digits keep a
    // whole year.
    const std::string month(p->month, strnlen(p->month, 6));
    dates.erase(std::remove_if(dates.begin(), dates.end(),
                               [&](int32_t v) { return DateText(v).compare(0, month.size(), month) != 0; }),
                dates.end());
  }
  p->dates = DateArray(dates);
  p->count = p->dates ? int32_t(dates.size()) : 0;
  return p->count;
}

// With mode and date both 0, start is a plain index into the selected clips. Otherwise the call
// steps through the clips of one date, forward when mode is set and backward when it is 0, and
// start is the cursor the caller hands back for the next step.
int32_t Item(OpenDatabase& d, KXLRP_ITEM_REQUEST* p) {
  p->item = nullptr;
  if (p->dst < 0 || p->dst > 1) return 0;
  const std::vector<KXLRP_EVENT_ITEM>& items = d.items[p->dst];
  const int32_t n = int32_t(items.size());
  if (p->mode == 0 && p->date == 0) {
    if (p->start < 0 || p->start >= n) return 0;
    d.current = items[p->start];
    p->item = &d.current;
    return 1;
  }
  const std::string date = DateText(p->date);
  // With nothing selected, last is empty and every date compares greater, so this loads the date
  // then too. The new one-day selection replaces the old one and stays in place after the request.
  if (date < d.first || date > d.last) {
    if (!Select(d, p->date, p->date)) {
      p->start = -1;
      return 0;
    }
    // The old cursor counted in the replaced arrays, so the walk starts over: at 0 going forward,
    // or at -1, which the backward loop reads as the last clip.
    p->start = p->mode ? 0 : -1;
  }
  const std::vector<KXLRP_EVENT_ITEM>& now = d.items[p->dst];
  const int32_t count = int32_t(now.size());
  if (p->mode) {
    for (int32_t i = std::max(p->start, 0); i < count; ++i) {
      const int c = std::strncmp(now[i].fileName, date.c_str(), 8);
      // Stopping at the first later name relies on the clips being in ascending order of file
      // name.
      if (c > 0) break;
      if (c == 0) {
        d.current = now[i];
        p->item = &d.current;
        // A hit at index 4 leaves 5, the first clip the next call looks at.
        p->start = i + 1;
        return 1;
      }
    }
  } else {
    for (int32_t i = (p->start < 0 || p->start >= count) ? count - 1 : p->start; i >= 0; --i) {
      const int c = std::strncmp(now[i].fileName, date.c_str(), 8);
      if (c < 0) break;
      if (c == 0) {
        d.current = now[i];
        p->item = &d.current;
        p->start = i - 1;
        return 1;
      }
    }
  }
  // No further clip of that date in this direction.
  p->start = -1;
  return 0;
}

// Returns copies of the clips that matter from a given time on, in the order of the selection. All
// comparisons are between texts of up to 17 characters, which works because they are written from
// the year downwards.
int32_t LinearSearch(OpenDatabase& d, KXLRP_LINEAR_SEARCH* p) {
  p->items = nullptr;
  p->count = 0;
  if (p->dst < 0 || p->dst > 1 || !p->time) return 0;
  const std::string t(p->time, strnlen(p->time, 17));
  std::vector<KXLRP_EVENT_ITEM> found;
  const std::vector<KXLRP_EVENT_ITEM>& items = d.items[p->dst];
  for (size_t i = 0; i < items.size(); ++i) {
    const KXLRP_EVENT_ITEM& item = items[i];
    // A clip without both times is judged by file names: it is taken if its own name is not before
    // t, or if the next clip's name is later than t. With names ending in 10 and 20 and t ending
    // in 15, the first clip is taken as the one running at t.
    const bool times = item.startTime[0] && item.endTime[0];
    // The clip running at t, then every clip that starts or ends later.
    if (times ? t <= std::string(item.endTime) : t <= std::string(item.fileName)) found.push_back(item);
    else if (!times && i + 1 < items.size() && t < std::string(items[i + 1].fileName)) found.push_back(item);
  }
  p->items = ItemArray(found);
  p->count = p->items ? int32_t(found.size()) : 0;
  return p->count;
}

// Null gives an empty text, and a field filled to its limit needs no terminator.
std::string Field(const char* text, size_t limit) { return text ? std::string(text, strnlen(text, limit)) : std::string(); }

// The selected span again, after the session's clips changed.
void Reselect(OpenDatabase& d) {
  // An empty first means that nothing was selected, so there is nothing to refresh.
  if (!d.first.empty()) Select(d, std::atoi(d.first.c_str()), std::atoi(d.last.c_str()));
}

// Puts the caller's selected span back when a request had to select
// another date to reach a clip.
struct KeepSpan {
  // Holds copies of the texts, since Select overwrites the ones in the database entry.
  explicit KeepSpan(OpenDatabase& db) : d(db), first(db.first), last(db.last) {}
  ~KeepSpan() {
    if (d.first == first && d.last == last) return;
    // If there was no span, or it cannot be selected again, the old texts are written back by
    // hand. Without a former span the copied clips are dropped too, so the entry again looks as if
    // nothing were selected.
    if (first.empty() || !Select(d, std::atoi(first.c_str()), std::atoi(last.c_str()))) {
      d.first = first;
      d.last = last;
      if (first.empty()) d.items[0].clear(), d.items[1].clear();
    }
  }
  OpenDatabase& d;
  const std::string first, last;
};

// The session's clip named name in array dst (loading its date when it is
// outside the selection: hold a KeepSpan first), or null.
EventItem2* SessionClip(OpenDatabase& d, int dst, const std::string& name) {
  // The first eight characters must give the date to load, so a shorter name cannot be looked up.
  // The clip returned stays the session's own; callers finish with it before their KeepSpan
  // selects again.
  if ((dst != 0 && dst != 1) || name.size() < 8) return nullptr;
  const std::string date = name.substr(0, 8);
  if (date < d.first || date > d.last) Select(d, std::atoi(date.c_str()), std::atoi(date.c_str()));
  for (size_t i = 0; i < d.session->ItemCount(dst); ++i) {
    EventItem2* item = d.session->GetItem(dst, int(i), 0);
    if (item && item->fileName == name) return item;
  }
  return nullptr;
}

// Looks the clip up by the text in startTime, which is compared with file names.
int32_t ComposePath(OpenDatabase& d, KXLRP_COMPOSE_PATH* p) {
  if (!p->startTime || !p->buffer || p->size <= 0) return 0;
  KeepSpan keep(d);
  EventItem2* item = SessionClip(d, p->eventKind == 1 ? 1 : 0, Field(p->startTime, 17));
  if (!item) return 0;
  item->ComposeFullFileName();
  // CopyText would cut a long path, and a cut path names another file, so it is refused instead. A
  // path of 40 characters needs a size of at least 41.
  if (item->fullFileName.empty() || item->fullFileName.size() >= size_t(p->size)) return 0;
  CopyText(p->buffer, size_t(p->size), item->fullFileName);
  return 1;
}

int32_t NewestDates(OpenDatabase& d, KXLRP_NEWEST_DATES* p) {
  p->dates = nullptr;
  p->count = 0;
  // Must run before CachedDates, so that the key is built from the session's state after the
  // check.
  d.session->Check_Newest_DBFile_Is_Created(nullptr);
  std::vector<int32_t> later;
  for (int32_t date : CachedDates(d))
    if (date > p->newest) later.push_back(date);
  p->dates = DateArray(later);
  p->count = p->dates ? int32_t(later.size()) : 0;
  return p->count;
}

// Name and folder are all that is passed on to identify each clip. The result adds up what the
// session reports for the entries.
int32_t ItemsStatus(OpenDatabase& d, KXLRP_ITEMS* p) {
  if (p->count <= 0 || !p->items) return 0;
  int changed = 0;
  for (int32_t i = 0; i < p->count; ++i) {
    EventItem2 item;
    item.fileName = Field(p->items[i].fileName, sizeof p->items[i].fileName);
    item.folder = Field(p->items[i].folder, sizeof p->items[i].folder);
    changed += d.session->SetStatusOfItem(item, p->status, 1, p->items[i].eventKind == 1 ? 1 : 0);
  }
  // The copies still hold the old status until the span is selected again.
  Reselect(d);
  return changed;
}

// Changes the clips of one date in array 0, array 1 or, with dst -1, both. The result is nonzero
// when either array reported a change; it is not a count.
int32_t DateStatus(OpenDatabase& d, KXLRP_DATE_OP* p) {
  if (p->dst < -1 || p->dst > 1) return 0;
  // A date outside the selection is loaded first: only loaded clips change.
  const std::string date = DateText(p->date);
  KeepSpan keep(d);
  if (date < d.first || date > d.last) Select(d, p->date, p->date);
  int found = 0;
  for (int dst = 0; dst < 2; ++dst)
    if (p->dst == -1 || p->dst == dst) found |= d.session->SetStatusByPrefix(date.c_str(), p->status, 1, dst);
  // Needed when the date lies inside the caller's span: the selection then never changed, so
  // KeepSpan does nothing at the end and would leave the copies with the old status.
  Reselect(d);
  return found;
}

// Start, end and frame count from the clip's media file.
int32_t TimeTags(OpenDatabase& d, KXLRP_TIME_TAGS* p) {
  std::memset(p->start, 0, sizeof p->start);
  std::memset(p->end, 0, sizeof p->end);
  p->frameCount = 0;
  KeepSpan keep(d);
  EventItem2* item = SessionClip(d, p->dst, Field(p->startTime, 17));
  if (!item) return 0;
  item->ComposeFullFileName();
  KxNetAviFile avi;
  if (item->fullFileName.empty() || avi.Open(item->fullFileName.c_str(), 0, false, false, nullptr, 0, nullptr) != 1)
    return 0;
  std::string start, end;
  // Both texts must have the full 17 characters, or the request fails without times. The frame
  // count read next stays in the reply even then.
  const bool times = avi.GetTime(&start, &end) && start.size() == 17 && end.size() == 17;
  p->frameCount = avi.GetTotalFrame(0);
  avi.Close();
  if (!times) return 0;
  CopyText(p->start, sizeof p->start, start);
  CopyText(p->end, sizeof p->end, end);
  return 1;
}

// Looks at the file system alone, though DatabaseCommand still asks for a valid handle first. A
// folder of that name counts as no file.
int32_t FileExists(const KXLRP_FILE_EXISTS* p) {
  if (p->size != 12 || p->pathSize <= 0 || !p->path) return 0;
  const std::string path = Field(p->path, size_t(p->pathSize));
  if (path.empty()) return 0;
  kxp::FileError err{};
  const uint32_t attributes = kxp::GetAttributes(path, &err);
  return attributes != kxp::kInvalidAttributes && !(attributes & kxp::kAttrDirectory) ? 1 : 0;
}

}  // namespace

void ToReplyItem(EventItem2* item, KXLRP_EVENT_ITEM* out) {
  // Clears the whole record, so shorter texts are followed by zeros and no old bytes travel along
  // when arrays of it are copied.
  std::memset(out, 0, sizeof *out);
  item->ComposeFullFileName();
  out->status = item->status;
  out->fileType = item->fileType;
  out->eventKind = item->eventKind;
  out->codec = item->codec;
  out->flags = item->flags;
  out->fileSize = item->fileSize;
  out->durationMs = item->durationMs;
  out->frameCount = item->frameCount;
  out->zoneValue1 = item->zoneValue1;
  out->zoneValue2 = item->zoneValue2;
  out->backupItem = item->backupItem;
  CopyText(out->startTime, sizeof out->startTime, item->startTime);
  CopyText(out->endTime, sizeof out->endTime, item->endTime);
  CopyText(out->fileName, sizeof out->fileName, item->fileName);
  CopyText(out->folder, sizeof out->folder, item->folder);
  CopyText(out->host, sizeof out->host, item->host);
  CopyText(out->fullFileName, sizeof out->fullFileName, item->fullFileName);
}

// Runs one database request. The first switch holds those that need no payload or test it
// themselves; those in the second use it unchecked, so a new request that reads its payload
// belongs there. An unknown request, an unknown handle and an exception all give 0.
int32_t DatabaseCommand(int32_t request, void* target, void* payload) {
  auto* t = static_cast<KXLRP_DB_TARGET*>(target);
  if (!t) return 0;
  Library& lib = State();
  // One lock for all handles, held through any file access, so requests run one after another even
  // on different databases.
  std::lock_guard<std::mutex> hold(lib.lock);
  try {
    // Handled ahead of the lookup, because the target has no handle until the open succeeds.
    if (request == KXLRP_DB_OPEN) return payload ? Open(lib, t, static_cast<KXLRP_OPEN*>(payload)) : 0;
    auto found = lib.open.find(t->handle);
    if (found == lib.open.end()) return 0;
    OpenDatabase& d = found->second;
    switch (request) {
      case KXLRP_DB_CLOSE:
        d.session->CloseDatabase();
        // Destroys the entry that d refers to, together with current, so neither may be used after
        // this line.
        lib.open.erase(found);
        return 1;
      case KXLRP_DB_DATE_COUNT:
        return int32_t(CachedDates(d).size());
      case KXLRP_DB_LOADED_RANGE: {
        auto* p = static_cast<KXLRP_LOADED_RANGE*>(payload);
        if (!p || d.first.empty()) return 0;
        CopyText(p->first, sizeof p->first, d.first);
        CopyText(p->last, sizeof p->last, d.last);
        return 1;
      }
      case KXLRP_DB_READ_ALL:
        return d.session->viewMode == KX_DataBase::kViewAll ? 1 : 0;
      case KXLRP_DB_COUNT: {
        auto* p = static_cast<KXLRP_COUNT*>(payload);
        return p && (p->dst == 0 || p->dst == 1) ? int32_t(d.items[p->dst].size()) : 0;
      }
    }
    if (!payload) return 0;
    switch (request) {
      case KXLRP_DB_LOAD_DATES:
        return LoadDates(d, static_cast<KXLRP_LOAD_DATES*>(payload));
      case KXLRP_DB_DATE_LIST:
        return DateList(d, static_cast<KXLRP_DATE_LIST*>(payload));
      case KXLRP_DB_ITEM:
        return Item(d, static_cast<KXLRP_ITEM_REQUEST*>(payload));
      case KXLRP_DB_LINEAR_SEARCH:
        return LinearSearch(d, static_cast<KXLRP_LINEAR_SEARCH*>(payload));
      case KXLRP_DB_SET_NAME: {
        auto* p = static_cast<KXLRP_NAME*>(payload);
        if (!p->text) return 0;
        // Limited to one less than the reply field, so a name stored here later fits with its
        // terminator.
        d.name = Field(p->text, sizeof p->reply - 1);
        return 1;
      }
      case KXLRP_DB_COMPOSE_PATH:
        return ComposePath(d, static_cast<KXLRP_COMPOSE_PATH*>(payload));
      case KXLRP_DB_NEWEST_DB: {
        // Hands over the last day of the selected span, or null when nothing is selected.
        const std::string date = d.first.empty() ? std::string() : d.last;
        const int changed = d.session->Check_Newest_DBFile_Is_Created(date.empty() ? nullptr : date.c_str());
        if (changed) Reselect(d);
        return changed ? 1 : 0;
      }
      case KXLRP_DB_NEWEST_DATES:
        return NewestDates(d, static_cast<KXLRP_NEWEST_DATES*>(payload));
      case KXLRP_DB_ITEMS_STATUS:
        return ItemsStatus(d, static_cast<KXLRP_ITEMS*>(payload));
      case KXLRP_DB_DATE_STATUS:
        return DateStatus(d, static_cast<KXLRP_DATE_OP*>(payload));
      case KXLRP_DB_TIME_TAGS:
        return TimeTags(d, static_cast<KXLRP_TIME_TAGS*>(payload));
      case KXLRP_DB_FILE_EXISTS:
        return FileExists(static_cast<KXLRP_FILE_EXISTS*>(payload));
      case KXLRP_DB_GET_NAME:
      case KXLRP_DB_GET_HOST: {
        auto* p = static_cast<KXLRP_NAME*>(payload);
        std::memset(p->reply, 0, sizeof p->reply);
        const std::string name = request == KXLRP_DB_GET_HOST ? std::string("local")
                                 : d.name.empty()             ? NameOf(d.session->path)
                                                              : d.name;
        CopyText(p->reply, sizeof p->reply, name);
        return 1;
      }
      case KXLRP_DB_HAS_DST: {
        auto* p = static_cast<KXLRP_TEXT*>(payload);
        // A null or empty text matches the first clip, so the request then tells whether array 1
        // holds anything at all.
        const std::string prefix = p->text ? std::string(p->text, strnlen(p->text, 17)) : std::string();
        for (const KXLRP_EVENT_ITEM& item : d.items[1])
          if (std::strncmp(item.fileName, prefix.c_str(), prefix.size()) == 0) return 1;
        return 0;
      }
      case KXLRP_DB_FIND_NAME: {
        auto* p = static_cast<KXLRP_NAMED_ITEM*>(payload);
        p->item = nullptr;
        if (!p->fileName || p->dst < 0 || p->dst > 1) return 0;
        const std::vector<KXLRP_EVENT_ITEM>& items = d.items[p->dst];
        for (size_t i = 0; i < items.size(); ++i)
          if (std::strncmp(items[i].fileName, p->fileName, sizeof items[i].fileName) == 0) {
            d.current = items[i];
            p->item = &d.current;
            // Position plus one, so that 0 is left to mean not found: the first clip returns 1.
            return int32_t(i + 1);
          }
        return 0;
      }
      case KXLRP_DB_DELETE_ITEMS: {
        // Only the session's own clips go, by name and folder, with their
        // media files: a path in the request is never used.
        auto* p = static_cast<KXLRP_ITEMS*>(payload);
        if (p->count <= 0 || !p->items) return 0;
        std::vector<EventItem2> list;
        for (int32_t i = 0; i < p->count; ++i) {
          EventItem2 item;
          item.fileName.assign(p->items[i].fileName, strnlen(p->items[i].fileName, sizeof p->items[i].fileName));
          item.folder.assign(p->items[i].folder, strnlen(p->items[i].folder, sizeof p->items[i].folder));
          item.eventKind = p->items[i].eventKind == 1 ? 1 : 0;
          list.push_back(item);
        }
        const int removed = d.session->RemoveItems(&list, 1);
        // Refreshes the copies, which would otherwise still list the removed clips.
        if (!d.first.empty()) Select(d, std::atoi(d.first.c_str()), std::atoi(d.last.c_str()));
        return removed;
      }
      case KXLRP_DB_DELETE_DATE: {
        auto* p = static_cast<KXLRP_DATE_OP*>(payload);
        const std::string date = DateText(p->date);
        int removed = 0;
        // With dst -1 both arrays are cleared of the date and their results are added together.
        for (int dst = 0; dst < 2; ++dst)
          if (p->dst == -1 || p->dst == dst) removed += d.session->RemoveDate(date.c_str(), 1, dst);
        if (!d.first.empty()) Select(d, std::atoi(d.first.c_str()), std::atoi(d.last.c_str()));
        return removed;
      }
      case KXLRP_DB_PREVIOUS:
      case KXLRP_DB_NEXT: {
        auto* p = static_cast<KXLRP_NAMED_ITEM*>(payload);
        p->item = nullptr;
        if (!p->fileName || p->dst < 0 || p->dst > 1) return 0;
        const std::string name(p->fileName, strnlen(p->fileName, 17));
        // The neighbour comes from the session itself, not from the copies, and so has to be
        // converted into current before it can be returned.
        EventItem2* found = request == KXLRP_DB_PREVIOUS ? d.session->GetPreviousItem(p->dst, name.c_str(), 0)
                                                         : d.session->Get_Next_Item_By_File(p->dst, name.c_str(), 0);
        if (!found) return 0;
        ToReplyItem(found, &d.current);
        p->item = &d.current;
        return 1;
      }
      case KXLRP_DB_TIMELINE: {
        auto* p = static_cast<KXLRP_TIMELINE*>(payload);
        if (p->bufferSize <= 0 || !p->buffer) return 0;
        return d.session->Get_TimeLine(p->type, p->date, size_t(p->bufferSize), p->buffer, 0);
      }
    }
  } catch (...) {
    kx::Trace("$$$ [ 235-KXLRPServer ] KesNetDB_Command2 - Exception ! ( Request : %d )\n", request);
  }
  return 0;
}

// Opens, reads and closes the clip within one call, without the library lock or a database handle.
// If the file gives no times, the call still succeeds with the frame count and leaves start and
// end as the caller passed them.
int32_t VideoCommand(int32_t request, void* payload) {
  if (request == KXLRP_MEDIA_CLOSE) return 1;  // the clip is closed once its details are read
  auto* p = static_cast<KXLRP_VIDEO_OPEN*>(payload);
  if (request != KXLRP_MEDIA_OPEN || !p || !p->path) return 0;
  try {
    KxNetAviFile avi;
    if (avi.Open(p->path, 0, false, false, nullptr, 0, nullptr) != 1) return 0;
    p->frameCount = avi.GetTotalFrame(0);
    std::string start, end;
    if (avi.GetTime(&start, &end)) {
      CopyText(p->start, sizeof p->start, start);
      CopyText(p->end, sizeof p->end, end);
    }
    avi.Close();
    return 1;
  } catch (...) {
    kx::Trace("$$$ [ 235-KXLRPServer ] KesNetAvi_Command2 - Exception !\n");
    return 0;
  }
}

int32_t AudioCommand(int32_t request, void* payload) {
  if (request == KXLRP_MEDIA_CLOSE) return 1;  // as the video command: nothing stays open
  auto* p = static_cast<KXLRP_AUDIO_OPEN*>(payload);
  if (request != KXLRP_MEDIA_OPEN || !p || !p->path || p->size != 18 || !p->format) return 0;
  try {
    KX_WaveTags tags;
    // A file without a start time fails here, before the reply is touched. A missing end time is
    // accepted and leaves end empty.
    if (!tags.Read(std::string(p->path, strnlen(p->path, 260))) || !tags.hasStart) return 0;
    std::memset(p->start, 0, sizeof p->start);
    std::memset(p->end, 0, sizeof p->end);
    CopyText(p->start, sizeof p->start, tags.start.GetText());
    if (!tags.end.IsEmpty()) CopyText(p->end, sizeof p->end, tags.end.GetText());
    return 1;
  } catch (...) {
    kx::Trace("$$$ [ 235-KXLRPServer ] KesNetWave_Command2 - Exception !\n");
    return 0;
  }
}

// The kind makes no difference, since the reply arrays all come from calloc. Because the pointer
// is set to null, a second call on it does nothing.
void FreeArray(int32_t kind, void** array) {
  if (!array) return;
  std::free(*array);
  *array = nullptr;
}

// Affects later opens only; null or an empty text brings back the module folder.
void SetDatabaseFolder(const char* folder) {
  Library& lib = State();
  std::lock_guard<std::mutex> hold(lib.lock);
  lib.folder = folder ? folder : "";
}

// Ends every handle and the item pointers that replies gave out. Arrays already returned are
// separate memory and remain the caller's to free.
void CloseAll() {
  Library& lib = State();
  std::lock_guard<std::mutex> hold(lib.lock);
  for (auto& entry : lib.open) entry.second.session->CloseDatabase();
  lib.open.clear();
}

}  // namespace kxlrp
