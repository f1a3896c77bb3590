// The session's clip operations: moving from clip to clip across dates,
// writing clips back into the file, status changes and removal, and the
// views built from media files, from the newest records or around a moment.
//
// Crash safety of every write here (status change, write-back, removal):
// - One clip is one 352-byte record rewritten in place under the header
//   mutex; the header's activeCount is rewritten before it when the record
//   becomes deleted. An interruption between the two leaves the count one
//   low and the clip listed: a count, never a clip, is off.
// - A media file is deleted only after its record was rewritten as deleted,
//   and when the delete is refused the record is written back as it was. So
//   a failed step never leaves a clip listed whose file we removed; dying
//   between the record and the delete leaves a file without a record, which
//   a repair finds again. Nothing is lost by us either way.
// - A record is outside input: its name only ever deletes a file that is
//   one of the recorder's media files (DeleteMediaFile).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/system_time.h"
#include "base/trace.h"
#include "db/clip_time.h"
#include "db/data_base.h"
#include "db/event_record.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

constexpr uint64_t kRecord = kx::kEventRecordSize;
// A clip without times counts as running at a moment this soon after its start.
constexpr int64_t kRunningLimitMs = 300000;

// What playback steps to: shown, readable and finished.
bool Usable(int status) { return kx::IsCountedStatus(status) && status != kx::kStatusUnreadable; }

