/*
 * Gives callers one view of recorded clips, whether they come from the playback library, through a
 * remote connection or from a single local database file. An InitDB or OpenConnection call closes
 * what was open, stores the source fields and obtains a handle, which most later calls need
 * together with the object's lock. With a remoteCache present, dates and clips are answered from
 * its date list and two event lists, filled one date or range at a time; without it they become
 * library requests whose single-clip answers are decoded into the one slot reply_. Arrays the
 * library returns are copied and then handed back through LrpFreeArray. Clips leave as filled
 * KXNDB_EVENT_ITEM copies, and those allocated here are released through the Free methods.
 */
#include "netdb/net_database.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/private_profile_man.h"
#include "base/trace.h"
#include "db/data_base.h"
#include "db/timeline.h"
#include "netdb/lrp_server.h"
#include "platform/codepage.h"

namespace kx {
namespace {

// A text field of a reply: up to its first terminator, never past the field.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

// The item ends up with its own strings, so the library's record may be freed or overwritten as
// soon as this returns. Texts go through Field because a reply field may be full to its last byte
// with no terminator: a 20-byte field holding 20 characters gives a 20-character string and reads
// nothing beyond it.
void DecodeReplyItem(const KXLRP_EVENT_ITEM& r, EventItem2* item) {
  item->Reset();
  item->status = r.status;
  item->fileType = r.fileType;
  item->eventKind = r.eventKind;
  item->codec = r.codec;
  item->flags = r.flags;
  item->fileSize = r.fileSize;
  item->durationMs = r.durationMs;
  item->frameCount = r.frameCount;
  item->zoneValue1 = r.zoneValue1;
  item->zoneValue2 = r.zoneValue2;
  item->backupItem = r.backupItem;
  item->startTime = Field(r.startTime, sizeof r.startTime);
  item->endTime = Field(r.endTime, sizeof r.endTime);
  item->fileName = Field(r.fileName, sizeof r.fileName);
  item->folder = Field(r.folder, sizeof r.folder);
  item->host = Field(r.host, sizeof r.host);
  item->fullFileName = Field(r.fullFileName, sizeof r.fullFileName);
}

// Replaces the list's contents, so a false answer leaves it empty rather than holding the former
// clips. The records are copied one by one and the caller still has to free the library's array.
bool DecodeReplyItems(const KXLRP_EVENT_ITEM* items, int32_t count, std::vector<std::unique_ptr<EventItem2>>* events,
                      const char* where) {
  events->clear();
  // A count of 0 with a null array is a valid empty reply. A count of 5 with a null array, or a
  // count of -1, is refused before any record is read.
  if (count < 0 || (count > 0 && !items)) {
    Trace("$$$ [ 235-KX_NetDatabase ] %s - Bad Reply ! ( Count : %d )\n", where, count);
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    auto item = std::make_unique<EventItem2>();
    DecodeReplyItem(items[i], item.get());
    events->push_back(std::move(item));
  }
  // Oldest first, as every scan expects.
  std::stable_sort(events->begin(), events->end(),
                   [](const std::unique_ptr<EventItem2>& a, const std::unique_ptr<EventItem2>& b) { return *a < *b; });
  return true;
}

// Decodes a flat byte block: two 32-bit counts, then the records of list 0, then those of list 1
// with no gap between them. Both lists are emptied first and filled only after the sizes agree, so
// a refused block leaves both empty. The records keep the order they have in the block.
bool DecodeLoadReply(const uint8_t* bytes, size_t size, std::vector<std::unique_ptr<EventItem2>> events[2]) {
  events[0].clear();
  events[1].clear();
  int32_t counts[2] = {0, 0};
  if (!bytes || size < sizeof counts) {
    Trace("$$$ [ 235-KX_NetDatabase ] DecodeLoadReply - Short ! ( Size : %u )\n", unsigned(size));
    return false;
  }
  std::memcpy(counts, bytes, sizeof counts);
  const uint64_t body = size - sizeof counts;
  // The counts are widened to 64 bits before they are added and multiplied, so large values can't
  // wrap round to a matching size. The match must be exact: counts of 2 and 1 need a body of three
  // records, and one byte more or less is refused. Once this holds, the loops below can't run past
  // the block.
  if (counts[0] < 0 || counts[1] < 0 ||
      (uint64_t(counts[0]) + uint64_t(counts[1])) * sizeof(KXLRP_EVENT_ITEM) != body) {
    Trace("$$$ [ 235-KX_NetDatabase ] DecodeLoadReply - Bad Size ! ( Size : %u, Count : %d, %d )\n", unsigned(size),
          counts[0], counts[1]);
    return false;
  }
  const uint8_t* at = bytes + sizeof counts;
  for (int dst = 0; dst < 2; ++dst) {
    for (int32_t i = 0; i < counts[dst]; ++i, at += sizeof(KXLRP_EVENT_ITEM)) {
      KXLRP_EVENT_ITEM record;
      std::memcpy(&record, at, sizeof record);  // the bytes need not be aligned
      auto item = std::make_unique<EventItem2>();
      DecodeReplyItem(record, item.get());
      events[dst].push_back(std::move(item));
    }
  }
  return true;
}

}  // namespace kx

using kx::Trace;

namespace {

constexpr int kTimeLineWords = 345600;

// The zero padding to eight digits makes text order equal to date order, which Loaded and the
// range checks rely on when they compare dates as strings.
std::string DateText(int date) {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", date);
  return text;
}

// A clip's file name starts with its date, so the first eight characters are enough: a name
// starting 20240105093000 gives 20240105. A name that doesn't start with digits gives 0.
int DateOf(const std::string& name) { return std::atoi(name.substr(0, 8).c_str()); }

// A text that doesn't fit with its terminator is dropped whole, not cut: eight characters need a
// size of at least 9, and with size 8 the buffer becomes an empty string. The size must be at
// least 1, since the terminator is written in either case.
void CopyOut(const std::string& text, int size, char* buffer) {
  if (int(text.size()) < size) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
  } else {
    buffer[0] = '\0';
  }
}

// Holds the object's lock for a scope; taken says whether it was.
class Held {
 public:
  // Methods take this lock while a caller up the stack already holds it: Close calls
  // CloseDatabase, and FetchVideoInfo calls FindItemByName. The mutex therefore has to admit the
  // same thread again, and each successful Lock is paired with one Unlock in the destructor.
  explicit Held(KX_NetDatabase* db) : db_(db), taken(db->Lock() != 0) {}
  ~Held() {
    if (taken) db_->Unlock();
  }
  KX_NetDatabase* db_;
  const bool taken;
};

// Reads a field at a byte offset from the start of the command, header included. The copy avoids
// an unaligned access. Nothing here knows how long the record is, so the caller must be sure it
// reaches offset plus the size of T.
template <typename T>
T At(const KXNDB_COMMAND_HEADER_DATA* command, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(command) + offset, sizeof value);
  return value;
}

// The eight parts run year, month, day of week, day, hour, minute, second, milliseconds. The day
// of week sits between month and day, so part 2 is not the day of the month. The CopyTime overload
// for KX_SystemTime writes the same order back.
KX_SystemTime ToTime(const KXNDB_TIME& t) {
  KX_SystemTime v;
  v.year = t.part[0];
  v.month = t.part[1];
  v.dayOfWeek = t.part[2];
  v.day = t.part[3];
  v.hour = t.part[4];
  v.minute = t.part[5];
  v.second = t.part[6];
  v.milliseconds = t.part[7];
  return v;
}
void CopyTime(KXLRP_TIME* to, const KXNDB_TIME* from) { std::memcpy(to->part, from->part, sizeof to->part); }
void CopyTime(KXLRP_TIME* to, const KX_SystemTime& f) {
  const uint16_t parts[8] = {f.year, f.month, f.dayOfWeek, f.day, f.hour, f.minute, f.second, f.milliseconds};
  std::memcpy(to->part, parts, sizeof parts);
}

}  // namespace

// Command looks handlers up here by number. Numbers 6 and 7 have no entry and are reported as
// unknown, while 4 and 5 are known but answer 0 without a trace.
KX_NetDatabase::KX_NetDatabase() : KX_Mutex(false, nullptr, nullptr, false) {
  commandMap = {{0, &KX_NetDatabase::OnCmd_TimeLine},     {1, &KX_NetDatabase::OnCmd_DelEvents},
                {2, &KX_NetDatabase::OnCmd_UpdateEvt},    {3, &KX_NetDatabase::OnCmd_Open},
                {4, &KX_NetDatabase::OnCmd_Nothing4},     {5, &KX_NetDatabase::OnCmd_Nothing5},
                {8, &KX_NetDatabase::OnCmd_BookMarkTime}, {9, &KX_NetDatabase::OnCmd_SetEdgeFocus},
                {10, &KX_NetDatabase::OnCmd_Command10}};
}

KX_NetDatabase::~KX_NetDatabase() {
  Close();
  commandMap.clear();
}

void* KX_NetDatabase::Destroy(unsigned flags) {
  if (flags & 1) {
    delete this;
  } else {
    this->~KX_NetDatabase();
  }
  return this;
}

int KX_NetDatabase::Lock() { return KX_Mutex::Lock(-1); }
int KX_NetDatabase::Unlock() { return KX_Mutex::Unlock(); }

// Builds the address that goes with a library request from the current type and handle. The remote
// name is a borrowed pointer, null for an object without a cache, so the target must not outlive
// the connection's name.
KXLRP_DB_TARGET KX_NetDatabase::Target(bool withName) const {
  KXLRP_DB_TARGET t{};
  t.dbType = dbType;
  t.remoteName = withName ? const_cast<KX_NetDatabase*>(this)->GetRemoteName() : nullptr;
  t.handle = handle;
  return t;
}

// The target is a local copy, so changes the library makes to it are dropped; opening goes through
// SendOpen instead, which reads them back. Answers 0 while the library isn't bound, which callers
// can't tell from a refusal.
int32_t KX_NetDatabase::Request(int32_t request, void* payload, bool withName) {
  KXLRP_DB_TARGET t = Target(withName);
  return kx::LrpDatabaseCommand(request, &t, payload);
}

// ---- opening -------------------------------------------------------------------

int KX_NetDatabase::PrepareDBPath(int explicitType) {
  // A nonzero argument means the caller has its own kind or source: the type becomes 0 and
  // openText is just emptied. With 0 the library's database type is used, and type 4 also reads
  // the database path from the settings file into openText. The result is the target type for the
  // open request, though InitDBFiles and InitDBPaths ignore it and send their own.
  const int type = explicitType ? 0 : kx::LrpDatabaseType();
  openText.clear();
  if (type == kx::kStorageManagerDatabaseType) {
    KX_PrivateProfileMan settings;
    char path[260] = {0};
    settings.GetString("Storage", "DBPath", "", path, sizeof path, "KxDepotkeep.ini");
    openText = path;
  }
  return type;
}

// Sends the open request and takes over what the library wrote into the target. The texts and
// arrays that open points to must stay alive until this returns. Camera and audio are filled in
// from the object, so they must be set before the call.
int KX_NetDatabase::SendOpen(KXLRP_OPEN* open, int32_t targetType) {
  KXLRP_DB_TARGET t{};
  t.dbType = targetType;
  open->audio = audio;
  open->camera = camera;
  const int32_t result = kx::LrpDatabaseCommand(KXLRP_DB_OPEN, &t, open);
  // The date list in the reply isn't used for these opens, but it belongs to the library and has
  // to go back whether the open succeeded or not.
  void* dates = open->replyDates;
  kx::LrpFreeArray(KXLRP_ARRAY_OPEN_DATES, &dates);
  // A handle counts only together with a nonzero answer, so a failed open leaves the object closed
  // even if the library wrote something there. The types 100 and 101 mark a file list or a path
  // list in the request and are stored as 0.
  if (!result) t.handle = 0;
  dbType = (t.dbType == 100 || t.dbType == 101) ? 0 : t.dbType;
  handle = t.handle;
  return handle != 0;
}

// Close must come before the fields are set, because it zeroes camera, audio and kind. The newest
// date is loaded only after a successful open, and a failure to load it doesn't change the answer
// 1.
int KX_NetDatabase::InitDB(int cam, int aud, int k, int loadNewest) {
  Close();
  camera = cam;
  audio = aud;
  kind = k;
  const int type = PrepareDBPath(k);
  KXLRP_OPEN open{};
  open.kind = k;
  open.openText = openText.c_str();
  if (!SendOpen(&open, type)) return 0;
  if (loadNewest) LoadNewestDate();
  return 1;
}

int KX_NetDatabase::InitDBInstant(int cam, int aud, int k, int ms1, int ms2) {
  Close();
  instantMs1 = ms1;
  instantMs2 = ms2;
  // Either a positive ms2, or ms2 at 0 with a nonzero ms1. So (5000, 0) and (0, 5000) pass, while
  // (0, 0) and (5000, -1) are refused and leave the object closed.
  if (!(ms2 > 0 || (ms2 == 0 && ms1 != 0))) {
    Trace("$$$ [ 235-KxDBMan ] KX_NetDatabase::InitDB - Instant MSec is Zero !");
    return 0;
  }
  camera = cam;
  audio = aud;
  kind = k;
  const int type = PrepareDBPath(k);
  KXLRP_OPEN open{};
  open.kind = k;
  open.openText = openText.c_str();
  open.instantMs1 = ms1;
  open.instantMs2 = ms2;
  return SendOpen(&open, type);
}

// A null bound keeps the empty value Close has just given it, and the range as a whole is then
// tested before the library is asked. The range is kept in the object so that Reopen can send it
// again.
int KX_NetDatabase::InitDBRange(int cam, int aud, int k, const KXNDB_TIME* start, const KXNDB_TIME* end) {
  Close();
  if (start) instantRange.start = ToTime(*start);
  if (end) instantRange.end = ToTime(*end);
  if (instantRange.IsEmpty()) {
    Trace("$$$ [ 235-KxDBMan ] KX_NetDatabase::InitDB - Instant Time Range is Empty !");
    return 0;
  }
  camera = cam;
  audio = aud;
  kind = k;
  const int type = PrepareDBPath(k);
  KXLRP_OPEN open{};
  open.kind = k;
  open.openText = openText.c_str();
  CopyTime(&open.start, instantRange.start);
  CopyTime(&open.end, instantRange.end);
  return SendOpen(&open, type);
}

namespace {
// The pointers lead into the strings of the given vector. That vector must stay unchanged and
// alive for as long as the list is in use, which here is until the open request returns.
std::vector<const char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<const char*> p;
  for (const std::string& t : texts) p.push_back(t.c_str());
  return p;
}
// Null entries are skipped and a null array adds nothing, so the stored list can be shorter than
// count. Callers that need at least one text check the list afterwards.
void Append(std::vector<std::string>* to, int count, const char* const* texts) {
  for (int i = 0; texts && i < count; ++i)
    if (texts[i]) to->push_back(texts[i]);
}
}  // namespace

int KX_NetDatabase::InitDBFiles(int cam, int aud, int count, const char* const* files) {
  Close();
  if (!files || count <= 0) {
    Trace("$$$ [ 235-KxDBMan ] KX_NetDatabase::InitDB - File Array is Empty !");
    return 0;
  }
  Append(&fileArray, count, files);
  if (fileArray.empty()) return 0;
  camera = cam;
  audio = aud;
  // Called for its side effect: a nonzero argument empties openText, so a path left from an
  // earlier open isn't sent along with the file list.
  PrepareDBPath(1);
  const std::vector<const char*> list = Pointers(fileArray);
  KXLRP_OPEN open{};
  open.fileCount = int32_t(list.size());
  open.files = list.data();
  open.openText = openText.c_str();
  return SendOpen(&open, 100);
}

int KX_NetDatabase::InitDBPaths(int cam, int aud, int count, const char* const* paths, const KXNDB_TIME* start,
                                const KXNDB_TIME* end) {
  Close();
  if (!paths || count <= 0) {
    Trace("$$$ [ 235-KxDBMan ] KX_NetDatabase::InitDB - Path Array is Empty !");
    return 0;
  }
  Append(&pathArray, count, paths);
  if (pathArray.empty()) return 0;
  camera = cam;
  audio = aud;
  PrepareDBPath(1);
  const std::vector<const char*> list = Pointers(pathArray);
  KXLRP_OPEN open{};
  open.pathCount = int32_t(list.size());
  open.paths = list.data();
  open.openText = openText.c_str();
  // The time limits go out only as a pair; with one of them missing both stay zero in the request.
  if (start && end) {
    CopyTime(&open.start, start);
    CopyTime(&open.end, end);
  }
  return SendOpen(&open, 101);
}

int KX_NetDatabase::InitDBPathsNewest(int cam, int aud, int count, const char* const* paths, int loadNewest) {
  return InitDBPathsInstant(cam, aud, count, paths, loadNewest, 0, 0);
}

// Unlike InitDBPaths, an empty path list is no error here and goes out as a null pointer with
// count 0. InitDBPathsNewest uses this with both times at 0.
int KX_NetDatabase::InitDBPathsInstant(int cam, int aud, int count, const char* const* paths, int loadNewest, int ms1,
                                       int ms2) {
  Close();
  Append(&pathArray, count, paths);
  camera = cam;
  audio = aud;
  instantMs1 = ms1;
  instantMs2 = ms2;
  const std::vector<const char*> list = Pointers(pathArray);
  KXLRP_OPEN open{};
  open.pathCount = int32_t(list.size());
  open.paths = list.empty() ? nullptr : list.data();
  open.instantMs1 = ms1;
  open.instantMs2 = ms2;
  if (!SendOpen(&open, 1)) return 0;
  // SendOpen has just stored whatever type the library wrote back. Path opens of this form are
  // fixed at type 1, and the later requests, including the one for the newest date, carry it.
  dbType = 1;
  if (loadNewest) LoadNewestDate();
  return 1;
}

int KX_NetDatabase::InitDBPathsRange(int cam, int aud, int count, const char* const* paths, int loadNewest,
                                     const KXNDB_TIME* start, const KXNDB_TIME* end) {
  Close();
  Append(&pathArray, count, paths);
  camera = cam;
  audio = aud;
  if (start) instantRange.start = ToTime(*start);
  if (end) instantRange.end = ToTime(*end);
  const std::vector<const char*> list = Pointers(pathArray);
  KXLRP_OPEN open{};
  open.pathCount = int32_t(list.size());
  open.paths = list.empty() ? nullptr : list.data();
  CopyTime(&open.start, instantRange.start);
  CopyTime(&open.end, instantRange.end);
  if (!SendOpen(&open, 1)) return 0;
  dbType = 1;
  if (loadNewest) LoadNewestDate();
  return 1;
}

// Audio is read at byte 16 and camera at byte 20, so the record must be at least 24 bytes long.
// Paths and files may both be given and both may be empty. The request goes out as type 99.
int KX_NetDatabase::InitDBRecord(const void* record, int pathCount, const char* const* paths, int fileCount,
                                 const char* const* files) {
  Close();
  if (!record) return 0;
  Append(&pathArray, pathCount, paths);
  Append(&fileArray, fileCount, files);
  const auto* r = static_cast<const KXNDB_COMMAND_HEADER_DATA*>(record);
  audio = At<int32_t>(r, 16);
  camera = At<int32_t>(r, 20);
  const std::vector<const char*> p = Pointers(pathArray), f = Pointers(fileArray);
  KXLRP_OPEN open{};
  open.pathCount = int32_t(p.size());
  open.paths = p.empty() ? nullptr : p.data();
  open.fileCount = int32_t(f.size());
  open.files = f.empty() ? nullptr : f.data();
  return SendOpen(&open, 99);
}

// Sets the object up without opening anything: the handle is 0, so calls that need one answer
// nothing until an open succeeds. Unless noCache is set, an empty cache marked as owned is
// attached; if it can't be allocated the object stays without one and behaves as local.
int KX_NetDatabase::Prepare(int cam, int aud, int k, int noCache) {
  camera = cam;
  audio = aud;
  kind = k;
  localFile = dbType = typeFlag = instantMs1 = instantMs2 = handle = 0;
  remoteCache.reset();
  if (!noCache) {
    remoteCache.reset(new (std::nothrow) KX_RemoteCache);
    if (remoteCache) remoteCache->owned = 1;
  }
  instantRange = KX_TimeRange();
  serverName.clear();
  pathArray.clear();
  fileArray.clear();
  return 1;
}

// The open session is closed before the path is checked, so a null path still closes it. Attach
// answers of 0 and 1 are both accepted, and the new session replaces the old one only after that.
int KX_NetDatabase::OpenLocalFile(const char* path, int) {
  if (handle) Close();
  if (!path) return 0;
  // The handle field is 32 bits wide: the session is kept aside and the
  // field only marks it open.
  auto db = std::make_unique<KX_DataBase>();
  const int attached = db->Attach(path, 0, 0, 0, nullptr);
  if (attached != 0 && attached != 1) return 0;
  localFile = 1;
  localDb_ = std::move(db);
  handle = 1;
  return 1;
}

// Works only for a database opened with OpenLocalFile, as the record is written by the session
// object and not by the library. The caller's item is converted first and is not changed.
int KX_NetDatabase::AppendLocalEvent(const KXNDB_EVENT_ITEM* item) {
  Held lock(this);
  if (!lock.taken || !localFile || !localDb_ || !item) return 0;
  EventItem2 event;
  if (!ItemToEventItem(item, &event)) return 0;
  return localDb_->AppendRecord(localDb_->path.c_str(), &event, 1);
}

// Roughly the reverse of GetItem. The item's flag bits are renumbered on the way: bit 1 becomes
// eventKind 1, bit 2 becomes flag 4, and bit 4 tells where the path is. Flag 1 is then set from
// the times themselves, not taken from the item.
int KX_NetDatabase::ItemToEventItem(const KXNDB_EVENT_ITEM* item, EventItem2* out) {
  if (!item || !out) return 0;
  out->Reset();
  out->status = item->status;
  out->eventKind = (item->flags & 1) ? 1 : 0;
  if (item->flags & 2) out->flags |= 4;
  out->codec = item->codec;
  out->fileType = item->fileType;
  out->fileSize = item->fileSize;
  out->durationMs = item->durationMs;
  out->frameCount = item->frameCount;
  out->startTime.assign(item->startTime, strnlen(item->startTime, sizeof item->startTime));
  out->endTime.assign(item->endTime, strnlen(item->endTime, sizeof item->endTime));
  out->fileName.assign(item->fileName, strnlen(item->fileName, sizeof item->fileName));
  // A path too long for the fixed field lives in pathBuffer. The flag, the pointer and the size
  // must all be present before the buffer is read; otherwise the fixed field is used.
  if ((item->flags & 4) && item->pathBuffer && item->pathBufferSize > 0)
    out->fullFileName.assign(item->pathBuffer, strnlen(item->pathBuffer, size_t(item->pathBufferSize)));
  else
    out->fullFileName.assign(item->fullFileName, strnlen(item->fullFileName, sizeof item->fullFileName));
  if (out->HasTimes()) out->flags |= 1;
  // The folder is what precedes the file's own name in the path.
  const size_t cut = out->fullFileName.find_last_of("\\/");
  if (cut != std::string::npos) out->folder = out->fullFileName.substr(0, cut + 1);
  return 1;
}

// ---- closing -------------------------------------------------------------------

void KX_NetDatabase::CloseDatabase() {
  Held lock(this);
  // The close request carries dbType and handle, so both are cleared only after it has gone out. A
  // local file is detached through its own session and no request is sent, since its handle is
  // just a marker. With no handle this only clears the fields, so calling it twice does no harm.
  if (handle) {
    if (localFile) {
      if (localDb_) localDb_->Detach(0);
      localDb_.reset();
    } else {
      Request(KXLRP_DB_CLOSE, nullptr);
    }
  }
  localFile = dbType = handle = 0;
}

// Brings the object back to its unopened state, which each InitDB method relies on before it
// stores its own fields. The cache is dropped after the close request, and with it every clip
// pointer the Src methods returned from it. Type and handle are left to CloseDatabase, which still
// needs them.
void KX_NetDatabase::Close() {
  audio = kind = camera = typeFlag = instantMs1 = instantMs2 = 0;
  instantRange = KX_TimeRange();
  serverName.clear();
  pathArray.clear();
  fileArray.clear();
  Held lock(this);
  CloseDatabase();
  remoteCache.reset();
  handle = 0;
}

// The name is compared as a pointer, not as text: it must be the very pointer the cache holds, and
// an equal string elsewhere doesn't match. No close request is sent; the handle is simply
// forgotten. With force, or when the cache doesn't own its connection, the name and the loaded
// arrays go too.
int KX_NetDatabase::DetachRemote(int force, const char* name) {
  Held lock(this);
  if (!lock.taken || !remoteCache || remoteCache->remoteName != name) return 0;
  handle = 0;
  if (force || !remoteCache->owned) {
    remoteCache->remoteName = nullptr;
    remoteCache->ReleaseArrays();
  }
  return 1;
}

// Closes and opens again with the stored source: paths, files, times and range are sent as they
// were kept. The handle is cleared in between, so a failed second open leaves the object closed. A
// database opened with OpenLocalFile is refused.
int KX_NetDatabase::Reopen() {
  Held lock(this);
  if (!lock.taken || !handle || localFile) return 0;
  Request(KXLRP_DB_CLOSE, nullptr);
  handle = 0;
  const std::vector<const char*> p = Pointers(pathArray), f = Pointers(fileArray);
  KXLRP_OPEN open{};
  open.kind = kind;
  open.openText = openText.c_str();
  open.instantMs1 = instantMs1;
  open.instantMs2 = instantMs2;
  CopyTime(&open.start, instantRange.start);
  CopyTime(&open.end, instantRange.end);
  open.pathCount = int32_t(p.size());
  open.paths = p.empty() ? nullptr : p.data();
  open.fileCount = int32_t(f.size());
  open.files = f.empty() ? nullptr : f.data();
  // SendOpen overwrites dbType, so the former type is held here and put back when the library
  // answers with type 0.
  const int32_t type = dbType;
  const int opened = SendOpen(&open, type);
  if (opened && dbType == 0) dbType = type;
  return opened;
}

// ---- dates -----------------------------------------------------------------------

bool KX_NetDatabase::Loaded(const std::string& date) const {
  // Compares as text, which works because both sides have eight digits: 20240105 lies between
  // 20240101 and 20240131. Empty bounds mean that nothing is loaded. A date inside the bounds
  // counts as loaded even if it has no clips.
  return remoteCache && !remoteCache->firstDate.empty() && !remoteCache->lastDate.empty() &&
         date >= remoteCache->firstDate && date <= remoteCache->lastDate;
}

int KX_NetDatabase::GetDateCount() {
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  if (remoteCache) return int(remoteCache->dates.size());
  const int32_t n = Request(KXLRP_DB_DATE_COUNT, nullptr);
  return n > 0 ? n : 0;
}