// A string shorter than the prefix never matches, and an empty prefix matches every string;
// callers that must not match everything check the length first.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Folds ASCII letters only, so the result does not depend on the locale and other bytes pass
// unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Builds the YYYYMMDD key of one day of a month entry: month 202403 and day 7 give 20240307. The
// precision in the format stops reading after six characters, so the month field needs no
// terminator.
std::string DayText(const KX_DateInfo& e, int day) {
  char text[16];
  std::snprintf(text, sizeof text, "%.6s%02d", e.month, day);
  return text;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a path composed from a record names one of the recorder's media
// files: a clip kind's prefix and a media extension, no ".." component, no
// wildcard and no stream or device syntax. Records name nothing else.
bool IsRecorderMediaPath(const std::string& path) {
  if (path.empty()) return false;
  if (path.find_first_of("*?\"<>|") != std::string::npos) return false;
  const size_t colon = path.find(':');
  // The one colon let through is the drive colon at index 1, as in D:\; one at another place, or a
  // second one, would name a stream or a device.
  if (colon != std::string::npos && (colon != 1 || path.find(':', 2) != std::string::npos)) return false;
  size_t begin = 0;
  // Walks the components at either kind of slash. When the loop ends, begin stands on the last
  // component, which is the file name tested below.
  for (;;) {
    const size_t end = path.find_first_of("\\/", begin);
    const std::string part = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (part == "..") return false;
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  const std::string name = Lower(path.substr(begin));
  bool prefixed = false;
  // Both sides are lowered before they are compared, because Windows file names ignore case and a
  // record may spell them either way.
  for (const char* p : kx::kEventKindPrefixes) prefixed = prefixed || StartsWith(name, Lower(p));
  bool extension = false;
  for (const char* e : kx::kFileTypeExtensions) {
    const std::string x = Lower(e);
    extension = extension || (name.size() > x.size() && name.compare(name.size() - x.size(), x.size(), x) == 0);
  }
  // The part between prefix and extension must be there.
  return prefixed && extension && name.size() > 5 + 4;
}

// Moves a time text back by ms and returns it as 17 digits. The amount is split because the
// subtractions take int: 15500 ms becomes 15 s and 500 ms, so 20240301000010000 gives
// 20240229235954500. The seconds are held to the int32 range.
std::string TimeMinus(const std::string& time, int64_t ms) {
  KX_SystemTime t(time);
  t.Sub_Second(int(std::min<int64_t>(ms / 1000, 0x7fffffff)));
  t.Sub_MilliSec(int(ms % 1000));
  return t.GetText();
}

}  // namespace

// ---- moving through clips ------------------------------------------------------------

EventItem2* KX_DataBase::GetPreviousItem(int kind, const char* time, int exact) {
  // The first eight characters select the day, so a shorter text cannot be placed. A text of the
  // date alone sorts before the full names of that day, so the search then steps back to an
  // earlier day.
  if (!time || std::strlen(time) < 8) return nullptr;
  const std::string t(time);
  const int k = ArrayOf(kind);
  auto firstNotEarlier = [&]() -> int {
    auto& array = eventArray[k];
    // The place of the named clip when exact is set and it is found, otherwise the first clip
    // whose name is not less than the text. Either way the element before it is the previous clip:
    // with starts 100, 200 and 300, asking for 200 gives index 1 and the caller steps to 0.
    int at = exact ? FindItem(k, time, 0, -1) : -1;
    if (at < 0)
      at = int(std::lower_bound(array.begin(), array.end(), t,
                                [](const std::unique_ptr<EventItem2>& e, const std::string& v) { return e->fileName < v; }) -
               array.begin());
    return at;
  };
  // In this view the array is the whole range, so the walk steps over unusable clips and ends at
  // the first element without consulting the date index.
  if (viewMode == kViewAll) {
    const int at = firstNotEarlier();
    for (int i = at - 1; i >= 0; --i)
      if (Usable(eventArray[k][i]->status)) return eventArray[k][i].get();
    return nullptr;
  }
  const std::string date = t.substr(0, 8);
  // The search comes after the selection, so that the index it returns belongs to the array as the
  // selection left it.
  if (Set_String_Of_Select_Date(date.c_str(), 0)) {
    const int at = firstNotEarlier();
    if (at > 0) return eventArray[k][at - 1].get();
  }
  // The previous recorded day: earlier in the same month, else the last day
  // of an earlier month entry.
  int index = -1;
  // Finds the latest month entry that is not after the wanted month. Six-digit months compare as
  // text in calendar order.
  for (int i = int(dateArray.size()) - 1; i >= 0; --i)
    if (std::string(dateArray[i].month, 6) <= date.substr(0, 6)) {
      index = i;
      break;
    }
  for (; index >= 0; --index) {
    // Day slots are read only after the month was completed, and through the index that call
    // returns. A month that cannot be completed is passed over in favour of an earlier one.
    const int entry = CompleteMonth(dateArray[index].month);
    if (entry < 0) continue;
    const KX_DateInfo& e = dateArray[entry];
    for (int d = 31; d >= 1; --d) {
      if (!e.dayOffset[d - 1]) continue;
      const std::string day = DayText(e, d);
      // This matters only in the month of the wanted date: for 20240307 the days 31 down to 7 are
      // passed over and 6 is the first candidate. In earlier months every day qualifies.
      if (day >= date) continue;
      if (!Set_String_Of_Select_Date(day.c_str(), 0)) return nullptr;
      const int at = FindItemFrom(day.c_str(), 0, k);
      if (at < 0) return nullptr;
      // The lookup lands on a clip of the day; the loop then advances to the last one with the
      // same date, which is the clip directly before the day asked for.
      int last = at;
      while (last + 1 < int(eventArray[k].size()) && StartsWith(eventArray[k][last + 1]->fileName, day)) ++last;
      return eventArray[k][last].get();
    }
  }
  return nullptr;
}

// Steps forward from a full-length time text. A clip that is found leads to its successor, across
// days if necessary; a time that matches no clip leads to the first usable clip after it in the
// loaded array.
EventItem2* KX_DataBase::Get_Next_Item_By_File(int kind, const char* time, int exact) {
  if (!time || std::strlen(time) != kx::kTimeTextLength) {
    kx::Trace("$$$ [ 235-KX_DataBase ] Get_Next_Item_By_File - Event Time Error ! ( EvtTime : %s, ThreadID : %d )\n",
              time ? time : "", int(kxp::CurrentThreadId()));
    return nullptr;
  }
  const std::string t(time);
  const int k = ArrayOf(kind);
  const int found = exact ? FindItem(k, time, 0, -1) : -1;
  // The upper bound gives the first clip strictly later than the text, so a clip with exactly that
  // name is not returned. This branch stays in the loaded array and gives null at its end; it does
  // not go on to the next day.
  if (found < 0) {
    if (viewMode != kViewAll) Set_String_Of_Select_Date(t.substr(0, 8).c_str(), 0);
    auto& array = eventArray[k];
    auto at = std::upper_bound(array.begin(), array.end(), t,
                               [](const std::string& v, const std::unique_ptr<EventItem2>& e) { return v < e->fileName; });
    for (; at != array.end(); ++at)
      if (Usable((*at)->status)) return at->get();
    return nullptr;
  }
  {
    auto& array = eventArray[k];
    // Clips can share a name while lying in different folders, so all equal names are passed.
    // Otherwise a caller stepping by name would meet the same start time again.
    size_t next = size_t(found) + 1;
    while (next < array.size() && array[next]->fileName == array[found]->fileName) ++next;
    if (next < array.size()) return array[next].get();
  }
  if (viewMode == kViewAll) return nullptr;
  // The next recorded day: later in the same month, else the first day of
  // the next month entry (completed first).
  const std::string date = t.substr(0, 8);
  // When the month of the date has no entry, the search starts at the first later month instead;
  // without one there is nothing to step to.
  int index = FindMonth(date.c_str(), 0, -1);
  if (index < 0) {
    for (size_t i = 0; i < dateArray.size(); ++i)
      if (std::string(dateArray[i].month, 6) > date.substr(0, 6)) {
        index = int(i);
        break;
      }
    if (index < 0) return nullptr;
  }
  for (; size_t(index) < dateArray.size(); ++index) {
    const int entry = CompleteMonth(dateArray[index].month);
    if (entry < 0) continue;
    const KX_DateInfo& e = dateArray[entry];
    for (int d = 1; d <= 31; ++d) {
      if (!e.dayOffset[d - 1]) continue;
      const std::string day = DayText(e, d);
      // The mirror of the backward search: days up to and including the current one are passed
      // over, which has an effect only in the month of the date.
      if (day <= date) continue;
      if (!Set_String_Of_Select_Date(day.c_str(), 1)) return nullptr;
      // The lookup from the bare date gives the place where that day begins in the array of this
      // kind, and its clip is the successor.
      const int at = FindItemFrom(day.c_str(), 0, k);
      return at < 0 ? nullptr : eventArray[k][at].get();
    }
  }
  return nullptr;
}

// Lists the clips of one day in ascending order over repeated calls. The caller starts with a
// cursor of 0 and passes it back unchanged; it is left one past the clip returned, and at the
// array's size once nothing more matches.
EventItem2* KX_DataBase::GetNextItemOfDate(int kind, int* cursor, const char* date) {
  if (!cursor || !date || std::strlen(date) < 8) return nullptr;
  const std::string d(date, 8);
  // Another day is selected only in the date view and only when the view does not start on it, so
  // repeated calls for one day keep the array the cursor refers to.
  if (viewMode == kViewDate && !StartsWith(fromDate, d)) Set_String_Of_Select_Date(d.c_str(), 0);
  auto& array = eventArray[ArrayOf(kind)];
  for (int i = std::max(*cursor, 0); i < int(array.size()); ++i) {
    if (StartsWith(array[i]->fileName, d)) {
      *cursor = i + 1;
      return array[i].get();
    }
  }
  *cursor = int(array.size());
  return nullptr;
}

// Lists the clips of one day in descending order. The cursor left after a match at element 0 is -2
// and not -1, because -1 would begin again at the last element and the caller's loop would never
// end.
EventItem2* KX_DataBase::GetPreviousItemOfDate(int kind, int* cursor, const char* date) {
  // The cursor is the next element to look at, -1 for the last one; once
  // the first element was passed it stays below -1.
  if (!cursor || !date || std::strlen(date) < 8 || *cursor < -1) return nullptr;
  const std::string d(date, 8);
  if (d < fromDate || d > toDate) Set_String_Of_Select_Date(d.c_str(), 0);
  auto& array = eventArray[ArrayOf(kind)];
  // The cursor is held to the last element, because the array may have shrunk between two calls
  // when the caller removed clips.
  int i = *cursor == -1 ? int(array.size()) - 1 : std::min(*cursor, int(array.size()) - 1);
  for (; i >= 0; --i) {
    if (StartsWith(array[i]->fileName, d)) {
      *cursor = i > 0 ? i - 1 : -2;
      return array[i].get();
    }
  }
  *cursor = -2;
  return nullptr;
}

// Goes back through the month entries, selects the last recorded day of each and takes the later
// of the two arrays' last clips. A month that gives no clip is passed over. The call changes the
// selected date of the view.
EventItem2* KX_DataBase::GetNewestItem() {
  for (int index = int(dateArray.size()) - 1; index >= 0; --index) {
    const int entry = CompleteMonth(dateArray[index].month);
    if (entry < 0) continue;
    const int last = dateArray[entry].LastDay();
    if (!last) continue;
    if (!Set_String_Of_Select_Date(DayText(dateArray[entry], last).c_str(), 0)) continue;
    EventItem2* a = eventArray[0].empty() ? nullptr : eventArray[0].back().get();
    EventItem2* b = eventArray[1].empty() ? nullptr : eventArray[1].back().get();
    // The arrays are in name order and names begin with the start time, so the last elements are
    // the newest of their kinds. On equal names the one from array 0 is returned.
    if (a && b) return a->fileName < b->fileName ? b : a;
    if (a || b) return a ? a : b;
  }
  return nullptr;
}

// Reads the file from its first record until one has a wanted status, leaving that record in item.
// Protected clips count only on request. On failure after opening item is reset, so the last
// rejected record does not remain in it.
int KX_DataBase::FindFirstUsable(EventItem2* item, int includeProtected) {
  if (!item || !OpenForUse(kWaitForever, 0)) return 0;
  int found = 0;
  if (Seek(DataOffset())) {
    while (ReadNextValid(item, 1, 0)) {
      const int s = item->status;
      if (s == kx::kStatusNormal || s == kx::kStatusNormal2 || (includeProtected && s == kx::kStatusProtected)) {
        found = 1;
        break;
      }
    }
  }
  if (!found) item->Reset();
  CloseLogDB();
  return found;
}

// Answers from the loaded array 1 without reading the file. A null or empty prefix asks whether
// the array holds anything at all.
int KX_DataBase::HasDaylightClips(const char* prefix) {
  if (!prefix || !*prefix) return eventArray[1].empty() ? 0 : 1;
  for (const auto& e : eventArray[1])
    if (StartsWith(e->fileName, prefix)) return 1;
  return 0;
}

// ---- writing clips back ----------------------------------------------------------------

int KX_DataBase::UpdateRecordInBuffer(const EventItem2& item, const uint8_t* chunk, size_t records) {
  // The result is the record's position within this chunk, -1 when the search must go on with the
  // next chunk, or -2 when a later date was met and no further chunk can hold the clip.
  for (size_t k = 0; k < records; ++k) {
    const uint8_t* r = chunk + k * kRecord;
    const std::string name = kx::RecordFileName(r);
    // The name alone is not enough, since both kinds can have a clip with the same start. Both
    // kind values are normalised first, so different raw values that belong to one list still
    // match.
    if (name == item.fileName && kx::NormalizeListIndex(r[kx::kRecEventKind]) == kx::NormalizeListIndex(item.eventKind))
      return int(k);
    // A later date ends the search, not a later name: the clips of the hour
    // the clocks repeat come after clips that started later on the clock.
    if (name.compare(0, 8, item.fileName, 0, 8) > 0) return -2;
  }
  return -1;
}

// Finds the record of item by name and kind and rewrites it in place. The offset is a hint where
// to begin, and the search only goes forward from it. A result of 1 means the record was found and
// no write failed, which includes the cases where nothing was written.
int KX_DataBase::UpdateRecord(EventItem2* item, int force, int64_t offset, int64_t* outOffset) {
  if (!item || item->fileName.empty()) return 0;
  // An offset before the data area, such as the -1 callers pass, is replaced by the load start of
  // the clip's own date.
  if (offset < int64_t(DataOffset())) offset = FindLoadStart(item->fileName.substr(0, 8).c_str(), nullptr);
  if (!OpenForUse(kWaitForever, 0)) return 0;
  const uint64_t start = DataOffset();
  // Without a day of its own in the view the record is looked for from the
  // first one: slower, never missed.
  if (offset < int64_t(start)) offset = int64_t(start);
  const uint64_t count = RecordsInFile();
  // Rounds up to a whole record, so a start inside a record begins with the next one: 353 bytes
  // into the data gives (353 + 351) / 352 = 2, while 352 bytes gives exactly 1.
  uint64_t index = (uint64_t(offset) - start + kRecord - 1) / kRecord;
  std::vector<uint8_t> chunk(size_t(kLoadChunkRecords) * kRecord);
  int found = 0;
  while (index < count && Seek(start + index * kRecord)) {
    const uint64_t n = std::min<uint64_t>(kLoadChunkRecords, count - index);
    if (!ReadBytes(chunk.data(), unsigned(n * kRecord))) break;
    const int at = UpdateRecordInBuffer(*item, chunk.data(), size_t(n));
    if (at == -2) break;
    if (at < 0) {
      index += n;
      continue;
    }
    found = 1;
    uint8_t* r = chunk.data() + size_t(at) * kRecord;
    const uint64_t where = start + (index + uint64_t(at)) * kRecord;
    // The decision rests on the status now in the file, not on the one in item, which may already
    // carry the new value.
    const int old = r[kx::kRecStatus];
    if (force || kx::IsLoadedStatus(old)) {
      // A record deleted already is not deleted twice: activeCount would
      // be lowered for it again.
      if (!(old == kx::kStatusDeleted && item->status == kx::kStatusDeleted)) {
        item->StoreToRecord(r, false);
        // A failed write turns the result to 0, but the offset is still reported below. Callers
        // may use that offset only after a result of 1.
        if (!WriteRecordAt(where, r, 0)) found = 0;
      }
      if (outOffset) *outOffset = int64_t(where);
    } else {
      // Without force a record whose status is not a loaded one is left as it is. If its media
      // file is gone, item takes over that status with size 0, so the caller's copy follows the
      // file. No offset is reported here.
      item->ComposeFullFileName();
      if (kxp::GetAttributes(item->fullFileName, nullptr) == kxp::kInvalidAttributes) {
        item->fileSize = 0;
        item->status = old;
      }
    }
    break;
  }
  CloseLogDB();
  return found;
}

int KX_DataBase::UpdateItem(int index, const EventItem2& item, int write, int64_t option) {
  // A clip still being recorded is not edited through this call, and only kinds 0 and 1 have an
  // array to look in.
  if (item.status == kx::kStatusInProgress || item.eventKind < 0 || item.eventKind >= 2) return 0;
  EventItem2* element = GetItem(item.eventKind, index, 0);
  // The name is compared because the index may be out of date after a removal; without the check
  // another clip would be overwritten.
  if (!element || element->fileName != item.fileName) return 0;
  // The work is done on a copy and assigned to the element last, so a failed record write leaves
  // memory unchanged. UpdateRecord may also adjust the copy's size and status, and those values
  // then reach the view.
  EventItem2 copy(item);
  if (write && IsWritable()) {
    if (!UpdateRecord(&copy, int(option), -1, nullptr)) return 0;
  }
  *element = copy;
  return 1;
}

// Applies a list of changes in one pass. Within each kind the list must follow the array's order,
// because each search resumes behind the previous match: after a hit at 4 the next one starts at
// 5. An item that is not found leaves that position alone.
int KX_DataBase::UpdateItems(const std::vector<EventItem2>& list, int write, int64_t option) {
  int updated = 0;
  size_t from[2] = {0, 0};
  int64_t offset = -1;
  for (const EventItem2& item : list) {
    if (item.eventKind < 0 || item.eventKind >= 2) continue;
    auto& array = eventArray[item.eventKind];
    size_t i = from[item.eventKind];
    while (i < array.size() && array[i]->fileName != item.fileName) ++i;
    if (i >= array.size()) continue;
    from[item.eventKind] = i + 1;
    EventItem2& e = *array[i];
    e.status = item.status;
    // The status is always taken over, but size and times only when the item carries them, so an
    // item that holds just a status does not erase values already known.
    if (item.flags & kx::kFlagExtTag) {
      e.fileSize = item.fileSize;
      e.flags |= kx::kFlagExtTag;
    }
    if (item.HasTimes()) {
      e.startTime = item.startTime;
      e.endTime = item.endTime;
      e.durationMs = item.durationMs;
      e.flags |= kx::kFlagTimes;
    }
    updated = 1;
    if (write && IsWritable()) {
      // The place of the last record found becomes the start for the next one, which saves the
      // search by date. When no place was reported the hint returns to -1 and that search is used
      // again. With writing on, the list must therefore follow the file's order across both kinds.
      int64_t at = -1;
      if (UpdateRecord(&e, int(option), offset, &at)) offset = at;
    }
  }
  return updated;
}

// Removes the media file the item names. The result is 1 when the file is gone afterwards, so one
// that was already missing counts as success and its record can still be marked deleted.
int KX_DataBase::DeleteMediaFile(EventItem2* item) {
  if (!item) return 0;
  // The path is composed here from the item's current fields, so the checks and the delete below
  // work on one and the same name.
  item->ComposeFullFileName();
  const std::string& name = item->fullFileName;
  if (!IsRecorderMediaPath(name)) {
    kx::Trace("$$$ [ 235-KX_DataBase ] DeleteMediaFile - Refused ! ( File : %s )\n", name.c_str());
    return 0;
  }
  const uint32_t a = kxp::GetAttributes(name, nullptr);
  if (a == kxp::kInvalidAttributes) return 1;
  // A directory can carry a name that passes the path check, so the attributes are tested as well
  // before anything is deleted.
  if (a & kxp::kAttrDirectory) {
    kx::Trace("$$$ [ 235-KX_DataBase ] DeleteMediaFile - Refused ! ( File : %s )\n", name.c_str());
    return 0;
  }
  // Windows refuses to delete a read-only file, so that attribute is cleared first.
  if (a & kxp::kAttrReadOnly) kxp::SetAttributes(name, a & ~uint32_t(kxp::kAttrReadOnly | kxp::kAttrDirectory), nullptr);
  return kxp::PlainDelete(name, nullptr) ? 1 : 0;
}

// Decides whether records and header may be rewritten. The status and removal methods ask this
// first; where it is false, the changes they make to clips stay in the loaded arrays.
bool KX_DataBase::IsWritable() const { return !isBackup && !readOnly && host == "local"; }

// Marks clip deleted in the file and then removes its media file; when the
// media file cannot go, the record is written back as it was. 1 when both
// went, or the record alone without deleteFile.
int KX_DataBase::DeleteClipEverywhere(EventItem2* clip, bool deleteFile) {
  if (!IsWritable()) {
    // There is no record to mark in this case, so the result depends only on the media file, and
    // only when its removal was asked for.
    if (deleteFile && !DeleteMediaFile(clip)) return 0;
    return 1;
  }
  // The status is changed on a copy. The caller's clip keeps the old one, which is needed to
  // restore the record and to leave the view as it was on failure.
  EventItem2 deleted(*clip);
  deleted.status = kx::kStatusDeleted;
  int64_t at = -1;
  // Force is set so that the record is marked whatever status the file holds. The place it reports
  // is where the restore below will look.
  if (!UpdateRecord(&deleted, 1, -1, &at)) return 0;
  if (!deleteFile || DeleteMediaFile(clip)) return 1;
  EventItem2 restore(*clip);
  restore.status = clip->status;
  RestoreRecord(restore, at);
  return 0;
}

// Undoes a deletion mark after the media file could not be removed. The file was closed in
// between, so the record is read again and touched only if it is still deleted and still bears the
// same name; another writer may have changed it.
void KX_DataBase::RestoreRecord(const EventItem2& item, int64_t offset) {
  if (offset < 0 || !OpenForUse(kWaitForever, 0)) return;
  uint8_t r[kRecord];
  if (Seek(uint64_t(offset)) && ReadBytes(r, unsigned(kRecord)) && r[kx::kRecStatus] == kx::kStatusDeleted &&
      kx::RecordFileName(r) == item.fileName) {
    // Only the status byte is put back; the rest of the record stays as just read.
    r[kx::kRecStatus] = uint8_t(item.status);
    if (WriteRecordAt(uint64_t(offset), r, 0)) {
      // Marking the record deleted lowered the count, so bringing the clip back raises it by one.
      // This is done only after the record was written, so a failed write does not count a clip
      // that is still deleted.
      ++header.activeCount;
      WriteHeader();
    }
  }
  CloseLogDB();
}

// ---- status changes and removal ----------------------------------------------------------

int KX_DataBase::ChangeClipStatus(int kind, int index, int status, bool force, bool write, bool deleteFile) {
  // Two routes: a deletion takes the clip out of the array after the file work succeeded, any
  // other status is tried on a copy that replaces the clip at the end. In both, a result of 0
  // leaves the loaded clip's status and place unchanged.
  auto& array = eventArray[ArrayOf(kind)];
  if (index < 0 || size_t(index) >= array.size()) return 0;
  EventItem2* clip = array[index].get();
  if (status == kx::kStatusDeleted) {
    if (!kx::DecideStatusChange(clip->status, status, force).allowed) return 0;
    if (write && !DeleteClipEverywhere(clip, deleteFile)) return 0;
    RemoveFromArray(kind, index);
    return 1;
  }
  EventItem2 changed(*clip);
  changed.ComposeFullFileName();
  // Read before SetStatus, so that the media file's former attributes are at hand if the record
  // cannot be written.
  const uint32_t attributes = kxp::GetAttributes(changed.fullFileName, nullptr);
  if (!changed.SetStatus(status, force)) return 0;
  // The record is written without force, so one whose status in the file is not a loaded one is
  // not overwritten. When the write fails, the saved attributes are put back without the directory
  // bit; if no bit remains, the normal attribute stands for none.
  if (write && IsWritable() && !UpdateRecord(&changed, 0, -1, nullptr)) {
    // The record keeps the old status: so does the media file.
    if (attributes != kxp::kInvalidAttributes)
      kxp::SetAttributes(changed.fullFileName, (attributes & ~uint32_t(kxp::kAttrDirectory)) ? (attributes & ~uint32_t(kxp::kAttrDirectory)) : uint32_t(kxp::kAttrNormal), nullptr);
    return 0;
  }
  *clip = changed;
  return 1;
}

// Takes a clip out of memory only; disk work must be finished before. The index is not checked
// here, so the caller must have validated it.
void KX_DataBase::RemoveFromArray(int kind, int index) {
  auto& array = eventArray[ArrayOf(kind)];
  EventItem2* clip = array[index].get();
  if (clip->fileName == newestName) {
    // The clip before it becomes the newest.
    if (index > 0) {
      newestName = array[index - 1]->fileName;
      newestKind = array[index - 1]->eventKind;
    } else {
      newestName.clear();
    }
    // The old offset belonged to the removed clip's record, and the place of the new newest one is
    // not known here.
    newestOffset = -1;
  }
  // The live pointer refers to an element the array owns. It must be cleared before the erase,
  // which destroys that clip and would leave the pointer dangling.
  if (clip == liveItem) liveItem = nullptr;
  // From here on, pointers to this clip are invalid and each later clip's index is one lower.
  // Loops that remove clips therefore run from the end.
  array.erase(array.begin() + index);
  ClearTimeLines();
}

// Finds a clip by name and, when a folder is given, the one lying in it. Equal names stand next to
// each other in the sorted array, so the scan goes on from the first hit only while the name stays
// the same.
int KX_DataBase::IndexOf(int kind, const std::string& name, const std::string* folder) {
  auto& array = eventArray[ArrayOf(kind)];
  int at = FindItem(kind, name.c_str(), 0, -1);
  if (at < 0) return -1;
  for (; size_t(at) < array.size() && array[at]->fileName == name; ++at)
    if (!folder || array[at]->folder == *folder) return at;
  return -1;
}

// Applies one status to each listed clip. The result tells whether any of them was found, not
// whether its change succeeded.
int KX_DataBase::SetStatusOfItems(std::vector<EventItem2>* list, int status, int write) {
  if (!list) return 0;
  int found = 0;
  for (size_t n = list->size(); n-- > 0;) {
    EventItem2& wanted = (*list)[n];
    if (wanted.status == kx::kStatusInProgress || wanted.fileName.size() < 8) continue;
    const int kind = ArrayOf(wanted.eventKind);
    const std::string date = wanted.fileName.substr(0, 8);
    int cursor = -1;
    EventItem2* clip = nullptr;
    // Walks the clip's day from its latest clip backwards, which also selects the day when it lies
    // outside the view. Names descend on the way, so the first earlier name proves the clip is not
    // there.
    while ((clip = GetPreviousItemOfDate(kind, &cursor, date.c_str())) != nullptr) {
      if (clip->fileName == wanted.fileName) break;
      if (clip->fileName < wanted.fileName) {
        clip = nullptr;
        break;
      }
    }
    if (!clip) continue;
    found = 1;
    if (clip->status == kx::kStatusDeleted) continue;
    // The walk gives a pointer, while removal needs an index; name and folder together identify
    // the same clip among equal names.
    const int index = IndexOf(kind, clip->fileName, &clip->folder);
    if (status == kx::kStatusDeleted) {
      // The listed item names the media file to delete.
      EventItem2 media(wanted);
      if (write && IsWritable()) {
        EventItem2 deleted(*clip);
        deleted.status = kx::kStatusDeleted;
        int64_t at = -1;
        // The record is marked first and the media file deleted second. If either fails, the clip
        // stays in the array, and after a refused delete its record is restored.
        if (!UpdateRecord(&deleted, 1, -1, &at)) continue;
        if (!DeleteMediaFile(&media)) {
          RestoreRecord(*clip, at);
          continue;
        }
      }
      RemoveFromArray(kind, index);
    } else {
      ChangeClipStatus(kind, index, status, true, write != 0, false);
    }
  }
  return found;
}

// Each name is looked for in array 0 first and then in array 1, and only the first hit is changed.
// Changes are not forced, so a clip whose status forbids the change is left alone.
int KX_DataBase::SetStatusOfNames(const std::vector<std::string>& names, int status, int write) {
  int found = 0;
  for (const std::string& name : names) {
    for (int kind = 0; kind < 2; ++kind) {
      const int index = IndexOf(kind, name, nullptr);
      if (index < 0) continue;
      found = 1;
      EventItem2* clip = eventArray[kind][index].get();
      if (status != kx::kStatusDeleted) {
        ChangeClipStatus(kind, index, status, false, write != 0, false);
        break;
      }
      if (!kx::DecideStatusChange(clip->status, status, false).allowed) break;
      // Only a clip whose media file is gone already loses its record here.
      clip->ComposeFullFileName();
      const bool gone = kxp::GetAttributes(clip->fullFileName, nullptr) == kxp::kInvalidAttributes;
      // If the media file still exists, the record stays as it is and the clip only leaves the
      // loaded view. A failed record write keeps it in the view too.
      if (write && gone && IsWritable()) {
        EventItem2 deleted(*clip);
        deleted.status = kx::kStatusDeleted;
        if (!UpdateRecord(&deleted, 1, -1, nullptr)) break;
      }
      RemoveFromArray(kind, index);
      break;
    }
  }
  return found;
}

int KX_DataBase::SetStatusOfItem(const EventItem2& item, int status, int write, int kind) {
  const int index = IndexOf(kind, item.fileName, &item.folder);
  if (index < 0) return 0;
  // The change is forced, and a deletion takes the media file along. The result is 1 once the clip
  // was found, even if the change itself was refused.
  ChangeClipStatus(kind, index, status, true, write != 0, true);
  return 1;
}

int KX_DataBase::SetStatusByPrefix(const char* prefix, int status, int write, int kind) {
  if (!prefix) return 0;
  auto& array = eventArray[ArrayOf(kind)];
  int found = 0;
  // Runs from the end, because a deletion shifts only the elements behind the current one, and
  // those were already visited.
  for (size_t i = array.size(); i-- > 0;) {
    if (i >= array.size() || !StartsWith(array[i]->fileName, prefix)) continue;
    found = 1;
    ChangeClipStatus(kind, int(i), status, true, write != 0, true);
  }
  return found;
}

int KX_DataBase::RemoveItemAt(int index, int deleteFiles, int kind) {
  auto& array = eventArray[ArrayOf(kind)];
  if (index < 0 || size_t(index) >= array.size()) return 0;
  // A copy is handed to the deletion, so the path it composes does not alter the element if that
  // step fails.
  EventItem2 clip(*array[index]);
  if (clip.status == kx::kStatusInProgress) return 0;
  // A clip already marked deleted needs no disk work and only leaves the array.
  if (clip.status != kx::kStatusDeleted && !DeleteClipEverywhere(&clip, deleteFiles != 0)) return 0;
  RemoveFromArray(kind, index);
  return 1;
}

// Removes the listed clips and takes each success out of the list, so what remains afterwards is
// what was not found or could not be removed.
int KX_DataBase::RemoveItems(std::vector<EventItem2>* list, int deleteFiles) {
  if (!list) return 0;
  int removed = 0;
  for (size_t n = 0; n < list->size();) {
    const EventItem2& item = (*list)[n];
    const int index = item.eventKind < 2 ? IndexOf(item.eventKind, item.fileName, &item.folder) : -1;
    if (index >= 0 && RemoveItemAt(index, deleteFiles, item.eventKind)) {
      ++removed;
      // The erase moves the next entry to position n, so n advances only when an entry is kept.
      list->erase(list->begin() + n);
    } else {
      ++n;
    }
  }
  return removed;
}

int KX_DataBase::RemoveItemByKey(const char* key, int deleteFiles, int kind) {
  if (!key || std::strlen(key) < kx::kTimeTextLength) return 0;
  const std::string k(key);
  if (!Set_String_Of_Select_Date(k.substr(0, 8).c_str(), 0)) return 0;
  // The key supplies the day with its first eight characters and the time with its last nine; what
  // lies between is ignored. With 20240307 selected, the key 20240307-121530250 gives the name
  // 20240307121530250. The date part is taken from the view after the selection.
  const std::string name = fromDate.substr(0, 8) + k.substr(k.size() - 9);
  const int index = IndexOf(kind, name, nullptr);
  return index < 0 ? 0 : RemoveItemAt(index, deleteFiles, kind);
}

int KX_DataBase::RemoveDate(const char* prefix, int deleteFiles, int kind) {
  if (!prefix || std::strlen(prefix) < 4) return 0;
  const std::string p(prefix);
  int count = 0;
  // The view's bounds are cut to the length of the prefix before comparing: a view from 20240305
  // to 20240307 covers the prefix 20240306, which is then removed through memory. Otherwise the
  // file itself is searched.
  const bool loaded =
      viewMode == kViewAll || (p >= fromDate.substr(0, p.size()) && p <= toDate.substr(0, p.size()) && !fromDate.empty());
  if (loaded) {
    for (int k = 0; k < 2; ++k) {
      if (kind != -1 && ArrayOf(kind) != k) continue;
      auto& array = eventArray[k];
      // Names ascend, so going backwards the first name that sorts before the prefix ends the
      // search. Removal from the end also keeps the indexes still to be visited valid.
      for (size_t i = array.size(); i-- > 0;) {
        if (i >= array.size()) continue;
        const std::string& name = array[i]->fileName;
        if (name.compare(0, p.size(), p) < 0) break;
        if (StartsWith(name, p) && RemoveItemAt(int(i), deleteFiles, k)) ++count;
      }
    }
  } else {
    count = RemoveOnDisk(prefix);
  }
  if (p.size() >= 8) {
    const int index = FindMonth(p.c_str(), 0, -1);
    int day = 0;
    // The day is the seventh and eighth digit: 20240307 clears slot 6. A slot of 0 means no clips
    // that day, and a month without any remaining day loses its entry.
    if (index >= 0 && kx::ReadDigits(p.data() + 6, 2, &day) && day >= 1 && day <= 31) {
      dateArray[index].dayOffset[day - 1] = 0;
      if (!dateArray[index].LastDay()) dateArray.erase(dateArray.begin() + index);
    }
  } else {
    for (size_t i = dateArray.size(); i-- > 0;)
      if (StartsWith(std::string(dateArray[i].month, 6), p.substr(0, std::min<size_t>(6, p.size())))) {
        dateArray.erase(dateArray.begin() + i);
        break;
      }
  }
  return count;
}

// Deletes clips outside the loaded view by scanning records in the file. The result counts the
// clips whose record and media file were both dealt with; the first failure stops the scan and
// earlier removals stand.
int KX_DataBase::RemoveOnDisk(const char* prefix) {
  if (!prefix || std::strlen(prefix) < 4 || !IsAttached() || !IsWritable()) return 0;
  const std::string p(prefix);
  int64_t start = -1;
  // A year has no month to look up, so the scan starts at the last recorded day of the month entry
  // before it, or at that entry's probe offset. With entries 202311 and 202402 the prefix 2024
  // starts in 202311. Without an earlier entry it starts at the first record.
  if (p.size() == 4) {
    int first = -1;
    for (size_t i = 0; i < dateArray.size() && first < 0; ++i)
      if (StartsWith(std::string(dateArray[i].month, 6), p)) first = int(i);
    if (first > 0) {
      const int prev = CompleteMonth(dateArray[first - 1].month);
      if (prev >= 0) {
        const int last = dateArray[prev].LastDay();
        start = last ? dateArray[prev].DayOffset(last) : dateArray[prev].probeOffset;
      }
    }
  } else {
    start = FindLoadStart(p.substr(0, 6).c_str(), nullptr);
  }
  if (!OpenForUse(kWaitForever, 0)) return 0;
  const uint64_t data = DataOffset();
  if (start < int64_t(data)) start = int64_t(data);
  const uint64_t count = RecordsInFile();
  uint64_t index = (uint64_t(start) - data + kRecord - 1) / kRecord;
  std::vector<uint8_t> chunk(size_t(kLoadChunkRecords) * kRecord);
  int removed = 0;
  bool failed = false;
  // The scan runs to the end of the file and does not stop at a later date, so a record that lies
  // out of order is still found.
  while (!failed && index < count && Seek(data + index * kRecord)) {
    const uint64_t n = std::min<uint64_t>(kLoadChunkRecords, count - index);
    if (!ReadBytes(chunk.data(), unsigned(n * kRecord))) break;
    for (uint64_t k = 0; k < n && !failed; ++k) {
      uint8_t* r = chunk.data() + k * kRecord;
      // Deleted ones are gone already and do not count again.
      if (r[kx::kRecStatus] == kx::kStatusDeleted || !StartsWith(kx::RecordFileName(r), p)) continue;
      EventItem2 clip;
      // The clip is filled before the status byte is changed, so it describes the record as it
      // was; its fields supply the media path further down.
      clip.LoadFromRecord(r, false);
      clip.host = host;
      const uint8_t old = r[kx::kRecStatus];
      const uint64_t where = data + (index + k) * kRecord;
      r[kx::kRecStatus] = kx::kStatusDeleted;
      if (!WriteRecordAt(where, r, 0)) {
        failed = true;
        break;
      }
      if (!DeleteMediaFile(&clip)) {
        // The clip stays whole: its record goes back as it was.
        r[kx::kRecStatus] = old;
        // The count is raised again only if the old status was really written back, which keeps it
        // in step with the record.
        if (WriteRecordAt(where, r, 0)) {
          ++header.activeCount;
          WriteHeader();
        }
        failed = true;
        break;
      }
      ++removed;
    }
    index += n;
  }
  CloseLogDB();
  return removed;
}

// ---- views from media files ------------------------------------------------------------

void KX_DataBase::CollectMediaFiles(const char* folder, int channelNumber, int withAudio,
                                    std::vector<std::string>* list, const char* from, const char* to) {
  CollectMediaFilesBelow(folder, channelNumber, withAudio, list, from, to, 0);
}

// Appends the media files below a folder, descending into its subfolders. The optional range
// prunes folders by name only; the files themselves are not checked against it.
void KX_DataBase::CollectMediaFilesBelow(const char* folder, int channelNumber, int withAudio,
                                         std::vector<std::string>* list, const char* from, const char* to,
                                         int depth) {
  // Recorder disks are a few levels deep; a loop of links must not recurse forever.
  if (!folder || !*folder || !list || depth > 16) return;
  std::string base(folder);
  if (base.back() != '\\') base += '\\';
  const bool ranged = from && to && std::strlen(from) >= 8 && std::strlen(to) >= 8;
  int fromYear = 0, toYear = 0, fromDay = 0, toDay = 0;
  if (ranged) {
    kx::ReadDigits(from, 4, &fromYear);
    kx::ReadDigits(to, 4, &toYear);
    kx::ReadDigits(from, 8, &fromDay);
    kx::ReadDigits(to, 8, &toDay);
  }
  const std::string wanted = withAudio ? ".wav" : ".avi";
  std::vector<kxp::FindEntry> entries = kxp::FindFiles(base + "*.*");
  // The file system's order is not fixed, so entries are sorted without regard to case. This
  // matters because OpenFromFiles keeps the first of two files with the same name and kind.
  std::sort(entries.begin(), entries.end(),
            [](const kxp::FindEntry& a, const kxp::FindEntry& b) { return Lower(a.name) < Lower(b.name); });
  for (const kxp::FindEntry& e : entries) {
    // Following these two entries would search the same folder again or climb out of it.
    if (e.name == "." || e.name == "..") continue;
    if (e.attributes & kxp::kAttrDirectory) {
      if (ranged && e.name.size() == 4 && AllDigits(e.name)) {
        int mmdd = 0;
        kx::ReadDigits(e.name.data(), 4, &mmdd);
        // A four-digit folder is read as month and day without a year, so it is tried with the
        // year of each bound. For 20231230 to 20240102, folder 1231 fits as 20231231 and 0101 as
        // 20240101, while 0615 fits neither and is skipped with all below it.
        const int a = fromYear * 10000 + mmdd, b = toYear * 10000 + mmdd;
        if (!(a >= fromDay && a <= toDay) && !(b >= fromDay && b <= toDay)) continue;
      }
      CollectMediaFilesBelow((base + e.name).c_str(), channelNumber, withAudio, list, from, to, depth + 1);
    } else if (Lower(e.name).find(wanted) != std::string::npos) {
      list->push_back(base + e.name);
    }
  }
}

int KX_DataBase::OpenFromFiles(int channelNumber, int audio, int count, const char* const* paths, int keepProtection) {
  // An open view is closed before the arguments are checked, so even a call that returns 0 leaves
  // no view open.
  if (viewMode != kViewNone) CloseDatabase();
  if (!paths || count <= 0) return 0;
  // AddItem needs a view to add to.
  viewMode = kViewAll;
  bool any = false;
  for (int i = 0; i < count; ++i) {
    if (!paths[i]) continue;
    EventItem2 item;
    if (!item.BuildFromMediaFile(paths[i], keepProtection != 0)) continue;
    const bool kept = audio ? item.fileType == 1 : item.fileType == 0;
    if (!kept || item.fileName.size() < 8) continue;
    const int kind = item.eventKind == 1 ? 1 : 0;
    item.eventKind = kind;
    // A second file with the same name and kind is ignored, so the first path in the list wins.
    if (IndexOf(kind, item.fileName, nullptr) >= 0) continue;
    // These clips have no record, so 1 stands in for the file offset. It must not be 0, which
    // would mark the day as having no clips.
    AddDate(item.fileName.substr(0, 8).c_str(), 1);
    if (AddItem(item, -1) >= 0) any = true;
  }
  if (!any) {
    CloseDatabase();
    return 0;
  }
  SetChannel(audio ? 1 : 0, channelNumber);
  origin = kOriginMediaFiles;
  const auto& a = eventArray[0];
  const auto& b = eventArray[1];
  // At least one array has an element here, so the choice never falls on an empty one. When both
  // are filled, the later last name decides, and a tie goes to array 0.
  const int newest = a.empty() ? 1 : b.empty() ? 0 : (a.back()->fileName < b.back()->fileName ? 1 : 0);
  const EventItem2& last = *eventArray[newest].back();
  newestKind = last.eventKind;
  newestName = last.fileName;
  toDate = firstDate = last.fileName.substr(0, 8);
  fromDate = eventArray[newest].front()->fileName.substr(0, 8);
  return 1;
}

int KX_DataBase::OpenFromFolders(int channelNumber, int audio, int count, const char* const* folders,
                                 const char* from, const char* to) {
  if (!folders || count <= 0) return 0;
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) CollectMediaFiles(folders[i], channelNumber, audio, &files, from, to);
  // These pointers refer to the strings in files, which must neither change nor go away until the
  // call below returns.
  std::vector<const char*> paths;
  for (const std::string& f : files) paths.push_back(f.c_str());
  // Protection is kept as the files carry it: building the view never
  // changes the disk.
  return OpenFromFiles(channelNumber, audio, int(paths.size()), paths.data(), 1);
}