// Makes the cache hold exactly one date. The old clips are dropped before anything else, so every
// pointer into the event lists becomes invalid and a failure leaves the cache empty. The caller
// must hold the lock.
int KX_NetDatabase::LoadOneDate(int date) {
  if (!remoteCache) return 0;
  KX_RemoteCache& c = *remoteCache;
  c.firstDate.clear();
  c.lastDate.clear();
  c.events[0].clear();
  c.events[1].clear();
  // Only a date in the cached date list is asked for; any other answers 0 without a request.
  if (std::find(c.dates.begin(), c.dates.end(), date) == c.dates.end()) return 0;
  KXLRP_LOAD_DATES load{};
  load.from = date;
  load.withArrays = 1;
  int result = Request(KXLRP_DB_LOAD_DATES, &load, true) ? 1 : 0;
  // Both lists must decode, or neither is kept. The decoding copies the records, so it has to be
  // done before the arrays are freed below, and they are freed on failure as well.
  if (result && (!kx::DecodeReplyItems(load.items0, load.count0, &c.events[0], "LoadOneDate") ||
                 !kx::DecodeReplyItems(load.items1, load.count1, &c.events[1], "LoadOneDate"))) {
    c.events[0].clear();
    c.events[1].clear();
    result = 0;
  }
  void* a0 = load.items0;
  void* a1 = load.items1;
  kx::LrpFreeArray(KXLRP_ARRAY_ITEMS, &a0);
  kx::LrpFreeArray(KXLRP_ARRAY_ITEMS, &a1);
  if (!result) return 0;
  // The bounds are set last, after both lists are in place, since Loaded takes them as proof that
  // the clips are there.
  c.firstDate = c.lastDate = DateText(date);
  return 1;
}

// Loads the listed dates one after another. LoadOneDate empties the cache each time, so the clips
// of each date are moved out to merged before the next call and put back at the end. The merged
// lists are sorted again because the scans expect ascending order.
int KX_NetDatabase::LoadDateRange(int from, int to) {
  if (!remoteCache) return 0;
  KX_RemoteCache& c = *remoteCache;
  std::vector<std::unique_ptr<EventItem2>> merged[2];
  for (int32_t date : std::vector<int32_t>(c.dates)) {
    if (date < from || date > to) continue;
    if (!LoadOneDate(date)) continue;
    for (int dst = 0; dst < 2; ++dst)
      for (auto& item : c.events[dst]) merged[dst].push_back(std::move(item));
  }
  for (int dst = 0; dst < 2; ++dst) {
    std::stable_sort(merged[dst].begin(), merged[dst].end(),
                     [](const std::unique_ptr<EventItem2>& a, const std::unique_ptr<EventItem2>& b) { return *a < *b; });
    c.events[dst] = std::move(merged[dst]);
  }
  // LoadOneDate left the bounds at the last date it handled, so they are set to the whole range
  // here. For a range 20240101 to 20240131 a day that isn't in the date list then counts as
  // loaded, and asking for it again sends no request.
  c.firstDate = DateText(from);
  c.lastDate = DateText(to);
  return 1;
}

int KX_NetDatabase::LoadDates(int from, int to, int force) {
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  // Without a cache the library does the loading on its own side and the answer is passed on
  // unchanged.
  if (!remoteCache) {
    KXLRP_LOAD_DATES load{};
    load.force = force;
    load.from = from;
    load.to = to;
    return Request(KXLRP_DB_LOAD_DATES, &load);
  }
  // A range that lies inside the loaded one is answered at once unless force is set: with 20240101
  // to 20240131 loaded, 20240110 to 20240112 needs no request. A range that sticks out on either
  // side is loaded anew and replaces the former one.
  const KX_RemoteCache& c = *remoteCache;
  if (!force && !c.firstDate.empty() && !c.lastDate.empty() && DateText(from) >= c.firstDate &&
      DateText(to) <= c.lastDate)
    return 1;
  if (from == 0 || to == 0) return 1;
  return from == to ? LoadOneDate(from) : LoadDateRange(from, to);
}

// The one-date form of LoadDates. Date 0 answers 1 and leaves the cache as it is. When another
// date has to be loaded it takes the place of the present contents, so clip pointers from before
// the call must not be used again.
int KX_NetDatabase::LoadDate(int date, int force) {
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  if (!remoteCache) {
    KXLRP_LOAD_DATES load{};
    load.force = force;
    load.from = date;
    return Request(KXLRP_DB_LOAD_DATES, &load);
  }
  if (date == 0 || (!force && Loaded(DateText(date)))) return 1;
  return LoadOneDate(date);
}

// The answer depends on the source: with a cache it is the newest date itself, such as 20240105,
// or 0; without one it is whatever the library returns. The last entry is the newest because the
// date list is kept in ascending order.
int KX_NetDatabase::LoadNewestDate() {
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  if (!remoteCache) {
    KXLRP_LOAD_DATES load{};
    return Request(KXLRP_DB_LOAD_DATES, &load);
  }
  if (remoteCache->dates.empty()) return 0;
  const int32_t newest = remoteCache->dates.back();
  if (Loaded(DateText(newest))) return newest;
  return LoadOneDate(newest) ? newest : 0;
}

// Both outputs are written on every path, as 0 when nothing is loaded or the object isn't open.
// Empty cache bounds turn into 0 through atoi. Either pointer may be null.
int KX_NetDatabase::GetLoadedRange(int* first, int* last) {
  int f = 0, l = 0;
  {
    Held lock(this);
    if (lock.taken && handle) {
      if (remoteCache) {
        f = std::atoi(remoteCache->firstDate.c_str());
        l = std::atoi(remoteCache->lastDate.c_str());
      } else {
        KXLRP_LOADED_RANGE range{};
        if (Request(KXLRP_DB_LOADED_RANGE, &range)) {
          f = std::atoi(std::string(range.first, strnlen(range.first, sizeof range.first)).c_str());
          l = std::atoi(std::string(range.last, strnlen(range.last, sizeof range.last)).c_str());
        }
      }
    }
  }
  if (first) *first = f;
  if (last) *last = l;
  return f != 0 || l != 0;
}

int KX_NetDatabase::GetFirstLoadedDate() {
  int first = 0;
  GetLoadedRange(&first, nullptr);
  return first;
}

// The copy is made with malloc and belongs to the caller, who releases it with FreeBuffer. On 0
// the output is not touched, so callers set it to null beforehand.
int KX_NetDatabase::CopyDates(const int32_t* dates, int32_t count, int** out) {
  if (count <= 0 || !dates) return 0;
  int* array = static_cast<int*>(std::malloc(size_t(count) * sizeof(int)));
  if (!array) return 0;
  std::memcpy(array, dates, size_t(count) * sizeof(int));
  *out = array;
  return count;
}

int KX_NetDatabase::GetMonthDates(int month, int** out) {
  if (!out) return 0;
  *out = nullptr;
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  char text[16] = {0};
  // The month becomes a six-digit prefix for the dates: 202401 matches 20240115 but not 20240201.
  // Month 0 selects all dates, which is how GetDateList uses it.
  if (month) std::snprintf(text, sizeof text, "%.6d", month);
  if (remoteCache) {
    std::vector<int32_t> dates;
    for (int32_t d : remoteCache->dates)
      if (!month || DateText(d).compare(0, std::strlen(text), text) == 0) dates.push_back(d);
    return CopyDates(dates.data(), int32_t(dates.size()), out);
  }
  KXLRP_DATE_LIST list{};
  list.month = month ? text : nullptr;
  const int32_t result = Request(KXLRP_DB_DATE_LIST, &list);
  int count = 0;
  // A positive count without an array is traced and answered as 0. The list is handed back to the
  // library afterwards in each case, after CopyDates has made the caller's own copy.
  if (result && list.count > 0 && !list.dates) {
    Trace("$$$ [ 235-KX_NetDatabase ] GetDateList - Bad Reply ! ( Count : %d )\n", list.count);
  } else if (result) {
    count = CopyDates(list.dates, list.count, out);
  }
  void* dates = list.dates;
  kx::LrpFreeArray(KXLRP_ARRAY_DATES, &dates);
  return count;
}

int KX_NetDatabase::GetDateList(int** out) { return GetMonthDates(0, out); }

// Answers the position of the date in the cached list, or -1, and the positions of its neighbours.
// With dates 20240101, 20240103 and 20240107, asking for 20240103 gives 1 with neighbours 0 and 2;
// asking for 20240105 gives -1 with neighbours 1 and 2. A missing neighbour is -1. The binary
// search depends on the list being sorted.
int KX_NetDatabase::FindDate(int date, int* before, int* after) {
  Held lock(this);
  if (before) *before = -1;
  if (after) *after = -1;
  if (!lock.taken || !remoteCache) return -1;
  const std::vector<int32_t>& d = remoteCache->dates;
  const auto at = std::lower_bound(d.begin(), d.end(), date);
  const int index = int(at - d.begin());
  if (at != d.end() && *at == date) {
    if (before) *before = index - 1;
    if (after) *after = index + 1 < int(d.size()) ? index + 1 : -1;
    return index;
  }
  if (before) *before = index - 1;
  if (after) *after = at != d.end() ? index : -1;
  return -1;
}

// ---- clips by index and by date --------------------------------------------------

EventItem2* KX_NetDatabase::HoldReply(const KXLRP_EVENT_ITEM* reply) {
  // There is one reply slot per object. The pointer returned stays the same while its contents
  // change with the next reply, so a caller that needs two clips at once must copy the first, as
  // LinearSearchSpan does.
  if (!reply) {
    Trace("$$$ [ 235-KX_NetDatabase ] GetEventItem_Src - Bad Reply !\n");
    return nullptr;
  }
  kx::DecodeReplyItem(*reply, &reply_);
  return &reply_;
}

// List 0 and list 1 are the two event lists of the cache; the second holds the clips with
// eventKind 1. A local object passes dst on without checking it and turns a negative answer into
// 0.
int KX_NetDatabase::GetCountFromArray(int dst) {
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  if (remoteCache) {
    if (dst != 0 && dst != 1) {
      Trace("$$$ [ 235-KX_NetDatabase ] GetCountFromArray - Empty ! ( DST : %d )\n", dst);
      return 0;
    }
    return int(remoteCache->events[dst].size());
  }
  KXLRP_COUNT count{dst};
  const int32_t n = Request(KXLRP_DB_COUNT, &count);
  return n > 0 ? n : 0;
}

// The clip stays the object's property. From a cache it lives until the next load, deletion or
// close; from the library it is the reply slot and lasts until the next reply. The lock is
// released on return, so it doesn't guard the pointer.
EventItem2* KX_NetDatabase::GetEventItem_Src(int dst, int index) {
  Held lock(this);
  if (!lock.taken || !handle) return nullptr;
  if (remoteCache) {
    if (dst != 0 && dst != 1) {
      Trace("$$$ [ 235-KX_NetDatabase ] GetEventItem_Src - Empty ! ( DST : %d, Index : %d )\n", dst, index);
      return nullptr;
    }
    auto& events = remoteCache->events[dst];
    if (index < 0 || size_t(index) >= events.size()) {
      Trace("$$$ [ 235-KX_NetDatabase ] GetEventItem_Src - End ! ( DST : %d, Index : %d )\n", dst, index);
      return nullptr;
    }
    return events[size_t(index)].get();
  }
  KXLRP_ITEM_REQUEST request{0, dst, index, 0, nullptr};
  if (!Request(KXLRP_DB_ITEM, &request)) return nullptr;
  return HoldReply(request.item);
}

KXNDB_EVENT_ITEM* KX_NetDatabase::NewItem(EventItem2* source) {
  if (!source) return nullptr;
  // The zeroed memory matters: GetItem looks at the item's flags before it clears them, and stray
  // bits there would make it free a pointer that was never set. The caller releases the result
  // with FreeItem.
  auto* item = static_cast<KXNDB_EVENT_ITEM*>(std::calloc(1, sizeof(KXNDB_EVENT_ITEM)));
  if (item) GetItem(source, item);
  return item;
}

KXNDB_EVENT_ITEM* KX_NetDatabase::GetEventItem(int dst, int index) {
  EventItem2* source = GetEventItem_Src(dst, index);
  if (!source) return nullptr;
  KXNDB_EVENT_ITEM* item = NewItem(source);
  if (!item) Trace("$$$ [ 235-KX_NetDatabase ] GetEventItem - Alloc ! ( DST : %d, Index : %d )\n", dst, index);
  return item;
}

// Fills an item the caller provides, which must be zeroed or filled by an earlier call because its
// flags are read. With a null item the call only tells whether the clip exists.
int KX_NetDatabase::CopyEventItem(int dst, int index, KXNDB_EVENT_ITEM* item) {
  if (!remoteCache && item) {
    // The library's item goes straight into the caller's: its path is
    // composed already and every field fits.
    Held lock(this);
    if (!lock.taken || !handle) return 0;
    KXLRP_ITEM_REQUEST request{0, dst, index, 0, nullptr};
    if (!Request(KXLRP_DB_ITEM, &request) || !request.item) return 0;
    const KXLRP_EVENT_ITEM& r = *request.item;
    const size_t path = strnlen(r.fullFileName, sizeof r.fullFileName);
    // The direct copy is used only if each text fits with its terminator. The zero at the last
    // position of the item's name field ends the name within the bytes copied below, and an empty
    // path is excluded because it would still have to be composed. Anything else goes through
    // GetItem, which cuts or allocates as needed.
    if (r.fileName[sizeof item->fileName - 1] == '\0' && path > 0 && path < sizeof item->fullFileName &&
        strnlen(r.startTime, sizeof r.startTime) < sizeof item->startTime &&
        strnlen(r.endTime, sizeof r.endTime) < sizeof item->endTime) {
      if (item->flags & 4) std::free(item->pathBuffer);
      std::memset(item, 0, sizeof *item);
      item->status = r.status;
      item->flags = (r.eventKind == 1 ? 1u : 0u) | ((r.flags & 4) ? 2u : 0u);
      item->dbType = dbType;
      // For type 152 the codec is taken from zoneValue1. GetItem applies the same choice, and the
      // two must stay alike so that both ways give the same item.
      item->codec = dbType == 152 ? r.zoneValue1 : r.codec;
      item->fileType = r.fileType;
      item->fileSize = r.fileSize;
      item->durationMs = r.durationMs;
      item->frameCount = r.frameCount;
      item->owner = this;
      // One byte less than the field is copied, so the zero set by memset remains as the
      // terminator.
      std::memcpy(item->startTime, r.startTime, sizeof item->startTime - 1);
      std::memcpy(item->endTime, r.endTime, sizeof item->endTime - 1);
      std::memcpy(item->fileName, r.fileName, sizeof item->fileName);
      std::memcpy(item->fullFileName, r.fullFileName, path);
      return 1;
    }
    GetItem(HoldReply(request.item), item);
    return 1;
  }
  EventItem2* source = GetEventItem_Src(dst, index);
  if (!source) return 0;
  if (item) GetItem(source, item);
  return 1;
}

EventItem2* KX_NetDatabase::ScanLocal(int dst, int* start, int date, bool upward) {
  // The first field gives the direction, 1 for upward and 0 for downward. The library writes the
  // position for the next call into the request, and it is passed on to the caller with the clip.
  KXLRP_ITEM_REQUEST request{upward ? 1 : 0, dst, *start, date, nullptr};
  // Every scan names its date: by-index requests go without one.
  if (date == 0 || !Request(KXLRP_DB_ITEM, &request) || !request.item) {
    *start = -1;
    return nullptr;
  }
  *start = request.start;
  return HoldReply(request.item);
}

// Finds the next clip of one date in the cache, loading that date if it is outside the loaded
// range. On input start is where to begin, and -1 or another value out of range begins at the end
// the scan starts from. On output it is the next position, or -1 when the scan is over, so a
// caller must stop at -1 or it will begin again.
EventItem2* KX_NetDatabase::ScanRemote(int dst, int* start, int date, bool upward) {
  const char* name = upward ? "GetDataFromArrayS2B_Src" : "GetDataFromArrayB2S_Src";
  const std::string text = DateText(date);
  KX_RemoteCache& c = *remoteCache;
  if (text < c.firstDate || text > c.lastDate || c.firstDate.empty()) {
    // Loading replaces both lists, so a position from the former contents has no meaning any more.
    // The scan restarts at the first clip going upward and at the last one going downward.
    if (!LoadOneDate(date)) {
      Trace("$$$ [ 235-KX_NetDatabase ] %s - Date ! ( Date : %d, DST : %d, Start : %d )\n", name, date, dst, *start);
      *start = -1;
      return nullptr;
    }
    *start = upward ? 0 : int(c.events[dst == 1 ? 1 : 0].size()) - 1;
  }
  if (dst != 0 && dst != 1) {
    Trace("$$$ [ 235-KX_NetDatabase ] %s - Empty ! ( Date : %d, DST : %d, Start : %d )\n", name, date, dst, *start);
    *start = -1;
    return nullptr;
  }
  auto& events = c.events[dst];
  const int n = int(events.size());
  if (upward) {
    // The list is in date order, so the first later date ends the search. With clips of the 3rd,
    // 4th, 4th and 5th and the 4th asked for, start 0 returns position 1 and sets start to 2; the
    // next call returns position 2, and the one after that meets the 5th and ends with -1.
    for (int i = std::max(*start, 0); i < n; ++i) {
      const int d = DateOf(events[size_t(i)]->fileName);
      if (d > date) break;
      if (d == date) {
        *start = i + 1;
        return events[size_t(i)].get();
      }
    }
  } else {
    // The mirror of the upward scan: begins at the last clip when start is out of range and stops
    // at the first earlier date. A hit at position 0 returns the clip and leaves start at -1, so
    // the clip must be used before start is tested.
    for (int i = (*start < 0 || *start >= n) ? n - 1 : *start; i >= 0; --i) {
      const int d = DateOf(events[size_t(i)]->fileName);
      if (d < date) break;
      if (d == date) {
        *start = i - 1;
        return events[size_t(i)].get();
      }
    }
  }
  *start = -1;
  return nullptr;
}

EventItem2* KX_NetDatabase::GetDataFromArrayS2B_Src(int dst, int* start, int date) {
  if (!start) return nullptr;
  Held lock(this);
  if (!lock.taken || !handle) {
    *start = -1;
    return nullptr;
  }
  return remoteCache ? ScanRemote(dst, start, date, true) : ScanLocal(dst, start, date, true);
}

EventItem2* KX_NetDatabase::GetDataFromArrayB2S_Src(int dst, int* start, int date) {
  if (!start) return nullptr;
  Held lock(this);
  if (!lock.taken || !handle) {
    *start = -1;
    return nullptr;
  }
  return remoteCache ? ScanRemote(dst, start, date, false) : ScanLocal(dst, start, date, false);
}

KXNDB_EVENT_ITEM* KX_NetDatabase::GetDataFromArrayS2B(int dst, int* start, int date) {
  // The scan changes start, so the value it began with is kept for the trace.
  const int from = start ? *start : 0;
  EventItem2* source = GetDataFromArrayS2B_Src(dst, start, date);
  if (!source) return nullptr;
  KXNDB_EVENT_ITEM* item = NewItem(source);
  if (!item)
    Trace("$$$ [ 235-KX_NetDatabase ] GetDataFromArrayS2B - Alloc ! ( Date : %d, DST : %d, Start : %d )\n", date, dst,
          from);
  return item;
}

KXNDB_EVENT_ITEM* KX_NetDatabase::GetDataFromArrayB2S(int dst, int* start, int date) {
  const int from = start ? *start : 0;
  EventItem2* source = GetDataFromArrayB2S_Src(dst, start, date);
  if (!source) return nullptr;
  KXNDB_EVENT_ITEM* item = NewItem(source);
  if (!item)
    Trace("$$$ [ 235-KX_NetDatabase ] GetDataFromArrayB2S - Alloc ! ( Date : %d, DST : %d, Start : %d )\n", date, dst,
          from);
  return item;
}

int KX_NetDatabase::CopyDataFromArrayS2B(int dst, int* start, int date, KXNDB_EVENT_ITEM* item) {
  EventItem2* source = GetDataFromArrayS2B_Src(dst, start, date);
  if (!source) return 0;
  if (item) GetItem(source, item);
  return 1;
}

int KX_NetDatabase::CopyDataFromArrayB2S(int dst, int* start, int date, KXNDB_EVENT_ITEM* item) {
  EventItem2* source = GetDataFromArrayB2S_Src(dst, start, date);
  if (!source) return 0;
  if (item) GetItem(source, item);
  return 1;
}

// ---- the item handed out -----------------------------------------------------------

namespace {
void CutCopy(char* field, size_t size, const std::string& text, const char* trace) {
  size_t n = text.size();
  // One byte is kept for the terminator: a text of 25 characters in a 20-byte field is cut to 19.
  // The trace text is passed on as the format, so it must hold no format signs.
  if (n > size - 1) {
    n = size - 1;
    Trace(trace);
  }
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}
}  // namespace