// ---- views of part of a file ---------------------------------------------------------------

int KX_DataBase::OpenRecent(const char* dbPath, int64_t windowMs, KX_DriveLock* lock) {
  if (viewMode != kViewNone) CloseDatabase();
  if (!dbPath) return 0;
  const int code = Attach(dbPath, -1, 0, 0, lock);
  if (code != kAttachOk) {
    // A failed attach can still leave the object attached, and that state is released before
    // returning.
    if (IsAttached()) Detach(0);
    return 0;
  }
  origin = kOriginRecent;
  viewMode = kViewAll;
  // The file is attached at this point, so the call succeeds with an empty view even when the
  // records cannot be read now.
  if (!OpenForUse(kWaitForever, 0)) return 1;
  const uint64_t data = DataOffset();
  const uint64_t count = RecordsInFile();
  std::vector<uint8_t> chunk(size_t(kLoadChunkRecords) * kRecord);
  std::string limit;
  bool done = false;
  // Reads chunks from the end towards the start, since only the newest records matter. With 100
  // records and chunks of 40 it reads 60 to 99, then 20 to 59, then 0 to 19, and stops early once
  // the window is passed.
  for (uint64_t end = count; end > 0 && !done;) {
    const uint64_t n = std::min<uint64_t>(kLoadChunkRecords, end);
    const uint64_t first = end - n;
    if (!Seek(data + first * kRecord) || !ReadBytes(chunk.data(), unsigned(n * kRecord))) break;
    for (uint64_t k = n; k-- > 0;) {
      const uint8_t* r = chunk.data() + k * kRecord;
      if (!kx::IsLoadedStatus(r[kx::kRecStatus])) continue;
      const std::string name = kx::RecordFileName(r);
      kx::ClipClock clock;
      // A name that is not a valid clip time is skipped, because the newest name is the base of
      // the time limit and a bad one would spoil it.
      if (!kx::ClipClock::Parse(name, &clock)) continue;
      const uint64_t offset = data + (first + k) * kRecord;
      if (limit.empty()) {
        // The window is counted back from the newest clip, not from the current time: a newest
        // clip at 12:00:00.000 and a window of 3600000 ms give a limit of 11:00:00.000. A clip
        // exactly at the limit is kept. Names without milliseconds are filled up to 17 digits
        // first.
        limit = TimeMinus(name.size() >= 17 ? name.substr(0, 17) : name.substr(0, 14) + "000", windowMs);
        newestName = name;
        newestKind = kx::NormalizeListIndex(r[kx::kRecEventKind]);
        newestOffset = int64_t(offset);
        fromDate = toDate = name.substr(0, 8);
      }
      if (name < limit) {
        done = true;
        break;
      }
      AddDate(name.substr(0, 8).c_str(), uint32_t(offset));
      AddRecord(r, 0);
      // Overwritten for each clip added. As the walk goes backwards, the offset and date of the
      // earliest one remain.
      firstOffset = uint32_t(offset);
      firstDate = name.substr(0, 8);
    }
    end = first;
  }
  CloseLogDB();
  // When no record was in reach, the live clip is the only content, and its day still needs an
  // entry in the date index. The 1 again replaces an offset it does not have.
  if (TakeLiveClip() && dateArray.empty() && liveItem) AddDate(liveItem->fileName.substr(0, 8).c_str(), 1);
  return 1;
}