// Turns an internal clip into the form callers get. The target must be zeroed or filled by an
// earlier call, since an attached path buffer is freed before the item is cleared. It may change
// the source as well: a missing full path is composed and stays with the clip.
void KX_NetDatabase::GetItem(EventItem2* source, KXNDB_EVENT_ITEM* item) {
  if (!source || !item) {
    Trace("$$$ [ 235-KX_NetDatabase ] GetItem - Error !\n");
    return;
  }
  if (source->fullFileName.empty()) source->ComposeFullFileName();
  if (item->flags & 4) std::free(item->pathBuffer);
  std::memset(item, 0, sizeof *item);
  item->status = source->status;
  // Rewrites the flags in the numbering of the caller's item: bit 1 for eventKind 1 and bit 2 for
  // the source's flag 4. Bit 4 is added further down, once a path buffer is really attached.
  item->flags = (source->eventKind == 1 ? 1u : 0u) | ((source->flags & 4) ? 2u : 0u);
  item->dbType = dbType;
  item->codec = dbType == 152 ? source->zoneValue1 : source->codec;
  item->fileType = source->fileType;
  item->fileSize = source->fileSize;
  item->durationMs = source->durationMs;
  item->frameCount = source->frameCount;
  item->owner = this;
  // The two times are cut at 19 characters, the name at 129.
  char start[20], end[20];
  CutCopy(start, sizeof start, source->startTime, "$$$ [ 235-KX_NetDatabase ] GetItem - StartTime too Long !\n");
  CutCopy(end, sizeof end, source->endTime, "$$$ [ 235-KX_NetDatabase ] GetItem - EndTime too Long !\n");
  std::memcpy(item->startTime, start, sizeof start);
  std::memcpy(item->endTime, end, sizeof end);
  CutCopy(item->fileName, sizeof item->fileName, source->fileName,
          "$$$ [ 235-KX_NetDatabase ] GetItem - FileName too Long !\n");
  const std::string& path = source->fullFileName;
  // 259 characters and the terminator just fill the fixed field, and a path up to that length
  // needs no allocation.
  if (path.size() <= 259) {
    std::memcpy(item->fullFileName, path.c_str(), path.size() + 1);
    return;
  }
  // A longer path goes into its own buffer with four zero bytes at its end: 300 characters give a
  // buffer and a pathBufferSize of 304. The fixed field then stays empty, so readers must test
  // flag 4 first. If the allocation fails the path is cut to the fixed field and the flag stays
  // off.
  char* buffer = static_cast<char*>(std::malloc(path.size() + 4));
  if (!buffer) {
    CutCopy(item->fullFileName, sizeof item->fullFileName, path,
            "$$$ [ 235-KX_NetDatabase ] GetItem - FullFile too Long !\n");
    return;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  buffer[path.size() + 1] = buffer[path.size() + 2] = buffer[path.size() + 3] = '\0';
  item->flags |= 4;
  item->pathBufferSize = int(path.size() + 4);
  item->pathBuffer = buffer;
}

void KX_NetDatabase::FreeBuffer(void** buffer) {
  if (!buffer) return;
  std::free(*buffer);
  *buffer = nullptr;
}

// The path buffer has to go before the item that points to it. The caller's pointer is set to
// null, so a second call does nothing. Items out of a search array must not be passed here,
// because their memory starts 16 bytes earlier.
void KX_NetDatabase::FreeItem(KXNDB_EVENT_ITEM** item) {
  if (!item || !*item) return;
  if ((*item)->flags & 4) std::free((*item)->pathBuffer);
  std::free(*item);
  *item = nullptr;
}

void KX_NetDatabase::FreeItemArray(KXNDB_EVENT_ITEM** items) {
  if (!items || !*items) return;
  // The array's first word of slack holds its length.
  int32_t* base = reinterpret_cast<int32_t*>(*items) - 4;
  // The count covers the items really filled, which can be fewer than were allocated. The block is
  // freed from its true start, the four 32-bit words in front of the first item.
  const int32_t n = base[0];
  for (int32_t i = 0; i < n; ++i)
    if ((*items)[i].flags & 4) std::free((*items)[i].pathBuffer);
  std::free(base);
  *items = nullptr;
}

// ---- linear search ---------------------------------------------------------------

namespace {
// An item array with its length in front, for FreeItemArray.
KXNDB_EVENT_ITEM* NewItemArray(size_t n) {
  // Sixteen bytes come before the first item, and the first four of them hold the length. All
  // memory is zeroed, which GetItem needs when it looks at each item's flags.
  auto* base = static_cast<int32_t*>(std::calloc(1, 16 + n * sizeof(KXNDB_EVENT_ITEM)));
  if (!base) return nullptr;
  base[0] = int32_t(n);
  return reinterpret_cast<KXNDB_EVENT_ITEM*>(base + 4);
}
void SetArrayLength(KXNDB_EVENT_ITEM* items, int32_t n) { (reinterpret_cast<int32_t*>(items) - 4)[0] = n; }
}  // namespace

// Collects the clip that covers the given time and the later ones. Times and file names are
// compared as text, since a name starts with the clip's start time. The result is one block to be
// released with FreeItemArray, and it is null whenever the count is 0.
int KX_NetDatabase::LinearSearchFromArray(int dst, const char* time, KXNDB_EVENT_ITEM** out) {
  if (!out) return 0;
  *out = nullptr;
  if (!time) return 0;
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  const std::string t(time);
  if (!remoteCache) {
    // The library does the search for a local object. Its records are decoded one at a time into a
    // single item and copied from there, and its array goes back at the end even when the caller's
    // block couldn't be allocated.
    KXLRP_LINEAR_SEARCH search{dst, 0, time, 0, nullptr};
    Request(KXLRP_DB_LINEAR_SEARCH, &search);
    int count = 0;
    if (!search.items) {
      Trace("$$$ [ 235-KxDBMan ] KX_NetDatabase::LinearSearchFromArray - Local Data is NULL.\n");
    } else if (search.count <= 0) {
      Trace("$$$ [ 235-KxDBMan ] KX_NetDatabase::LinearSearchFromArray - Local Date hasn't Data.\n");
    } else if (!(*out = NewItemArray(size_t(search.count)))) {
      Trace("$$$ [ 235-KxDBMan ] KX_NetDatabase::LinearSearchFromArray - Can't Alloc Local Event Array.\n");
    } else {
      EventItem2 item;
      for (int32_t i = 0; i < search.count; ++i) {
        kx::DecodeReplyItem(search.items[i], &item);
        GetItem(&item, &(*out)[i]);
      }
      count = search.count;
    }
    void* list = search.items;
    kx::LrpFreeArray(KXLRP_ARRAY_ITEMS, &list);
    return count;
  }
  if (dst != 0 && dst != 1) {
    Trace("$$$ [ 235-KxDBMan ] KX_NetDatabase::LinearSearchFromArray - Remote Data is NULL.\n");
    return 0;
  }
  auto& events = remoteCache->events[dst];
  if (events.empty()) {
    Trace("$$$ [ 235-KxDBMan ] KX_NetDatabase::LinearSearchFromArray - Remote Date hasn't Data.\n");
    return 0;
  }
  KXNDB_EVENT_ITEM* array = NewItemArray(events.size());
  if (!array) {
    Trace("$$$ [ 235-KxDBMan ] KX_NetDatabase::LinearSearchFromArray - Can't Alloc Remote Event Array.\n");
    return 0;
  }
  int count = 0;
  bool bracketDone = false;
  size_t lastTaken = size_t(-1);
  for (size_t i = 0; i < events.size(); ++i) {
    EventItem2* item = events[i].get();
    // Looks once for the place where the time falls between two names. With clips named for 11:58
    // and 12:03 and the time 12:00, the earlier clip may still be running, so its end time
    // decides, read from the media if not known. If the end stays unknown the clip is taken.
    if (!bracketDone && i > 0) {
      EventItem2* previous = events[i - 1].get();
      if (previous->fileName < t && t < item->fileName) {
        if (!previous->HasTimes()) previous->ReadMediaTimes(nullptr, false);
        // Taken once, even when its own visit took it already.
        if ((!previous->HasTimes() || previous->endTime >= t) && lastTaken != i - 1) GetItem(previous, &array[count++]);
        bracketDone = true;
      }
    }
    // The last clip has no successor to bracket it, so it gets its own test. Here an unknown end
    // time means the clip is left out, unlike above. The continue keeps it from being tested and
    // taken a second time.
    if (!bracketDone && i + 1 == events.size() && item->fileName < t) {
      if (!item->HasTimes()) item->ReadMediaTimes(nullptr, false);
      if (item->HasTimes() && item->endTime >= t) GetItem(item, &array[count++]);
      bracketDone = true;
      continue;
    }
    // Takes clips that start at or after the time, or end at or after it; without known times the
    // name stands in for the start.
    const bool take = t <= item->startTime || (item->HasTimes() ? t <= item->endTime : t <= item->fileName);
    if (take) {
      GetItem(item, &array[count++]);
      lastTaken = i;
    }
  }
  // An unused block is freed from its true start, 16 bytes before the items, because no length for
  // FreeItemArray is set to match it.
  if (count == 0) {
    std::free(reinterpret_cast<int32_t*>(array) - 4);
    return 0;
  }
  SetArrayLength(array, count);
  *out = array;
  return count;
}

// Collects clips that overlap the time span from one text to another. It works on clip pointers
// gathered beforehand, so one loop serves both cached clips and clips fetched from the library.
int KX_NetDatabase::LinearSearchSpan(int dst, const char* from, const char* to, KXNDB_EVENT_ITEM** out,
                                     int startIndex) {
  if (!out) return 0;
  *out = nullptr;
  const char* side = remoteCache ? "Remote" : "Local";
  if (!from || !to) {
    Trace("$$$ [ 235-KxDBMan ] KX_NetDatabase::LinearSearchFromArray - NULL ! ( Cam : %d, Aud : %d, %s )\n", camera,
          audio, side);
    return 0;
  }
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  // The span is answered from the clips this object holds or loads.
  std::vector<EventItem2*> source;
  std::vector<std::unique_ptr<EventItem2>> fetched;
  if (remoteCache) {
    if (dst == 0 || dst == 1)
      for (auto& e : remoteCache->events[dst]) source.push_back(e.get());
  } else {
    const int n = GetCountFromArray(dst);
    for (int i = 0; i < n; ++i) {
      EventItem2* e = GetEventItem_Src(dst, i);
      if (!e) break;
      // The next fetch overwrites the reply slot, so each clip is copied. The copies live in
      // fetched until the function ends, and source only points to them.
      fetched.push_back(std::make_unique<EventItem2>(*e));
      source.push_back(fetched.back().get());
    }
  }
  if (source.empty()) {
    Trace("$$$ [ 235-KxDBMan ] KX_NetDatabase::LinearSearchFromArray - Empty ! ( Cam : %d, Aud : %d, %s )\n", camera,
          audio, side);
    return 0;
  }
  KXNDB_EVENT_ITEM* array = NewItemArray(source.size());
  if (!array) {
    Trace("$$$ [ 235-KxDBMan ] KX_NetDatabase::LinearSearchFromArray - Alloc ! ( Cam : %d, Aud : %d, %s )\n", camera,
          audio, side);
    return 0;
  }
  const std::string f(from), t(to);
  // A start equal to the number of clips begins again at 0, and a negative one is treated as 0. A
  // start beyond the number makes the loop end at once, with no result.
  if (startIndex == int(source.size())) startIndex = 0;
  int count = 0;
  bool bracketDone = false;
  size_t lastTaken = size_t(-1);
  for (size_t i = size_t(std::max(startIndex, 0)); i < source.size(); ++i) {
    EventItem2* item = source[i];
    // Finds the clip that was already running when the span began. If the loop starts at a later
    // index, this still looks at the clip just before it. The lastTaken check stops a clip from
    // being added twice, which also keeps count within the size of the array.
    if (!bracketDone && i > 0) {
      EventItem2* previous = source[i - 1];
      if (previous->fileName < f && f < item->fileName) {
        if (!previous->HasTimes()) previous->ReadMediaTimes(nullptr, false);
        if ((!previous->HasTimes() || previous->endTime >= f) && lastTaken != i - 1)
          GetItem(previous, &array[count++]);
        bracketDone = true;
      }
    }
    if (!bracketDone && i + 1 == source.size() && item->fileName < f) {
      if (!item->HasTimes()) item->ReadMediaTimes(nullptr, false);
      if (item->HasTimes() && item->endTime >= f) GetItem(item, &array[count++]);
      bracketDone = true;
      continue;
    }
    // A clip with times is taken if its start lies in the span, its end lies in it, or it covers
    // the whole span. For 10:00 to 11:00 that means 10:55 to 11:10 by its start, 09:50 to 10:05 by
    // its end, and 09:00 to 12:00 by the last test. Without times its name must lie in the span.
    bool take;
    if (item->HasTimes())
      take = (item->startTime >= f && item->startTime <= t) || (item->endTime >= f && item->endTime <= t) ||
             (item->startTime <= f && item->endTime >= t);
    else
      take = item->fileName >= f && item->fileName <= t;
    if (take) {
      GetItem(item, &array[count++]);
      lastTaken = i;
    }
  }
  if (count == 0) {
    std::free(reinterpret_cast<int32_t*>(array) - 4);
    return 0;
  }
  SetArrayLength(array, count);
  *out = array;
  return count;
}

// ---- names -------------------------------------------------------------------------

namespace {
void CopyLimited(std::string* to, const char* text, size_t limit) { to->assign(text, strnlen(text, limit)); }
}  // namespace

// With a cache the name is stored there, cut at 63 characters, and nothing is sent. Without one
// the full text goes to the library and its answer is returned.
int KX_NetDatabase::SetDataBaseName(const char* text) {
  if (!text || !handle) {
    Trace("$$$ [ 235-KX_NetDatabase ] SetDataBaseName - NULL !\n");
    return 0;
  }
  Held lock(this);
  if (!lock.taken) return 0;
  if (remoteCache) {
    CopyLimited(&remoteCache->databaseName, text, 63);
    return 1;
  }
  KXLRP_NAME name{};
  name.text = text;
  return Request(KXLRP_DB_SET_NAME, &name);
}

// The buffer holds a terminated string after each call that passes the argument check. The answer
// is 0 for an empty name and also for one that doesn't fit, because CopyOut then leaves the buffer
// empty.
int KX_NetDatabase::GetDataBaseName(int size, char* buffer) {
  if (size <= 0 || !buffer) {
    Trace("$$$ [ 235-KX_NetDatabase ] GetDataBaseName - NULL !\n");
    return 0;
  }
  Held lock(this);
  std::string text;
  if (lock.taken && handle) {
    if (remoteCache) {
      text = remoteCache->databaseName;
    } else {
      KXLRP_NAME name{};
      if (Request(KXLRP_DB_GET_NAME, &name)) text.assign(name.reply, strnlen(name.reply, sizeof name.reply));
    }
  }
  CopyOut(text, size, buffer);
  return buffer[0] != '\0';
}

int KX_NetDatabase::SetHostName(const char* text) {
  if (!text) {
    Trace("$$$ [ 235-KX_NetDatabase ] SetHostName - NULL !\n");
    return 0;
  }
  // Without a cache there is nowhere to keep the name; the call still answers 1 and has no effect.
  // The device and computer names work the same way.
  if (remoteCache) CopyLimited(&remoteCache->host, text, 259);
  return 1;
}

int KX_NetDatabase::GetHostName(int size, char* buffer) {
  if (size <= 0 || !buffer) {
    Trace("$$$ [ 235-KX_NetDatabase ] GetHostName - NULL !\n");
    return 0;
  }
  Held lock(this);
  // Stays in place when the object isn't open or the library gives no name. A cached host replaces
  // it even if that host is empty.
  std::string text = "local";
  if (lock.taken && handle) {
    if (remoteCache) {
      text = remoteCache->host;
    } else {
      KXLRP_NAME name{};
      if (Request(KXLRP_DB_GET_HOST, &name)) text.assign(name.reply, strnlen(name.reply, sizeof name.reply));
    }
  }
  CopyOut(text, size, buffer);
  return 1;
}

int KX_NetDatabase::SetDeviceName(const char* text) {
  if (!text) {
    Trace("$$$ [ 235-KX_NetDatabase ] SetDeviceName - NULL !\n");
    return 0;
  }
  if (remoteCache) CopyLimited(&remoteCache->device, text, 259);
  return 1;
}

int KX_NetDatabase::GetDeviceName(int size, char* buffer) {
  if (size <= 0 || !buffer) {
    Trace("$$$ [ 235-KX_NetDatabase ] GetDeviceName - NULL !\n");
    return 0;
  }
  Held lock(this);
  CopyOut(lock.taken && handle && remoteCache ? remoteCache->device : std::string(), size, buffer);
  return 1;
}

int KX_NetDatabase::SetComputerName(const char* text) {
  if (!text) {
    Trace("$$$ [ 235-KX_NetDatabase ] SetComputerName - NULL !\n");
    return 0;
  }
  if (remoteCache) CopyLimited(&remoteCache->computerName, text, 63);
  return 1;
}

int KX_NetDatabase::GetComputerName(int size, char* buffer) {
  if (size <= 0 || !buffer) {
    Trace("$$$ [ 235-KX_NetDatabase ] GetComputerName - Empty !\n");
    return 0;
  }
  // Cleared first because the library wrapper writes nothing while unbound, and the answer is read
  // from the first character.
  buffer[0] = '\0';
  if (remoteCache)
    CopyOut(remoteCache->computerName, size, buffer);
  else
    kx::LrpComputerName(nullptr, buffer, size);
  return buffer[0] != '\0';
}

// ---- checks --------------------------------------------------------------------------

int KX_NetDatabase::IsOpen() {
  // Type 152 with typeFlag 1 is open as soon as it has a handle. Other databases also need at
  // least one date, so a successful open of an empty database answers 0 here.
  if (dbType == 152 && typeFlag == 1) return handle != 0;
  return GetDateCount() > 0;
}

int KX_NetDatabase::IsLocal() { return remoteCache == nullptr; }
int KX_NetDatabase::GetAudio() { return audio; }
int KX_NetDatabase::GetKind() { return kind; }
int KX_NetDatabase::GetDbType() { return dbType; }
int KX_NetDatabase::GetCamera() { return camera; }
int KX_NetDatabase::GetHandle() { return handle; }
const char* KX_NetDatabase::GetRemoteName() { return remoteCache ? remoteCache->remoteName : nullptr; }

int KX_NetDatabase::HasSource() {
  return instantMs1 != 0 || instantMs2 != 0 || !instantRange.start.IsEmpty() || !instantRange.end.IsEmpty() ||
         !pathArray.empty() || !fileArray.empty();
}

// Looks for clips in list 1. Date 0 asks whether there are any at all; otherwise the date's digits
// must begin a file name. With a cache only the loaded dates are looked at, and nothing is loaded
// for the question.
int KX_NetDatabase::HasDSTEvent(int date) {
  Held lock(this);
  if (!lock.taken) return 0;
  if (!handle) {
    Trace("$$$ [ 235-KX_NetDatabase ] HasDSTEvent - UnOpen !\n");
    return 0;
  }
  const std::string text = date ? std::to_string(date) : std::string();
  if (remoteCache) {
    if (date == 0) return !remoteCache->events[1].empty();
    for (auto& e : remoteCache->events[1])
      if (e->fileName.compare(0, text.size(), text) == 0) return 1;
    return 0;
  }
  KXLRP_TEXT request{text.c_str()};
  return Request(KXLRP_DB_HAS_DST, &request) ? 1 : 0;
}

int KX_NetDatabase::IsReadAll() {
  Held lock(this);
  if (!lock.taken) return 0;
  if (!handle) {
    Trace("$$$ [ 235-KX_NetDatabase ] IsReadAll - UnOpen !\n");
    return 0;
  }
  if (remoteCache) return 0;
  return Request(KXLRP_DB_READ_ALL, nullptr) ? 1 : 0;
}

int KX_NetDatabase::FileHasExist(KXNDB_EVENT_ITEM* item) {
  Held lock(this);
  if (!lock.taken) return 0;
  if (!handle) {
    Trace("$$$ [ 235-KX_NetDatabase ] FileHasExist - UnOpen !\n");
    return 0;
  }
  if (remoteCache || !item) return 0;
  KXLRP_FILE_EXISTS request{12, 260, item->fullFileName, 4};
  return Request(KXLRP_DB_FILE_EXISTS, &request) ? 1 : 0;
}

int KX_NetDatabase::CheckNewestDateIsCreated() {
  Held lock(this);
  if (!lock.taken) return 0;
  if (!handle) {
    Trace("$$$ [ 235-KX_NetDatabase ] CheckNewestDateIsCreated - UnOpen !\n");
    return 0;
  }
  if (!remoteCache) return 0;
  // The request carries the newest date already known, or 0 for an empty list, and the library
  // answers with the dates it has to add.
  KXLRP_NEWEST_DATES request{remoteCache->dates.empty() ? 0 : remoteCache->dates.back(), nullptr, 0};
  Request(KXLRP_DB_NEWEST_DATES, &request, true);
  int result = 0;
  if (request.count > 0 && request.dates) {
    std::vector<int32_t>& d = remoteCache->dates;
    // The new dates may repeat known ones or come in any order. Sorting and then removing equals
    // restores the ascending list without duplicates that FindDate and LoadNewestDate depend on;
    // unique drops only neighbours, so the sort has to come first.
    d.insert(d.end(), request.dates, request.dates + request.count);
    std::sort(d.begin(), d.end());
    d.erase(std::unique(d.begin(), d.end()), d.end());
    result = 1;
  } else if (request.count > 0) {
    Trace("$$$ [ 235-KX_NetDatabase ] CheckNewestDateIsCreated - Bad Reply ! ( Count : %d )\n", request.count);
  }
  void* dates = request.dates;
  kx::LrpFreeArray(KXLRP_ARRAY_NEW_DATES, &dates);
  return result;
}

int KX_NetDatabase::CheckNewestDBIsCreated(int dst, int value) {
  Held lock(this);
  if (!lock.taken) return 0;
  if (!handle) {
    Trace("$$$ [ 235-KX_NetDatabase ] CheckNewestDBIsCreated - UnOpen !\n");
    return 0;
  }
  KXLRP_NEWEST_DB payload{dst, value};
  return Request(KXLRP_DB_NEWEST_DB, &payload, true);
}

// An object without a remote name has no connection to lose and answers 1. The same answer comes
// from the client wrapper while the library is unbound.
int KX_NetDatabase::IsConnected() {
  const char* name = GetRemoteName();
  if (!name) return 1;
  struct {
    const char* connection;
    int32_t zero;
  } target{name, 0};
  return kx::LrpClientCommand(4, &target, nullptr);
}

// ---- unnamed requests ------------------------------------------------------------

int KX_NetDatabase::Request1(int value) {
  // The numbered requests pass their arguments on as consecutive 32-bit words, together with the
  // remote name, and return the library's answer unchanged. A 0 can also mean that the object is
  // not open or the lock was not obtained.
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  int32_t payload[1] = {value};
  return Request(1, payload, true);
}

int KX_NetDatabase::Request6(int value, int dst) {
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  int32_t payload[2] = {value, dst};
  return Request(6, payload, true);
}

int KX_NetDatabase::Request32(int value, int dst) {
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  int32_t payload[2] = {value, dst};
  return Request(32, payload, true);
}

int KX_NetDatabase::Request9(int value) {
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  int32_t payload[1] = {value};
  return Request(9, payload, true);
}

int KX_NetDatabase::Reserved57() { return 0; }
int KX_NetDatabase::Reserved64() { return 0; }
int KX_NetDatabase::Reserved65() { return 0; }

// ---- items by name, status and deletion ----------------------------------------------

namespace {
// The reply form of an item for the requests that name clips.
void ToReply(const EventItem2& e, KXLRP_EVENT_ITEM* r) {
  // The reverse of DecodeReplyItem. The record is zeroed first and each text is copied to at most
  // one byte less than its field, so a terminator is left after every text, including one that had
  // to be cut.
  std::memset(r, 0, sizeof *r);
  auto copy = [](char* field, size_t size, const std::string& text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
  };
  r->status = e.status;
  r->fileType = e.fileType;
  r->eventKind = e.eventKind;
  r->codec = e.codec;
  r->flags = e.flags;
  r->fileSize = e.fileSize;
  r->durationMs = e.durationMs;
  r->frameCount = e.frameCount;
  r->zoneValue1 = e.zoneValue1;
  r->zoneValue2 = e.zoneValue2;
  r->backupItem = e.backupItem;
  copy(r->startTime, sizeof r->startTime, e.startTime);
  copy(r->endTime, sizeof r->endTime, e.endTime);
  copy(r->fileName, sizeof r->fileName, e.fileName);
  copy(r->folder, sizeof r->folder, e.folder);
  copy(r->host, sizeof r->host, e.host);
  copy(r->fullFileName, sizeof r->fullFileName, e.fullFileName);
}
std::string ItemName(const KXNDB_EVENT_ITEM& item) {
  return std::string(item.fileName, strnlen(item.fileName, sizeof item.fileName));
}
}  // namespace

// Answers the clip's position from 0, or -1. For a local object the found clip is also left in the
// reply slot even when item is null, and the Fetch methods depend on that.
int KX_NetDatabase::FindItemByName(int dst, const char* fileName, KXNDB_EVENT_ITEM* item, int) {
  if (!fileName) return -1;
  Held lock(this);
  if (!lock.taken || !handle) return -1;
  if (remoteCache) {
    if (dst != 0 && dst != 1) return -1;
    auto& events = remoteCache->events[dst];
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i]->fileName == fileName) {
        if (item) GetItem(events[i].get(), item);
        return int(i);
      }
    return -1;
  }
  KXLRP_NAMED_ITEM request{0, dst, fileName, nullptr};
  const int32_t result = Request(KXLRP_DB_FIND_NAME, &request);
  if (result <= 0 || !request.item) return -1;
  EventItem2* source = HoldReply(request.item);
  if (item) GetItem(source, item);
  // The library counts from 1 and uses 0 for not found, so its answer 1 becomes position 0 here.
  return result - 1;
}

int KX_NetDatabase::CopyItemByName(int dst, const char* fileName, KXNDB_EVENT_ITEM* item) {
  return FindItemByName(dst, fileName, item, 0);
}

KXNDB_EVENT_ITEM* KX_NetDatabase::GetItemByName(int dst, const char* fileName) {
  auto* item = static_cast<KXNDB_EVENT_ITEM*>(std::calloc(1, sizeof(KXNDB_EVENT_ITEM)));
  if (!item) return nullptr;
  // The search fails before GetItem has touched the item, so there is no path buffer to free and a
  // plain free is enough.
  if (FindItemByName(dst, fileName, item, 0) < 0) {
    std::free(item);
    return nullptr;
  }
  return item;
}

int KX_NetDatabase::SetItemsStatus(int count, KXNDB_EVENT_ITEM* items, int status, int value, int force) {
  if (count < 1 || !items) return 0;
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  std::vector<KXLRP_EVENT_ITEM> list;
  for (int i = 0; i < count; ++i) {
    // Bit 1 of the item's flags names the event list its clip belongs to, as GetItem set it.
    const int dst = items[i].flags & 1;
    const std::string name = ItemName(items[i]);
    if (remoteCache) {
      for (auto& e : remoteCache->events[dst])
        if (e->fileName == name) {
          // The cached clip is changed before it is copied into the request, so the library
          // receives the new state. Clips that aren't in the loaded lists are not sent. Without a
          // cache the record is built from the caller's own item instead.
          e->SetStatus(status, force != 0);
          list.emplace_back();
          ToReply(*e, &list.back());
        }
    } else {
      EventItem2 e;
      ItemToEventItem(&items[i], &e);
      list.emplace_back();
      ToReply(e, &list.back());
    }
  }
  KXLRP_ITEMS request{value, int32_t(list.size()), list.data(), status, force};
  return Request(KXLRP_DB_ITEMS_STATUS, &request, true);
}

int KX_NetDatabase::SetItemStatus(KXNDB_EVENT_ITEM* item, int status, int value, int force) {
  return SetItemsStatus(1, item, status, value, force);
}

// The value -1 for dst means both lists. Cached clips are changed only if the date is loaded, but
// the request goes out either way, and a failed request doesn't undo the change in the cache.
int KX_NetDatabase::SetDateStatus(int date, int status, int value, int force, int dst) {
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  const std::string text = std::to_string(date);
  if (remoteCache && Loaded(DateText(date))) {
    for (int a = 0; a < 2; ++a) {
      if (dst != -1 && dst != a) continue;
      for (auto& e : remoteCache->events[a])
        if (e->fileName.compare(0, text.size(), text) == 0) e->SetStatus(status, force != 0);
    }
  }
  KXLRP_DATE_OP request{value, date, dst, status, force};
  return Request(KXLRP_DB_DATE_STATUS, &request, true);
}

int KX_NetDatabase::DeleteItems(int count, KXNDB_EVENT_ITEM* items, int value) {
  if (count < 1 || !items) return 0;
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  // Only clips this object knows are sent: the library deletes the media
  // file of a listed clip, and a caller's path is never taken on trust.
  std::vector<KXLRP_EVENT_ITEM> list;
  for (int i = 0; i < count; ++i) {
    const int dst = items[i].flags & 1;
    const std::string name = ItemName(items[i]);
    if (remoteCache) {
      for (auto& e : remoteCache->events[dst])
        if (e->fileName == name) {
          list.emplace_back();
          ToReply(*e, &list.back());
        }
    } else {
      KXLRP_NAMED_ITEM find{0, dst, name.c_str(), nullptr};
      if (Request(KXLRP_DB_FIND_NAME, &find) > 0 && find.item) list.push_back(*find.item);
    }
  }
  // With no known clip among the items there is nothing to ask for, and the library isn't called.
  if (list.empty()) return 0;
  KXLRP_ITEMS request{value, int32_t(list.size()), list.data(), 0, 0};
  const int32_t result = Request(KXLRP_DB_DELETE_ITEMS, &request, true);
  // The cache follows only after the library reports success, so a refused deletion leaves the
  // clips visible. Each clip is removed by name from the list its eventKind selects; clip pointers
  // to the removed entries are invalid afterwards.
  if (result > 0 && remoteCache) {
    KX_RemoteCache& c = *remoteCache;
    for (const KXLRP_EVENT_ITEM& r : list) {
      const std::string name(r.fileName, strnlen(r.fileName, sizeof r.fileName));
      if (!Loaded(name.substr(0, 8))) continue;
      auto& events = c.events[r.eventKind == 1 ? 1 : 0];
      events.erase(std::remove_if(events.begin(), events.end(),
                                  [&](const std::unique_ptr<EventItem2>& e) { return e->fileName == name; }),
                   events.end());
    }
    // With both lists empty the bounds are cleared too. Otherwise the date would still count as
    // loaded and the next LoadDate would answer from an empty cache without asking.
    if (c.events[0].empty() && c.events[1].empty()) c.firstDate.clear(), c.lastDate.clear();
  }
  return result;
}

int KX_NetDatabase::DeleteItem(KXNDB_EVENT_ITEM* item, int value) { return DeleteItems(1, item, value); }

// The cached clips go first, whatever the library answers afterwards. As elsewhere, -1 for dst
// stands for both lists.
int KX_NetDatabase::DeleteDateEvents(int date, int value, int dst) {
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  if (remoteCache) {
    KX_RemoteCache& c = *remoteCache;
    const std::string text = std::to_string(date);
    for (int a = 0; a < 2; ++a) {
      if (dst != -1 && dst != a) continue;
      // When the cache holds just this date the whole list can be emptied. In a longer range only
      // the clips whose names begin with the date are removed and the other days stay.
      if (text == c.firstDate && text == c.lastDate) {
        c.events[a].clear();
        continue;
      }
      auto& events = c.events[a];
      events.erase(std::remove_if(events.begin(), events.end(),
                                  [&](const std::unique_ptr<EventItem2>& e) {
                                    return e->fileName.compare(0, text.size(), text) == 0;
                                  }),
                   events.end());
    }
    if (c.events[0].empty() && c.events[1].empty()) c.firstDate.clear(), c.lastDate.clear();
  }
  KXLRP_DATE_OP request{value, date, dst, 0, 0};
  return Request(KXLRP_DB_DELETE_DATE, &request, true);
}

// ---- neighbouring clips --------------------------------------------------------------