int KX_DataBase::OpenAroundTime(const char* dbPath, const char* from, const char* to, KX_DriveLock* lock) {
  if (viewMode != kViewNone) CloseDatabase();
  if (!dbPath || !from || !to || std::strlen(from) < 14 || std::strlen(to) < 14) return 0;
  const int code = Attach(dbPath, -1, 0, 0, lock);
  if (code != kAttachOk) {
    if (IsAttached()) Detach(0);
    return 0;
  }
  origin = kOriginAroundTime;
  viewMode = kViewAll;
  const std::string f(from), t(to);
  fromDate = f.substr(0, 8);
  toDate = t.substr(0, 8);
  if (!OpenForUse(kWaitForever, 0)) return 1;
  const uint64_t data = DataOffset();
  const uint64_t count = RecordsInFile();
  uint8_t one[kRecord];
  auto readAt = [&](uint64_t i) { return Seek(data + i * kRecord) && ReadBytes(one, unsigned(kRecord)); };
  // Adds one record to the view and its date index. The first call also fixes the view's first
  // date and offset, so records must be added in ascending order.
  auto add = [&](const uint8_t* r, uint64_t offset) {
    const std::string name = kx::RecordFileName(r);
    NoteNewest(r, offset);
    if (firstDate.empty()) {
      firstDate = name.substr(0, 8);
      firstOffset = uint32_t(offset);
    }
    AddDate(name.substr(0, 8).c_str(), uint32_t(offset));
    AddRecord(r, -1);
  };
  // Whether a clip that began before `from` still shows it: by its end, or
  // without times when it began at most five minutes before.
  auto runsInto = [&](const uint8_t* r) {
    EventItem2 clip(r);
    if (clip.HasTimes()) return clip.endTime >= f;
    const std::string name = kx::RecordFileName(r);
    if (name.size() < 14) return false;
    // The name is cut to seconds and filled with 000 to the length the time value parses. A clip
    // started 240000 ms before the range still shows it, one started 360000 ms before does not.
    return KX_SystemTime(f) - KX_SystemTime(name.substr(0, 14) + "000") <= kRunningLimitMs;
  };
  if (header.activeCount <= 0 || !count) {
    CloseLogDB();
    return 1;
  }
  // The last record decides alone when the range begins after it: it is
  // then the only clip that can show the range, so the view is that clip
  // when it runs into the range, and empty otherwise. A clip without times
  // runs for at most five minutes.
  uint64_t last = count;
  while (last > 0 && readAt(last - 1) && one[kx::kRecStatus] == kx::kStatusDeleted) --last;
  if (last > 0 && kx::RecordFileName(one) < f) {
    if (kx::IsLoadedStatus(one[kx::kRecStatus]) && runsInto(one)) add(one, data + (last - 1) * kRecord);
    CloseLogDB();
    return 1;
  }
  // The first record not before `from` by bisection over the time-ordered
  // records, then a step back for the clip running into the range.
  uint64_t lo = 0, hi = count;
  // Finds the lowest index whose name is not before the range. Deleted records take part, since
  // they keep their names and their place in the order. If a read fails, lo is still a valid
  // start, only earlier than necessary.
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (!readAt(mid)) break;
    if (kx::RecordFileName(one) < f)
      lo = mid + 1;
    else
      hi = mid;
  }
  // Steps back ten records rather than one, because those directly before may be deleted and the
  // last loaded clip is the one wanted. Near the start of the file it is held at 0.
  uint64_t index = lo >= 10 ? lo - 10 : 0;
  std::vector<uint8_t> chunk(size_t(kLoadChunkRecords) * kRecord);
  std::vector<uint8_t> previous;
  uint64_t previousOffset = 0;
  bool reached = false, done = false;
  while (!done && index < count && Seek(data + index * kRecord)) {
    const uint64_t n = std::min<uint64_t>(kLoadChunkRecords, count - index);
    if (!ReadBytes(chunk.data(), unsigned(n * kRecord))) break;
    for (uint64_t k = 0; k < n && !done; ++k) {
      const uint8_t* r = chunk.data() + k * kRecord;
      if (!kx::IsLoadedStatus(r[kx::kRecStatus])) continue;
      const std::string name = kx::RecordFileName(r);
      const uint64_t offset = data + (index + k) * kRecord;
      if (name < f) {
        // The bytes are copied because the next read overwrites the chunk, while this clip may be
        // needed after it. Only the latest clip before the range is kept.
        previous.assign(r, r + kRecord);
        previousOffset = offset;
        continue;
      }
      // The clip before the range is decided once, at the first clip not before it. It is added
      // first to keep the order, and it counts even when the clip just met already lies after the
      // range.
      if (!reached) {
        reached = true;
        if (!previous.empty() && runsInto(previous.data())) add(previous.data(), previousOffset);
      }
      // Only as many characters as the end text has are compared, so an end given to the second
      // includes the whole second: 20240307120000 still admits 20240307120000500.
      if (name.compare(0, t.size(), t) > 0) {
        done = true;
        break;
      }
      add(r, offset);
    }
    index += n;
  }
  // If no later loaded clip was met, the loop never decided about the last earlier one, so it is
  // done here.
  if (!reached && !previous.empty() && runsInto(previous.data())) add(previous.data(), previousOffset);
  CloseLogDB();
  return 1;
}

// ---- the live clip -------------------------------------------------------------------

int KX_DataBase::FindLiveClip(EventItem2* item) {
  // The provider comes from the media library's reader factory, which
  // gives none in this build: there is no clip in progress to show.
  if (!item || !liveProvider || isAudio || isBackup || host != "local" || origin == kOriginMediaFiles) return 0;
  return 0;
}