int KX_NetDatabase::CopyPrevItem(int dst, int value, const char* fileName, KXNDB_EVENT_ITEM* item) {
  if (!fileName || (dst != 0 && dst != 1)) return 0;
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  const std::string name(fileName);
  EventItem2* answer = nullptr;
  if (remoteCache) {
    KX_RemoteCache& c = *remoteCache;
    const int date = DateOf(name);
    // The clip's own date comes first. The list is in name order, so the entry just before the
    // first name that isn't smaller is the predecessor, and a name that is itself no longer in the
    // list still gets the right neighbour.
    if (LoadDate(date, 0)) {
      auto& events = c.events[dst];
      size_t i = 0;
      while (i < events.size() && events[i]->fileName < name) ++i;
      if (i > 0) answer = events[i - 1].get();
    }
    // Goes back through the earlier dates, newest first, until one has a usable clip. Each step
    // replaces the cache contents, so the cache may hold another date after the call. The loop
    // ends as soon as an answer is found, and so the pointer is still valid when the item is
    // filled. Here a clip must also have its times.
    for (auto d = c.dates.rbegin(); !answer && d != c.dates.rend(); ++d) {
      if (*d >= date || !LoadOneDate(*d)) continue;
      auto& events = c.events[dst];
      for (auto e = events.rbegin(); e != events.rend(); ++e)
        if ((*e)->HasTimes() && (*e)->fileName < name) {
          answer = e->get();
          break;
        }
    }
  } else {
    KXLRP_NAMED_ITEM request{value, dst, fileName, nullptr};
    if (Request(KXLRP_DB_PREVIOUS, &request) && request.item) answer = HoldReply(request.item);
  }
  if (!answer) return 0;
  if (item) GetItem(answer, item);
  return 1;
}

// The mirror of CopyPrevItem: the first later name on the same date, then the following dates in
// ascending order. It can move the cache to another date in the same way, which matters to a
// caller that is in the middle of a scan.
int KX_NetDatabase::CopyNextItem(int dst, int value, const char* fileName, KXNDB_EVENT_ITEM* item) {
  if (!fileName || (dst != 0 && dst != 1)) return 0;
  Held lock(this);
  if (!lock.taken || !handle) return 0;
  const std::string name(fileName);
  EventItem2* answer = nullptr;
  if (remoteCache) {
    KX_RemoteCache& c = *remoteCache;
    const int date = DateOf(name);
    if (LoadDate(date, 0)) {
      for (auto& e : c.events[dst])
        if (e->fileName > name) {
          answer = e.get();
          break;
        }
    }
    for (auto d = c.dates.begin(); !answer && d != c.dates.end(); ++d) {
      if (*d <= date || !LoadOneDate(*d)) continue;
      for (auto& e : c.events[dst])
        if (e->HasTimes() && e->fileName > name) {
          answer = e.get();
          break;
        }
    }
  } else {
    KXLRP_NAMED_ITEM request{value, dst, fileName, nullptr};
    if (Request(KXLRP_DB_NEXT, &request) && request.item) answer = HoldReply(request.item);
  }
  if (!answer) return 0;
  if (item) GetItem(answer, item);
  return 1;
}

KXNDB_EVENT_ITEM* KX_NetDatabase::GetPrevItem(int dst, int value, const char* fileName) {
  // The zeroed item is what CopyPrevItem needs for its flags test. On success it belongs to the
  // caller, to be released with FreeItem; null means no neighbour or no memory.
  auto* item = static_cast<KXNDB_EVENT_ITEM*>(std::calloc(1, sizeof(KXNDB_EVENT_ITEM)));
  if (item && !CopyPrevItem(dst, value, fileName, item)) {
    std::free(item);
    item = nullptr;
  }
  return item;
}

KXNDB_EVENT_ITEM* KX_NetDatabase::GetNextItem(int dst, int value, const char* fileName) {
  auto* item = static_cast<KXNDB_EVENT_ITEM*>(std::calloc(1, sizeof(KXNDB_EVENT_ITEM)));
  if (item && !CopyNextItem(dst, value, fileName, item)) {
    std::free(item);
    item = nullptr;
  }
  return item;
}

// ---- media details -----------------------------------------------------------------

namespace {
// Times of a reply, taken by an item that has none.
void TakeTimes(EventItem2* item, const char* start, size_t startSize, const char* end, size_t endSize) {
  // Known times are left alone. Start and end are taken together and only at the full 17
  // characters, such as 20240105093000123, so a clip can't end up with one valid time. Flag 1 is
  // set with them and the duration follows from both.
  if (item->HasTimes()) return;
  const std::string s(start, strnlen(start, startSize)), e(end, strnlen(end, endSize));
  if (s.size() != 17 || e.size() != 17) return;
  item->startTime = s;
  item->endTime = e;
  item->flags |= 1;
  item->ComputeDuration();
}
}  // namespace

// A path that is already there is kept. A local clip builds its path from its own fields; for a
// remote one the library has to be asked, which needs an open handle, and the folder is then cut
// from the answer up to and including the last separator.
int KX_NetDatabase::ComposeItemPath(EventItem2* item) {
  if (!item) return 0;
  if (!item->fullFileName.empty()) return 1;
  const char* name = GetRemoteName();
  if (!name) {
    item->ComposeFullFileName();
    return !item->fullFileName.empty();
  }
  if (!handle) return 0;
  char buffer[260] = {0};
  KXLRP_COMPOSE_PATH request{item->fileName.c_str(), item->eventKind, int32_t(sizeof buffer), buffer};
  if (!Request(KXLRP_DB_COMPOSE_PATH, &request, true)) return 0;
  item->fullFileName.assign(buffer, strnlen(buffer, sizeof buffer));
  const size_t cut = item->fullFileName.find_last_of("\\/");
  if (cut != std::string::npos) item->folder = item->fullFileName.substr(0, cut + 1);
  return !item->fullFileName.empty();
}

// Asks the remote side for a clip's times without opening the media. It needs both a remote name
// and a known path, so local clips answer 0 at once. The file name is sent as the start time. The
// answer is whether the clip has times in the end.
int KX_NetDatabase::ReadTimeTags(EventItem2* item) {
  if (!item || item->fullFileName.empty() || !GetRemoteName()) return 0;
  KXLRP_TIME_TAGS request{};
  request.dst = item->eventKind == 1;
  request.startTime = item->fileName.c_str();
  if (!Request(KXLRP_DB_TIME_TAGS, &request, true)) return 0;
  if (item->frameCount == 0 && request.frameCount > 0) item->frameCount = request.frameCount;
  TakeTimes(item, request.start, sizeof request.start, request.end, sizeof request.end);
  return item->HasTimes();
}

int KX_NetDatabase::ReadVideoInfo(EventItem2* item) {
  if (!item || item->fullFileName.empty()) return 0;
  KXLRP_VIDEO_OPEN request{};
  request.dst = item->eventKind == 1;
  request.camera = GetCamera();
  request.size = 32;
  request.path = item->fullFileName.c_str();
  struct {
    int32_t zero0, zero1;
  } target{0, 0};
  if (!kx::LrpVideoCommand(KXLRP_MEDIA_OPEN, &target, &request)) return 0;
  // Only missing values are filled in; what the clip already knows is not replaced by what the
  // media says.
  if (item->codec == 0) item->codec = request.codec;
  if (item->frameCount == 0 && request.frameCount > 0) item->frameCount = request.frameCount;
  TakeTimes(item, request.start, sizeof request.start, request.end, sizeof request.end);
  // The close call gets the same target and request as the open call, so both must stay alive and
  // unchanged until here. The answer 1 means the media could be opened, not that the clip now has
  // all its details.
  kx::LrpVideoCommand(KXLRP_MEDIA_CLOSE, &target, &request);
  return 1;
}

int KX_NetDatabase::ReadAudioInfo(EventItem2* item) {
  if (!item) return 0;
  ComposeItemPath(item);
  if (item->fullFileName.empty()) {
    item->SetStatus(1, false);
    return 0;
  }
  // Plain PCM with one channel and 8-bit samples: 8000 samples of one byte each make 8000 bytes a
  // second. The size 18 given with it is the length of such a format block including its last
  // 16-bit field.
  static const KXLRP_WAVE_FORMAT kPcm = {1, 1, 8000, 8000, 1, 8, 0};
  KXLRP_AUDIO_OPEN request{};
  request.size = 18;
  request.format = &kPcm;
  request.path = item->fullFileName.c_str();
  struct {
    int32_t zero0, zero1;
  } target{0, 0};
  if (!kx::LrpAudioCommand(KXLRP_MEDIA_OPEN, &target, &request)) return 0;
  TakeTimes(item, request.start, sizeof request.start, request.end, sizeof request.end);
  kx::LrpAudioCommand(KXLRP_MEDIA_CLOSE, &target, &request);
  return 1;
}

// The time tags are tried first and, if they give the clip its times, the media isn't opened at
// all. Otherwise the path is composed and the video read. A clip for which no path can be found
// gets status 1.
int KX_NetDatabase::ReadMediaInfo(EventItem2* item) {
  if (!item) return 0;
  if (ReadTimeTags(item)) return 1;
  ComposeItemPath(item);
  if (item->fullFileName.empty()) {
    item->SetStatus(1, false);
    return 0;
  }
  return ReadVideoInfo(item);
}

int KX_NetDatabase::FetchFullFileName(KXNDB_EVENT_ITEM* item) {
  if (!item) return 0;
  Held lock(this);
  const int index = lock.taken ? FindItemByName(item->flags & 1, ItemName(*item).c_str(), nullptr, 0) : -1;
  if (index < 0) return 0;
  // The position from FindItemByName is valid only while the lock is held and nothing is loaded in
  // between. For a local object the search has just left the clip in the reply slot.
  EventItem2* source = remoteCache ? remoteCache->events[item->flags & 1][size_t(index)].get() : &reply_;
  if (source->fullFileName.empty()) ComposeItemPath(source);
  if (source->fullFileName.empty()) return 0;
  // Writes only the fixed field, so a longer path is cut at the field's size; flags and path
  // buffer of the item stay as they are.
  CutCopy(item->fullFileName, sizeof item->fullFileName, source->fullFileName,
          "$$$ [ 235-KX_NetDatabase ] GetItem - FullFile too Long !\n");
  return 1;
}

int KX_NetDatabase::FetchVideoInfo(KXNDB_EVENT_ITEM* item) {
  if (!item) return 0;
  Held lock(this);
  const int index = lock.taken ? FindItemByName(item->flags & 1, ItemName(*item).c_str(), nullptr, 0) : -1;
  if (index < 0) return 0;
  EventItem2* source = remoteCache ? remoteCache->events[item->flags & 1][size_t(index)].get() : &reply_;
  // The media is read only if the times, the duration or the codec are missing. With a cache the
  // values found stay with the cached clip, so a second call for it can be answered without
  // reading.
  if (!(source->HasTimes() && source->durationMs && source->codec) && !ReadMediaInfo(source)) return 0;
  GetItem(source, item);
  return 1;
}

int KX_NetDatabase::FetchAudioInfo(KXNDB_EVENT_ITEM* item) {
  if (!item) return 0;
  Held lock(this);
  const int index = lock.taken ? FindItemByName(item->flags & 1, ItemName(*item).c_str(), nullptr, 0) : -1;
  if (index < 0) return 0;
  EventItem2* source = remoteCache ? remoteCache->events[item->flags & 1][size_t(index)].get() : &reply_;
  if (!source->HasTimes() && !ReadAudioInfo(source)) return 0;
  GetItem(source, item);
  return 1;
}

// ---- connections -----------------------------------------------------------------

int KX_NetDatabase::OpenConnection(const void* data) {
  // Answers 2 when a database was opened and 1 when none was, so a nonzero result alone doesn't
  // mean success. A null record just closes what was open.
  Close();
  if (!data) return 1;
  const auto* r = static_cast<const KXNDB_OPEN_RECORD*>(data);
  audio = r->audio;
  camera = r->camera;
  dbType = r->dbType;
  int32_t targetType = 200;
  // The texts: the record's block, with the replacements of a full record.
  std::string host, user, password, name;
  // The password is handed to the library only; its copy here is cleared.
  struct Wipe {
    std::string* text;
    // Runs on each way out of the function. The writes go through a volatile pointer because a
    // compiler may otherwise drop stores to a string that is about to be destroyed. It is declared
    // after the password, so it is destroyed before it.
    ~Wipe() {
      volatile char* p = &(*text)[0];
      for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
    }
  } wipe{&password};
  if (r->texts) {
    host.assign(r->texts->host, strnlen(r->texts->host, 259));
    user.assign(r->texts->user, strnlen(r->texts->user, 63));
    password.assign(r->texts->password, strnlen(r->texts->password, 127));
    name.assign(r->texts->name, strnlen(r->texts->name, 259));
  }
  // A shorter record ends before the replacement texts, so they are read only if the size in the
  // header covers the whole structure. A replacement wins over the text block, and a null one
  // leaves that text as it was.
  if (r->header.size >= sizeof(KXNDB_OPEN_RECORD)) {
    if (r->hostText) host = r->hostText;
    if (r->userText) user = r->userText;
    if (r->passwordText) password = r->passwordText;
    if (r->nameText) name = r->nameText;
  }
  const char* requested = nullptr;  // a connection asked for here
  // These two types go straight to the library with no connection and no cache. For the others a
  // connection is needed, either the caller's or one asked for here, and targetType keeps 200
  // until the check below accepts it.
  if (dbType == 151 || dbType == 152) {
    targetType = dbType;
  } else {
    const char* connection = static_cast<const char*>(r->connection);
    if (!connection) {
      // The library answers the new connection's name in the last field.
      struct {
        const char* host;
        const char* user;
        const char* password;
        const char* connection;
      } texts{host.c_str(), user.c_str(), password.c_str(), nullptr};
      struct {
        int32_t zero0, zero1;
      } target{0, 0};
      if (kx::LrpClientCommand(17, &target, &texts)) requested = texts.connection;
      connection = requested;
    }
    remoteCache.reset(new (std::nothrow) KX_RemoteCache);
    if (remoteCache) {
      // Owned tells the two kinds of connection apart: 1 for one obtained here, 0 for one the
      // caller passed in. DetachRemote reads it later.
      remoteCache->owned = requested ? 1 : 0;
      remoteCache->remoteName = connection;
      remoteCache->host = host.substr(0, 259);
      char computer[64] = {0};
      kx::LrpComputerName(connection, computer, sizeof computer);
      remoteCache->computerName = computer;
      struct {
        const char* connection;
        int32_t zero;
      } target{connection, 0};
      // The camera is sent counted from 0, so camera 1 becomes channel 0.
      int32_t channel[2] = {audio, camera - 1};
      if (kx::LrpOtherCommand(9, &target, channel)) targetType = dbType;
    }
  }
  if (targetType == 200) {
    if (remoteCache) remoteCache->remoteName = nullptr;
    return 1;
  }
  KXLRP_OPEN open{};
  open.kind = r->value8;
  open.openText = name.c_str();
  open.instantMs1 = r->instantMs1;
  open.instantMs2 = r->instantMs2;
  std::memcpy(&open.start, &r->start, sizeof open.start);
  std::memcpy(&open.end, &r->end, sizeof open.end);
  open.audio = audio;
  open.camera = camera;
  KXLRP_DB_TARGET t{};
  t.dbType = targetType;
  t.remoteName = GetRemoteName();
  const int32_t result = kx::LrpDatabaseCommand(KXLRP_DB_OPEN, &t, &open);
  int opened = 1;
  // Both the answer and the handle are needed. The times and the name are stored only now, so a
  // failed open doesn't leave the object describing a source it never opened.
  if (result && t.handle) {
    handle = t.handle;
    typeFlag = r->serverId;
    instantMs1 = r->instantMs1;
    instantMs2 = r->instantMs2;
    if (dbType == 199) dbType = targetType;
    serverName = name;
    if (remoteCache) {
      remoteCache->serverId = r->serverId;
      // The dates are copied and sorted before the library's array is freed below. LoadNewestDate
      // and FindDate rely on the ascending order.
      remoteCache->dates.clear();
      if (open.replyDateCount > 0 && open.replyDates)
        remoteCache->dates.assign(open.replyDates, open.replyDates + open.replyDateCount);
      else if (open.replyDateCount > 0)
        Trace("$$$ [ 235-KX_NetDatabase ] OpenConnection - Bad Reply ! ( Count : %d )\n", open.replyDateCount);
      std::sort(remoteCache->dates.begin(), remoteCache->dates.end());
    }
    opened = 2;
  }
  void* dates = open.replyDates;
  kx::LrpFreeArray(KXLRP_ARRAY_OPEN_DATES, &dates);
  // A connection obtained here is given up again when the open failed, and the cache must forget
  // its name with it. One that came from the caller is left alone.
  if (opened != 2 && requested) {
    struct {
      const char* connection;
      int32_t zero;
    } target{requested, 0};
    kx::LrpClientCommand(3, &target, nullptr);
    if (remoteCache) remoteCache->remoteName = nullptr;
  }
  // Must wait until the date list has been filled, since the newest date is taken from it.
  if (opened == 2 && r->loadNewest) LoadNewestDate();
  return opened;
}

// Takes a record without the 8-byte header and builds a full one around it. The fields start at
// byte 8 in both, so the copy begins there and stops before the replacement texts, which are set
// to null so that only the text block counts.
int KX_NetDatabase::OpenConnectionRecord(const void* record) {
  if (!record) return OpenConnection(nullptr);
  KXNDB_OPEN_RECORD full{};
  std::memcpy(reinterpret_cast<uint8_t*>(&full) + 8, record,
              std::min(sizeof full - 8, offsetof(KXNDB_OPEN_RECORD, hostText) - 8));
  full.header.commandId = 3;
  full.header.size = sizeof full;
  full.hostText = full.userText = full.passwordText = full.nameText = nullptr;
  return OpenConnection(&full);
}

// Like OpenConnectionRecord, but the given block ends before the connection field. That field
// stays null, so for types other than 151 and 152 a new connection is asked for.
int KX_NetDatabase::OpenConnectionBlock(const void* block) {
  if (!block) return OpenConnection(nullptr);
  KXNDB_OPEN_RECORD full{};
  std::memcpy(reinterpret_cast<uint8_t*>(&full) + 8, block, offsetof(KXNDB_OPEN_RECORD, connection) - 8);
  full.header.commandId = 3;
  full.header.size = sizeof full;
  return OpenConnection(&full);
}

// ---- commands ---------------------------------------------------------------------

int KX_NetDatabase::Command(const KXNDB_COMMAND_HEADER_DATA* command) {
  // Needs a library version of 60 or higher. The command's number selects the handler, and the
  // record must be as long as that handler expects, since its size isn't checked here. An unknown
  // number is traced and answers 0.
  if (!command) return 0;
  if (kx::LrpVersion() <= 59) {
    Trace("$$$ [ 235-KxDBManDll ] KX_NetDatabase::Command - UnSupport !\n");
    return 0;
  }
  const auto found = commandMap.find(command->commandId);
  if (found == commandMap.end() || !found->second) {
    Trace("$$$ [ 235-KxDBManDll ] KX_NetDatabase::Command - UnKnow ! ( Cmd : %d )\n", int(command->commandId));
    return 0;
  }
  return (this->*(found->second))(command);
}

int KX_NetDatabase::OnCmd_TimeLine(const KXNDB_COMMAND_HEADER_DATA* command) {
  Held lock(this);
  if (!lock.taken) return 0;
  if (!handle) {
    Trace("$$$ [ 235-KxDBManDll ] KX_NetDatabase::OnCmd_TimeLine - Error !\n");
    return 0;
  }
  const auto* c = reinterpret_cast<const KXNDB_CMD_TIMELINE*>(command);
  KXLRP_TIMELINE request{24, c->timelineType, c->date, c->bufferSize, c->buffer, c->value};
  int result = Request(KXLRP_DB_TIMELINE, &request, true);
  // The library is asked first; the cache steps in only when it answers 0 and there is a buffer to
  // write to.
  if (result == 0 && remoteCache && c->buffer && c->bufferSize > 0) {
    // From the cache, with the session's own marking.
    KX_DataBase marks;
    // The session object owns the clips in its lists, so it is given copies and the cache keeps
    // its own. The copies go with it at the end of the block.
    for (int a = 0; a < 2; ++a)
      for (auto& e : remoteCache->events[a]) marks.eventArray[a].push_back(std::make_unique<EventItem2>(*e));
    const size_t size = size_t(c->bufferSize);
    const auto& ev = remoteCache->events;
    switch (c->timelineType) {
      case 0:
      case 1:
        marks.MarkDate(c->timelineType, c->date, c->buffer, size, 1, true);
        result = !ev[c->timelineType].empty();
        break;
      case 2:
        if (c->bufferSize < kTimeLineWords) break;
        // The combined timeline marks both lists in one buffer with different values, 1 for list 0
        // and 65536, which is 1 shifted by 16 bits, for list 1. A buffer that is too small leaves
        // the answer at 0.
        marks.MarkDate(0, c->date, c->buffer, size, 1, true);
        marks.MarkDate(1, c->date, c->buffer, size, 65536, false);
        result = !ev[0].empty() || !ev[1].empty();
        break;
    }
  }
  return result;
}

int KX_NetDatabase::OnCmd_DelEvents(const KXNDB_COMMAND_HEADER_DATA* command) {
  Held lock(this);
  if (!lock.taken) return 0;
  if (!handle) {
    Trace("$$$ [ 235-KxDBManDll ] KX_NetDatabase::OnCmd_DelEvents - Error !\n");
    return 0;
  }
  if (remoteCache) {
    Trace("$$$ [ 235-KxDBManDll ] KX_NetDatabase::OnCmd_DelEvents - UnSupport !\n");
    return 0;
  }
  // The payload is a size of 44, then 40 bytes taken from behind the command's 8-byte header, then
  // the value 4: 4 + 40 + 4 fill the 48 bytes. The command must therefore be at least 48 bytes
  // long.
  uint8_t payload[48] = {0};
  const int32_t size = 44, four = 4;
  std::memcpy(payload, &size, 4);
  std::memcpy(payload + 4, reinterpret_cast<const uint8_t*>(command) + 8, 40);
  std::memcpy(payload + 44, &four, 4);
  return Request(38, payload);
}

int KX_NetDatabase::OnCmd_UpdateEvt(const KXNDB_COMMAND_HEADER_DATA* command) {
  Held lock(this);
  if (!lock.taken) return 0;
  if (!handle) {
    Trace("$$$ [ 235-KxDBManDll ] KX_NetDatabase::OnCmd_UpdateEvt - Error !\n");
    return 0;
  }
  if (remoteCache) {
    Trace("$$$ [ 235-KxDBManDll ] KX_NetDatabase::OnCmd_UpdateEvt - UnSupport !\n");
    return 0;
  }
  // The first word is the payload's own size, 12 words of 4 bytes. The words at bytes 20 and 16 of
  // the command change places, and the eight from byte 24 on keep their order, so the command must
  // reach byte 56.
  int32_t payload[12] = {48, 1, At<int32_t>(command, 20), At<int32_t>(command, 16)};
  for (int i = 0; i < 8; ++i) payload[4 + i] = At<int32_t>(command, size_t(24 + 4 * i));
  return Request(40, payload);
}

int KX_NetDatabase::OnCmd_Open(const KXNDB_COMMAND_HEADER_DATA* command) { return OpenConnection(command); }
int KX_NetDatabase::OnCmd_Nothing4(const KXNDB_COMMAND_HEADER_DATA*) { return 0; }
int KX_NetDatabase::OnCmd_Nothing5(const KXNDB_COMMAND_HEADER_DATA*) { return 0; }

// The text may be null, in which case an empty string is sent. The copies stop one byte before the
// end of the zeroed buffer, so a long text is cut and still terminated.
int KX_NetDatabase::OnCmd_BookMarkTime(const KXNDB_COMMAND_HEADER_DATA* command) {
  Held lock(this);
  if (!lock.taken) return 0;
  if (!handle) {
    Trace("$$$ [ 235-KxDBManDll ] KX_NetDatabase::OnCmd_BookMarkTime - Error !\n");
    return 0;
  }
  const auto* c = reinterpret_cast<const KXNDB_CMD_BOOKMARK*>(command);
  char text[260] = {0};
  if (c->text) {
    if (!c->textIsWide) {
      std::strncpy(text, static_cast<const char*>(c->text), sizeof text - 1);
    } else {
      std::wstring wide;
      // The wide text consists of 16-bit units, which are widened one by one because wchar_t has
      // 32 bits on some platforms. Reading stops at the terminator or after 259 units.
      for (const uint16_t* w = static_cast<const uint16_t*>(c->text); *w && wide.size() < 259; ++w)
        wide.push_back(wchar_t(*w));
      const std::string converted = kxp::WideToSystem(wide);
      if (converted.empty() && !wide.empty())
        Trace("$$$ [ 235-KX_MSXMLInterface ] StringToString - Error !");
      else
        std::strncpy(text, converted.c_str(), sizeof text - 1);
    }
  }
  struct {
    uint8_t zero;
    uint8_t kind;
    uint8_t pad[2];
    int32_t value12;
    int32_t value16;
    const char* text;
    // The payload points to the local text buffer, so the request has to be finished with it when
    // it returns. The kind is reduced to its low 8 bits to fit the field.
    KXNDB_TIME time;
  } payload{0, uint8_t(kind & 0xFF), {0, 0}, c->value12, c->value16, text, c->time};
  return Request(41, &payload, true);
}

int KX_NetDatabase::OnCmd_SetEdgeFocus(const KXNDB_COMMAND_HEADER_DATA* command) {
  if (!command) return 0;
  if (!handle) {
    Trace("$$$ [ 235-KxDBManDll ] KX_NetDatabase::OnCmd_SetEdgeFocus - Error !\n");
    return 0;
  }
  // The single word sent is the first one after the command's 8-byte header.
  int32_t payload[1] = {At<int32_t>(command, 8)};
  return Request(42, payload);
}

namespace kx {
// Needs neither an object nor an open handle: the target is of type 152 with handle 0, and five
// words from bytes 8 to 27 of the command are passed on. That is why the handler for command 10
// makes no check for an open database.
int NetCommand10(const KXNDB_COMMAND_HEADER_DATA* command) {
  KXLRP_DB_TARGET target{};
  target.dbType = 152;
  int32_t payload[5];
  for (int i = 0; i < 5; ++i) payload[i] = At<int32_t>(command, size_t(8 + 4 * i));
  return LrpDatabaseCommand(43, &target, payload);
}
}  // namespace kx

int KX_NetDatabase::OnCmd_Command10(const KXNDB_COMMAND_HEADER_DATA* command) { return kx::NetCommand10(command); }
