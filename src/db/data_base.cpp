#include "db/data_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "base/critical_section.h"
#include "base/trace.h"
#include "db/event_record.h"

namespace {

constexpr uint64_t kRecord = kx::kEventRecordSize;

// ---- dates in names ----------------------------------------------------------

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

bool Digits(const char* s, size_t n, int* value) {
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

// YYYYMMDD of the first 8 characters as a number, -1 unless they are a
// calendar date. Names that are not dates never enter the view.
int DateNumber(const char* text, size_t length) {
  int year, month, day;
  if (!text || length < 8 || !Digits(text, 4, &year) || !Digits(text + 4, 2, &month) ||
      !Digits(text + 6, 2, &day))
    return -1;
  if (year < 100 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return -1;
  return year * 10000 + month * 100 + day;
}

int DateNumber(const std::string& text) { return DateNumber(text.data(), text.size()); }

// Seconds of a calendar time YYYYMMDDHHMMSS (days from 0000-03-01), -1 when
// the text is not one. Only steers the searches, so no time zone matters.
int64_t TimeKey(const char* text, size_t length) {
  int hour, minute, second;
  int date = DateNumber(text, length);
  if (date < 0 || length < 14 || !Digits(text + 8, 2, &hour) || !Digits(text + 10, 2, &minute) ||
      !Digits(text + 12, 2, &second) || hour > 23 || minute > 59 || second > 59)
    return -1;
  int y = date / 10000, m = date / 100 % 100, d = date % 100;
  y -= m <= 2;
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t days = int64_t(era) * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// The name field of a raw record without copying it.
std::string_view NameView(const uint8_t* record) {
  const char* name = reinterpret_cast<const char*>(record + kx::kRecFileName);
  size_t n = 0;
  while (n < kx::kRecFileNameWidth && name[n]) ++n;
  return std::string_view(name, n);
}

// The name's first k characters against key (k characters), like strncmp.
int ComparePrefix(const uint8_t* record, const char* key, size_t k) {
  std::string_view name = NameView(record);
  std::string_view head = name.substr(0, std::min(k, name.size()));
  return head.compare(std::string_view(key, k));
}

std::string DateText(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", number);
  return text;
}

std::string First(const char* text, size_t n) { return std::string(text, std::min(n, std::strlen(text))); }

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::string Today() { return KX_SystemTime(true).GetDateText(); }

// ---- the file as an array of records --------------------------------------------

// Random reads of records by index for the searches, a few whole blocks at a
// time, so that the last steps of a search cost no read of their own.
class RecordCursor {
 public:
  RecordCursor(CLogDBM* db, uint64_t dataOffset, uint64_t count)
      : db_(db), dataOffset_(dataOffset), count_(count), blocks_(kBlocks) {}

  uint64_t Count() const { return count_; }
  uint64_t DataOffset() const { return dataOffset_; }
  uint64_t OffsetOf(uint64_t index) const { return dataOffset_ + kRecord * index; }
  // No read failed: what was found holds for the whole file.
  bool Intact() const { return !failed_; }

  // Record `index`, null when it cannot be read. A miss reads the block
  // from index on, or, for a search probe, the block around it.
  const uint8_t* At(uint64_t index, bool probe = false) {
    if (index >= count_) return nullptr;
    ++tick_;
    for (Block& b : blocks_) {
      if (b.count && index >= b.first && index < b.first + b.count) {
        b.used = tick_;
        return b.bytes + (index - b.first) * kRecord;
      }
    }
    Block* b = &blocks_[0];
    for (Block& c : blocks_)
      if (c.used < b->used) b = &c;
    b->count = 0;
    uint64_t first = index;
    if (probe) first = index > kBlockRecords / 2 ? index - kBlockRecords / 2 : 0;
    first = std::min(first, count_ > kBlockRecords ? count_ - kBlockRecords : 0);
    const uint64_t n = std::min<uint64_t>(kBlockRecords, count_ - first);
    if (!db_->ReadBytesAt(OffsetOf(first), b->bytes, unsigned(n * kRecord))) {
      failed_ = true;
      return nullptr;
    }
    b->first = first;
    b->count = n;
    b->used = tick_;
    return b->bytes + (index - first) * kRecord;
  }

  // Records [first, first + n) in one read, past the cache.
  bool ReadRun(uint64_t first, uint64_t n, std::vector<uint8_t>* out) {
    if (first > count_ || n > count_ - first) return false;
    out->resize(size_t(n * kRecord));
    if (n == 0) return true;
    if (db_->ReadBytesAt(OffsetOf(first), out->data(), unsigned(n * kRecord))) return true;
    failed_ = true;
    return false;
  }

  // The cached records around index: [*first, *last].
  void Span(uint64_t index, uint64_t* first, uint64_t* last) const {
    *first = *last = index;
    for (const Block& b : blocks_)
      if (b.count && index >= b.first && index < b.first + b.count) {
        *first = b.first;
        *last = b.first + b.count - 1;
        return;
      }
  }

  // First record at or after index (below hi) whose status is not 0; hi when
  // none. False when a read failed.
  bool FirstValid(uint64_t index, uint64_t hi, uint64_t* out) {
    for (; index < hi; ++index) {
      const uint8_t* r = At(index);
      if (!r) return false;
      if (r[kx::kRecStatus] != kx::kStatusDeleted) break;
    }
    *out = std::min(index, hi);
    return true;
  }

  // First index in [lo, hi) whose name's first k characters are not below
  // key (with after: above key); hi when there is none. The records are in
  // time order, so the position is interpolated from the times of the
  // bounds, with a halving step whenever that did not halve the range.
  // `target` is the time the boundary stands for, -1 when unknown.
  bool Bound(const char* key, size_t k, bool after, int64_t target, uint64_t lo, uint64_t hi, uint64_t* out) {
    if (lo >= hi) {
      *out = hi;
      return true;
    }
    auto before = [&](const uint8_t* r) {
      int c = ComparePrefix(r, key, k);
      return after ? c <= 0 : c < 0;
    };
    auto timeOf = [](const uint8_t* r) {
      std::string_view n = NameView(r);
      return TimeKey(n.data(), n.size());
    };
    const uint8_t* r = At(lo);
    if (!r) return false;
    if (!before(r)) {
      *out = lo;
      return true;
    }
    uint64_t aL = lo;
    int64_t tL = timeOf(r);
    r = At(hi - 1);
    if (!r) return false;
    if (before(r)) {
      *out = hi;
      return true;
    }
    uint64_t aH = hi - 1;
    int64_t tH = timeOf(r);
    bool halve = false;
    while (aH - aL > 1) {
      const uint64_t span = aH - aL;
      uint64_t mid = aL + span / 2;
      bool interpolated = false;
      if (!halve && target >= 0 && tL >= 0 && tH > tL && target > tL && target <= tH) {
        double f = double(target - tL) / double(tH - tL);
        uint64_t guess = aL + uint64_t(f * double(span));
        mid = std::min(std::max(guess, aL + 1), aH - 1);
        interpolated = true;
      }
      r = At(mid, true);
      if (!r) return false;
      if (before(r)) {
        aL = mid;
        tL = timeOf(r);
      } else {
        aH = mid;
        tH = timeOf(r);
      }
      // The block read around the probe narrows the range further for free.
      uint64_t first, last;
      Span(mid, &first, &last);
      if (first > aL && first < aH && (r = At(first)) && before(r)) {
        aL = first;
        tL = timeOf(r);
      }
      if (last < aH && last > aL && (r = At(last)) && !before(r)) {
        aH = last;
        tH = timeOf(r);
      }
      halve = interpolated && (aH - aL) * 2 > span;
    }
    *out = aH;
    return true;
  }

 private:
  static constexpr uint64_t kBlockRecords = 8;
  static constexpr int kBlocks = 4;
  struct Block {
    uint64_t first = 0;
    uint64_t count = 0;  // 0: empty
    uint64_t used = 0;   // tick of the last use
    uint8_t bytes[kBlockRecords * kRecord];
  };

  CLogDBM* db_;
  uint64_t dataOffset_;
  uint64_t count_;
  std::vector<Block> blocks_;
  uint64_t tick_ = 0;
  bool failed_ = false;
};

// Records just before the landing of the lead-in skip that are checked for
// names in order: a setback of the clock around midnight shows there.
constexpr uint64_t kLeadInCheckRecords = 256;

// Whether the records [from, at) hold nothing a scan for the lead-in
// (names from limit on) would take. Read are the last records before at:
// their names must increase from the first record's and stay below limit.
// A clock set back further than that window is not seen.
bool SkipHoldsNoLeadIn(RecordCursor* cursor, uint64_t from, uint64_t at, const std::string& limit) {
  const uint8_t* first = cursor->At(from);
  if (!first) return false;
  std::string previous(NameView(first));
  const uint64_t begin = at - std::min(at - from, kLeadInCheckRecords);
  std::vector<uint8_t> window;
  if (!cursor->ReadRun(begin, at - begin, &window)) return false;
  for (uint64_t i = 0; i < at - begin; ++i) {
    const uint8_t* r = window.data() + i * kRecord;
    if (r[kx::kRecStatus] == kx::kStatusDeleted) continue;
    const std::string_view name = NameView(r);
    if (name < std::string_view(previous) || name >= std::string_view(limit)) return false;
    previous.assign(name.data(), name.size());
  }
  return true;
}

// Start time of the day after a date, of the month after a month, or of the
// date or month itself, as the target of a search.
int64_t PeriodStart(const char* key, size_t k, bool next) {
  char text[32];
  int year, month, day = 1;
  if (!Digits(key, 4, &year) || !Digits(key + 4, 2, &month) || month < 1 || month > 12) return -1;
  if (k >= 8 && (!Digits(key + 6, 2, &day) || day < 1 || day > DaysInMonth(year, month))) return -1;
  if (next) {
    if (k >= 8 && day < DaysInMonth(year, month)) {
      ++day;
    } else {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  std::snprintf(text, sizeof text, "%04d%02d%02d000000", year % 10000, month, day);
  return TimeKey(text, 14);
}

// Fills the day offsets of month entry `index` from the open file: the
// first record of each day, found one day after the other, within the
// window from the previous month's last recorded day to the next month's
// first.
void FillMonth(KX_DataBase* db, int index, RecordCursor* cursor) {
  const uint64_t start = cursor->DataOffset();
  const std::vector<KX_DateInfo>& dateArray = db->dateArray;
  const std::string key(dateArray[index].month, 6);
  uint64_t lo = 0, hi = cursor->Count();
  if (index > 0) {
    const KX_DateInfo& prev = dateArray[index - 1];
    const uint32_t at = prev.complete && prev.LastDay() ? prev.DayOffset(prev.LastDay()) : prev.probeOffset;
    if (at > start) lo = (at - start) / kRecord;
  }
  if (size_t(index) + 1 < dateArray.size()) {
    const KX_DateInfo& next = dateArray[index + 1];
    const uint32_t at = next.complete && next.FirstDay() ? next.DayOffset(next.FirstDay()) : next.probeOffset;
    if (at > start) hi = std::min(hi, (at - start) / kRecord + 1);
  }
  if (db->firstOffset > start) lo = std::max<uint64_t>(lo, (db->firstOffset - start) / kRecord);

  KX_DateInfo entry = dateArray[index];
  uint64_t i;
  bool ok = cursor->Bound(key.c_str(), 6, false, PeriodStart(key.c_str(), 6, false), lo, hi, &i);
  // Day by day: the first record of a day, then a jump past the day.
  while (ok && i < hi) {
    uint64_t j;
    if (!cursor->FirstValid(i, hi, &j) || j >= hi) break;
    const uint8_t* r = cursor->At(j);
    if (!r) break;
    const int c = ComparePrefix(r, key.c_str(), 6);
    if (c > 0) break;
    std::string_view name = NameView(r);
    const int date = DateNumber(name.data(), name.size());
    if (c < 0 || date < 0) {
      i = j + 1;
      continue;
    }
    const std::string day(name.substr(0, 8));
    if (db->firstDate.empty() || day >= db->firstDate) {
      uint32_t& slot = entry.dayOffset[date % 100 - 1];
      const uint32_t offset = uint32_t(cursor->OffsetOf(j));
      if (!slot || slot > offset) slot = offset;
    }
    ok = cursor->Bound(day.c_str(), 8, true, PeriodStart(day.c_str(), 8, true), j + 1, hi, &i);
  }
  if (entry.probeDay >= 1 && entry.probeDay <= 31) {
    uint32_t& slot = entry.dayOffset[entry.probeDay - 1];
    if (!slot || slot > entry.probeOffset) slot = entry.probeOffset;
  }
  entry.complete = 1;
  db->dateArray[index] = entry;
}

// ---- month entries kept across opens ------------------------------------------------

// What LoadMonths learned of a file, kept for the next open of it: used
// again only while it is the same file (volume, index, creation) of the same
// length and last write, with the same header and the same last record.
// Learned only of a local file whose last write is some seconds old, so that
// a write within the same tick of the file clock cannot go unnoticed.
struct MonthsMemo {
  std::string path;
  kxp::FileIdentity identity;
  std::string created;
  uint8_t header[kx::kDbHeaderSize] = {};
  uint8_t lastRecord[kRecord] = {};
  std::vector<KX_DateInfo> dateArray;
  std::string firstDate, newestName;
  uint32_t firstOffset = 0;
  int32_t newestKind = 0;
  int64_t newestOffset = -1;
  int last = -1;

  bool SameFile(const MonthsMemo& o) const {
    return path == o.path && identity == o.identity && created == o.created &&
           std::memcmp(header, o.header, sizeof header) == 0 &&
           std::memcmp(lastRecord, o.lastRecord, sizeof lastRecord) == 0;
  }
};

constexpr int64_t kSettledWriteMs = 3000;
constexpr size_t kMonthsMemos = 32;

KX_CriticalSection& MemoLock() {
  static KX_CriticalSection lock;
  return lock;
}
std::vector<MonthsMemo>& Memos() {
  static std::vector<MonthsMemo> memos;
  return memos;
}

// The file as now open, in the terms of a memo; false when it cannot be told.
bool DescribeFile(KX_DataBase* db, uint64_t count, MonthsMemo* out) {
  if (db->host != "local" || count == 0 || !db->file.GetIdentity(&out->identity)) return false;
  out->path = db->path;
  out->created = db->createdTime.GetText();
  const uint64_t last = kx::EffectiveDataOffset(db->header.dataOffset) + (count - 1) * kRecord;
  return db->ReadBytesAt(0, out->header, sizeof out->header) && db->ReadBytesAt(last, out->lastRecord, kRecord);
}

bool RecallMonths(const MonthsMemo& now, KX_DataBase* db, int* last) {
  KX_CriticalSectionLock hold(MemoLock());
  for (const MonthsMemo& m : Memos()) {
    if (m.path != now.path) continue;
    if (!m.SameFile(now)) return false;
    db->dateArray = m.dateArray;
    db->firstDate = m.firstDate;
    db->firstOffset = m.firstOffset;
    db->newestName = m.newestName;
    db->newestKind = m.newestKind;
    db->newestOffset = m.newestOffset;
    *last = m.last;
    return true;
  }
  return false;
}

void RememberMonths(MonthsMemo* now, const KX_DataBase* db, int last) {
  if (now->identity.writeAgeMs < kSettledWriteMs) return;
  now->dateArray = db->dateArray;
  now->firstDate = db->firstDate;
  now->firstOffset = db->firstOffset;
  now->newestName = db->newestName;
  now->newestKind = db->newestKind;
  now->newestOffset = db->newestOffset;
  now->last = last;
  KX_CriticalSectionLock hold(MemoLock());
  std::vector<MonthsMemo>& memos = Memos();
  for (size_t i = 0; i < memos.size(); ++i)
    if (memos[i].path == now->path) {
      memos.erase(memos.begin() + long(i));
      break;
    }
  if (memos.size() >= kMonthsMemos) memos.erase(memos.begin());
  memos.push_back(std::move(*now));
}

}  // namespace

// ---- month entry ------------------------------------------------------------------

void KX_DateInfo::Clear() {
  complete = 0;
  probeDay = 0;
  probeOffset = 0;
  std::fill(std::begin(dayOffset), std::end(dayOffset), 0u);
  std::memset(month, 0, sizeof month);
}

int KX_DateInfo::LastDay() const {
  for (int d = 31; d >= 1; --d)
    if (dayOffset[d - 1]) return d;
  return 0;
}

int KX_DateInfo::FirstDay() const {
  for (int d = 1; d <= 31; ++d)
    if (dayOffset[d - 1]) return d;
  return 0;
}

// ---- session ------------------------------------------------------------------------

KX_DataBase::KX_DataBase() = default;

KX_DataBase::~KX_DataBase() { CloseDatabase(); }

uint64_t KX_DataBase::DataOffset() const { return kx::EffectiveDataOffset(header.dataOffset); }

uint64_t KX_DataBase::RecordsInFile() const {
  const uint64_t start = DataOffset();
  if (fileLength <= start) return 0;
  // Month entries hold 32-bit offsets.
  const uint64_t addressable = (uint64_t(UINT32_MAX) - start) / kRecord;
  return std::min((fileLength - start) / kRecord, addressable);
}

void KX_DataBase::NoteNewest(const uint8_t* record, uint64_t offset) {
  std::string_view name = NameView(record);
  if (!newestName.empty() && std::string_view(newestName) >= name) return;
  newestName.assign(name.data(), name.size());
  newestKind = kx::NormalizeListIndex(record[kx::kRecEventKind]);
  newestOffset = int64_t(offset);
}

// ---- opening and closing --------------------------------------------------------

int KX_DataBase::OpenDatabase(const char* dbPath, int loadLatestDate, KX_DriveLock* lock) {
  if (viewMode != kViewNone) {
    if (dbPath && origin == kOriginFile && Upper(dbPath) == path) return Reload();
    CloseDatabase();
  }
  if (!dbPath) return 0;
  const int code = Attach(dbPath, -1, 0, 0, lock);
  bool attached = code == kAttachOk || code == kAttachRepaired;
  if (attached) {
    const uint32_t failures = openFailures_;
    origin = kOriginFile;
    if (header.activeCount > kWholeViewLimit) {
      viewMode = kViewDate;
      const int last = LoadMonths();
      if (last > 0 && loadLatestDate) LoadDate(DateText(last).c_str());
    } else {
      viewMode = kViewAll;
      const int last = LoadAll();
      if (last > 0) fromDate = toDate = DateText(last);
    }
    if (openFailures_ != failures) {
      // A load whose open was refused left the view without its records;
      // answered, it would look like a database without recordings.
      CloseDatabase();
      attached = false;
    }
  }
  const int live = TakeLiveClip();
  return attached || live ? 1 : 0;
}

void KX_DataBase::CloseDatabase() {
  if (IsAttached()) Detach(0);
  ClearView();
  FreeTimeLines();
  viewMode = kViewNone;
  origin = kOriginFile;
  newestKind = 0;
  newestOffset = -1;
  newestName.clear();
  firstDate.clear();
  firstOffset = 0;
  fromDate.clear();
  toDate.clear();
  reloadPending_ = false;
}

void KX_DataBase::ClearEvents() {
  eventArray[0].clear();
  eventArray[1].clear();
  liveItem = nullptr;
  ClearTimeLines();
}

void KX_DataBase::ClearView() {
  dateArray.clear();
  ClearEvents();
}

int KX_DataBase::TakeLiveClip() {
  // The clip in progress comes from a provider; none is bound in this build.
  return liveItem != nullptr ? 1 : 0;
}

// ---- whole view ---------------------------------------------------------------------

int KX_DataBase::LoadAll() {
  // A refused open leaves the view as it was; a reload inside the open may
  // have filled it already: start afresh only once the file is open.
  if (!OpenForUse(kWaitForever, 0)) return -1;
  ClearView();
  newestName.clear();
  newestOffset = -1;
  firstDate.clear();
  firstOffset = 0;

  const uint64_t start = DataOffset();
  const uint64_t count = RecordsInFile();
  int last = -1;
  std::vector<uint8_t> chunk;
  try {
    // No larger than the file needs: a small file is opened often.
    chunk.resize(size_t(std::min<uint64_t>(kLoadChunkRecords, count)) * kRecord);
  } catch (const std::bad_alloc&) {
    CloseLogDB();
    return -1;
  }
  if (count && !Seek(start)) {
    CloseLogDB();
    return -1;
  }
  for (uint64_t index = 0; index < count;) {
    const uint64_t n = std::min<uint64_t>(kLoadChunkRecords, count - index);
    if (!ReadBytes(chunk.data(), unsigned(n * kRecord))) break;
    for (uint64_t k = 0; k < n; ++k) {
      const uint8_t* r = chunk.data() + k * kRecord;
      const uint64_t offset = start + (index + k) * kRecord;
      if (!kx::IsLoadedStatus(r[kx::kRecStatus])) continue;
      std::string_view name = NameView(r);
      const int date = DateNumber(name.data(), name.size());
      if (date < 0) continue;
      NoteNewest(r, offset);
      const std::string day(name.substr(0, 8));
      if (firstDate.empty()) {
        firstDate = day;
        firstOffset = uint32_t(offset);
      }
      AddDate(day.c_str(), uint32_t(offset));
      AddRecord(r, -1);
      last = date;
    }
    index += n;
  }
  CloseLogDB();
  return last;
}

// ---- month entries ------------------------------------------------------------------

int KX_DataBase::LoadMonths() {
  if (!OpenForUse(kWaitForever, 0)) return -1;
  ClearView();
  newestName.clear();
  newestOffset = -1;
  firstDate.clear();
  firstOffset = 0;

  RecordCursor cursor(this, DataOffset(), RecordsInFile());
  const uint64_t count = cursor.Count();
  int last = -1;
  MonthsMemo seen;
  const bool describable = DescribeFile(this, count, &seen);
  if (describable && RecallMonths(seen, this, &last)) {
    CloseLogDB();
    return last;
  }

  // The newest record: backwards from the end over deleted records and
  // names that are no dates.
  for (uint64_t i = count; i-- > 0;) {
    const uint8_t* r = cursor.At(i);
    if (!r) break;
    if (r[kx::kRecStatus] == kx::kStatusDeleted) continue;
    std::string_view name = NameView(r);
    last = DateNumber(name.data(), name.size());
    if (last < 0) continue;
    NoteNewest(r, cursor.OffsetOf(i));
    break;
  }

  // One entry per month: its first record proves it, and the search then
  // jumps past the month. Records out of order are stepped over.
  for (uint64_t i = 0; i < count && last > 0;) {
    uint64_t j;
    if (!cursor.FirstValid(i, count, &j) || j >= count) break;
    const uint8_t* r = cursor.At(j);
    if (!r) break;
    std::string_view name = NameView(r);
    const int date = DateNumber(name.data(), name.size());
    if (date < 0) {
      i = j + 1;
      continue;
    }
    const std::string month(name.substr(0, 6));
    if (!dateArray.empty() && month < dateArray.back().month) {
      i = j + 1;
      continue;
    }
    if (dateArray.empty() || month > dateArray.back().month) {
      KX_DateInfo entry;
      entry.probeDay = date % 100;
      entry.probeOffset = uint32_t(cursor.OffsetOf(j));
      std::memcpy(entry.month, month.data(), 6);
      dateArray.push_back(entry);
      if (firstDate.empty()) {
        firstDate.assign(name.substr(0, 8));
        firstOffset = entry.probeOffset;
      }
    }
    if (!cursor.Bound(month.c_str(), 6, true, PeriodStart(month.c_str(), 6, true), j + 1, count, &i)) break;
  }
  // Every month completed, last first, in the same open.
  for (size_t k = dateArray.size(); k-- > 0;) FillMonth(this, int(k), &cursor);
  if (describable && cursor.Intact()) RememberMonths(&seen, this, last);
  CloseLogDB();
  return last;
}

int KX_DataBase::SearchMonth(const char* month, KX_DateInfo* entry, int64_t low, int64_t high) {
  if (!month || std::strlen(month) < 6 || !entry || low < 0 || high < low) return 0;
  RecordCursor cursor(this, DataOffset(), RecordsInFile());
  const uint64_t hi = std::min<uint64_t>(uint64_t(high) + 1, cursor.Count());
  uint64_t i, j;
  if (!cursor.Bound(month, 6, false, PeriodStart(month, 6, false), uint64_t(low), hi, &i) ||
      !cursor.FirstValid(i, hi, &j) || j >= hi)
    return 0;
  const uint8_t* r = cursor.At(j);
  if (!r || ComparePrefix(r, month, 6) != 0) return 0;
  std::string_view name = NameView(r);
  const int date = DateNumber(name.data(), name.size());
  if (date < 0) return 0;
  entry->Clear();
  entry->probeDay = date % 100;
  entry->probeOffset = uint32_t(cursor.OffsetOf(j));
  std::memcpy(entry->month, name.data(), 6);
  return 1;
}

int64_t KX_DataBase::SearchDay(const char* date, uint64_t low, uint64_t high) {
  if (!date || DateNumber(date, std::strlen(date)) < 0) return -1;
  const uint64_t start = DataOffset();
  RecordCursor cursor(this, start, RecordsInFile());
  const uint64_t lo = low > start ? (low - start + kRecord - 1) / kRecord : 0;
  // Records that begin below high.
  const uint64_t hi = std::min(cursor.Count(), high > start ? (high - start + kRecord - 1) / kRecord : 0);
  uint64_t i, j;
  if (!cursor.Bound(date, 8, false, PeriodStart(date, 8, false), lo, hi, &i) || !cursor.FirstValid(i, hi, &j) ||
      j >= hi)
    return -1;
  const uint8_t* r = cursor.At(j);
  if (!r || ComparePrefix(r, date, 8) != 0) return -1;
  return int64_t(cursor.OffsetOf(j));
}

int KX_DataBase::CompleteMonth(const char* month) {
  if (!month || std::strlen(month) < 6) return -1;
  const std::string key = First(month, 6);
  int index = FindMonth(key.c_str(), 0, -1);
  if (index < 0) return -1;
  if (dateArray[index].complete) return index;
  const uint32_t reloads = reloads_;
  if (!OpenForUse(kWaitForever, 0)) return -1;
  if (reloads != reloads_) {
    index = FindMonth(key.c_str(), 0, -1);
    if (index < 0 || dateArray[index].complete) {
      CloseLogDB();
      return index;
    }
  }

  RecordCursor cursor(this, DataOffset(), RecordsInFile());
  FillMonth(this, index, &cursor);
  CloseLogDB();
  return index;
}

int KX_DataBase::FindMonth(const char* text, int low, int high) {
  if (!text || std::strlen(text) < 6 || dateArray.empty()) return -1;
  if (high < 0 || size_t(high) >= dateArray.size()) high = int(dateArray.size()) - 1;
  if (low < 0) low = 0;
  const std::string_view key(text, 6);
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    const int c = std::string_view(dateArray[mid].month, 6).compare(key);
    if (c < 0) {
      low = mid + 1;
    } else if (c > 0) {
      high = mid - 1;
    } else {
      if (std::strlen(text) > 7) {
        int day;
        if (!Digits(text + 6, 2, &day) || !dateArray[mid].DayOffset(day)) return -1;
      }
      return mid;
    }
  }
  return -1;
}

int KX_DataBase::FindMonthFrom(const char* text, int index) {
  if (!text || std::strlen(text) < 6) return -1;
  for (size_t i = std::max(index, 0); i < dateArray.size(); ++i)
    if (std::memcmp(dateArray[i].month, text, 6) == 0) return int(i);
  return -1;
}

int KX_DataBase::AddDate(const char* date, uint32_t offset) {
  if (!date) return -1;
  const int number = DateNumber(date, std::strlen(date));
  if (number <= 0) return -1;
  const int day = number % 100;
  auto at = std::lower_bound(dateArray.begin(), dateArray.end(), date, [](const KX_DateInfo& e, const char* d) {
    return std::memcmp(e.month, d, 6) < 0;
  });
  if (at != dateArray.end() && std::memcmp(at->month, date, 6) == 0) {
    uint32_t& slot = at->dayOffset[day - 1];
    if (!slot || slot > offset) slot = offset;
    return number;
  }
  // A month of its own, kept in order even when records are not.
  KX_DateInfo entry;
  entry.complete = 1;
  entry.probeDay = day;
  entry.probeOffset = offset;
  entry.dayOffset[day - 1] = offset;
  std::memcpy(entry.month, date, 6);
  dateArray.insert(at, entry);
  return number;
}

void KX_DataBase::ListDays(int index, std::vector<std::string>* list) {
  if (!list || index < 0 || size_t(index) >= dateArray.size()) return;
  const KX_DateInfo& e = dateArray[index];
  char text[16];
  for (int d = 1; d <= 31; ++d) {
    if (!e.dayOffset[d - 1]) continue;
    std::snprintf(text, sizeof text, "%.6s%02d", e.month, d);
    list->push_back(text);
  }
}

void KX_DataBase::ListDaysOfMonth(const char* month, std::vector<std::string>* list) {
  ListDays(CompleteMonth(month), list);
}

int KX_DataBase::GetFirstDayOfMonth(int index, std::string* text) {
  if (!text) return 0;
  text->clear();
  if (index < 0 || size_t(index) >= dateArray.size() || !dateArray[index].complete) return 0;
  const int d = dateArray[index].FirstDay();
  if (!d) return 0;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.6s%02d", dateArray[index].month, d);
  *text = buf;
  return 1;
}

int KX_DataBase::GetLastDayOfMonth(int index, std::string* text) {
  if (!text) return 0;
  text->clear();
  if (index < 0 || size_t(index) >= dateArray.size() || !dateArray[index].complete) return 0;
  const int d = dateArray[index].LastDay();
  if (!d) return 0;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.6s%02d", dateArray[index].month, d);
  *text = buf;
  return 1;
}

// ---- loading a date or range ---------------------------------------------------------

int64_t KX_DataBase::FindLoadStart(const char* date, KX_DateInfo* entry) {
  if (entry) entry->Clear();
  if (!date) return -1;
  const size_t length = std::strlen(date);
  if (length < 6) return -1;
  int index = FindMonth(First(date, 6).c_str(), 0, -1);
  if (index < 0) return -1;
  if (!dateArray[index].complete) index = CompleteMonth(date);
  if (index < 0) return -1;
  int day = 0;
  if (length >= 8) {
    if (!Digits(date + 6, 2, &day) || !dateArray[index].DayOffset(day)) return -1;
  }
  const KX_DateInfo& e = dateArray[index];
  if (entry) *entry = e;
  // A day early, for the clips that began shortly before midnight.
  for (int d = day - 1; d >= 1; --d)
    if (e.dayOffset[d - 1]) return e.dayOffset[d - 1];
  if (index > 0) {
    const KX_DateInfo& prev = dateArray[index - 1];
    const int last = prev.LastDay();
    return last ? prev.DayOffset(last) : prev.probeOffset;
  }
  return int64_t(DataOffset());
}

namespace {

// Offset of the first record of the first recorded day after `to` (YYYYMMDD)
// by the month entries; 0 when they do not tell.
uint64_t NextDayOffset(const std::vector<KX_DateInfo>& dateArray, const std::string& to) {
  for (const KX_DateInfo& e : dateArray) {
    if (to.compare(0, 6, e.month, 6) > 0) continue;
    if (!e.complete) return 0;
    for (int d = 1; d <= 31; ++d) {
      if (!e.dayOffset[d - 1]) continue;
      char day[16];
      std::snprintf(day, sizeof day, "%.6s%02d", e.month, d);
      if (to < day) return e.dayOffset[d - 1];
    }
  }
  return 0;
}

}  // namespace

int KX_DataBase::LoadFromDisk(int64_t offset, const std::string& from, const std::string& to, bool leadIn,
                              bool clearFirst) {
  const uint32_t reloads = reloads_;
  if (!OpenForUse(kWaitForever, 0)) return -1;
  if (reloads == reloads_) {
    if (clearFirst) ClearEvents();
  } else {
    // The file was replaced under the open and the reload brought back the
    // dates shown before: find the start again in the rebuilt month
    // entries. When the dates asked for are gone, the reloaded view stays
    // as it is, its clips and its selection together.
    offset = -1;
    for (size_t i = 0; i < dateArray.size() && offset < 0; ++i) {
      for (int d = 1; d <= 31; ++d) {
        char day[16];
        std::snprintf(day, sizeof day, "%.6s%02d", dateArray[i].month, d);
        if (!dateArray[i].dayOffset[d - 1] || day < from) continue;
        if (day <= to) offset = FindLoadStart(day, nullptr);
        break;
      }
      if (std::string(dateArray[i].month, 6) > to.substr(0, 6)) break;
    }
    if (offset < 0) {
      CloseLogDB();
      return 0;
    }
    ClearEvents();
  }
  const uint64_t start = DataOffset();
  uint64_t index = offset > int64_t(start) ? (uint64_t(offset) - start + kRecord - 1) / kRecord : 0;
  const uint64_t count = RecordsInFile();
  // Clips from 23:55:00 of the day before belong to the date's lead-in.
  std::string limit, dayBefore;
  if (leadIn && DateNumber(from) > 0) {
    KX_SystemTime t((from.substr(0, 8) + "000000000").c_str());
    t.Sub_Minute(5);
    limit = t.GetText();
    dayBefore = limit.substr(0, 8);
    // The day before up to the lead-in holds nothing to load: skip it, as
    // long as its names increase. A clock set back (at midnight, say)
    // repeats names, and the search may land on the second time the names
    // reach the lead-in: then the day before is read from its start.
    RecordCursor cursor(this, start, count);
    uint64_t at;
    if (index < count &&
        cursor.Bound(limit.c_str(), limit.size(), false, TimeKey(limit.data(), 14), index, count, &at) &&
        at > index && SkipHoldsNoLeadIn(&cursor, index, at, limit))
      index = at;
  }
  if (!Seek(start + index * kRecord)) {
    CloseLogDB();
    return -2;
  }
  std::vector<uint8_t> chunk;
  try {
    chunk.resize(size_t(std::min<uint64_t>(kLoadChunkRecords, count - std::min(index, count))) * kRecord);
  } catch (const std::bad_alloc&) {
    CloseLogDB();
    return -3;
  }
  // The first read ends with the first record of the next recorded day,
  // where the scan is likely to stop; it goes on in whole chunks if not.
  uint64_t firstRead = kLoadChunkRecords;
  const uint64_t next = NextDayOffset(dateArray, to);
  if (next > start + index * kRecord) firstRead = std::min(firstRead, (next - start) / kRecord - index + 1);
  bool done = false;
  while (!done && index < count) {
    const uint64_t n = std::min<uint64_t>(firstRead, count - index);
    firstRead = kLoadChunkRecords;
    if (!ReadBytes(chunk.data(), unsigned(n * kRecord))) break;
    for (uint64_t k = 0; k < n && !done; ++k) {
      const uint8_t* r = chunk.data() + k * kRecord;
      const uint8_t status = r[kx::kRecStatus];
      if (status != kx::kStatusDeleted) NoteNewest(r, start + (index + k) * kRecord);
      if (!kx::IsLoadedStatus(status)) continue;
      std::string_view name = NameView(r);
      std::string_view day = name.substr(0, std::min<size_t>(8, name.size()));
      if (day < std::string_view(from)) {
        if (!dayBefore.empty() && day == dayBefore && name >= std::string_view(limit)) AddRecord(r, -1);
      } else if (day <= std::string_view(to)) {
        AddRecord(r, -1);
      } else {
        done = true;
      }
    }
    index += n;
  }
  viewMode = leadIn ? kViewDate : kViewRange;
  fromDate = from;
  toDate = to;
  CloseLogDB();
  return 1;
}

int KX_DataBase::LoadFromDiskTraced(int64_t offset, const std::string& from, const std::string& to, bool leadIn,
                                    bool clearFirst) {
  const int result = LoadFromDisk(offset, from, to, leadIn, clearFirst);
  const char* f = from.c_str();
  const char* t = to.c_str();
  switch (result) {
    case 1:
      return 1;
    case -1:
      if (leadIn)
        kx::Trace("$$$ [ 235-KX_DataBase ] ReCreate_DB_Array_From_Disk - UnOpen. ( Date : %s )\n", f);
      else
        kx::Trace("$$$ [ 235-KX_DataBase ] ReCreate_DB_Array_From_Disk - UnOpen. ( Date : %s ~ %s )\n", f, t);
      return 0;
    case -2:
      if (leadIn)
        kx::Trace("$$$ [ 235-KX_DataBase ] ReCreate_DB_Array_From_Disk - Seek Fail. ( Date : %s )\n", f);
      else
        kx::Trace("$$$ [ 235-KX_DataBase ] ReCreate_DB_Array_From_Disk - Seek Fail. ( Date : %s ~ %s )\n", f, t);
      return 0;
    case -3:
      if (leadIn)
        kx::Trace("$$$ [ 235-KX_DataBase ] ReCreate_DB_Array_From_Disk - Alloc Fail. ( Date : %s )\n", f);
      else
        kx::Trace("$$$ [ 235-KX_DataBase ] ReCreate_DB_Array_From_Disk - Alloc Fail. ( Date : %s ~ %s )\n", f, t);
      return 0;
    default:
      return 0;
  }
}

int KX_DataBase::ReCreate_DB_Array_From_Disk(int64_t offset, const char* date) {
  if (!date || std::strlen(date) < 8) return 0;
  const std::string d = First(date, 8);
  return LoadFromDiskTraced(offset, d, d, true, false);
}

int KX_DataBase::ReCreate_DB_Array_From_Disk(int64_t offset, const char* to, const char* from) {
  if (!to || !from || std::strlen(to) < 8 || std::strlen(from) < 8) return 0;
  return LoadFromDiskTraced(offset, First(from, 8), First(to, 8), false, false);
}

int KX_DataBase::LoadDate(const char* date) {
  if (!date || std::strlen(date) < 8) return 0;
  const std::string d = First(date, 8);
  const int64_t offset = FindLoadStart(d.c_str(), nullptr);
  if (offset < 0) return 0;
  // The clips held go once the file is open: a refused open keeps them.
  return LoadFromDiskTraced(offset, d, d, true, true);
}

int KX_DataBase::LoadRange(const char* from, const char* to) {
  if (!from || !to || std::strlen(from) < 8 || std::strlen(to) < 8 || dateArray.empty()) return 0;
  const std::string f = First(from, 8), t = First(to, 8);
  if (t.compare(0, 6, dateArray.front().month, 6) < 0 || f.compare(0, 6, dateArray.back().month, 6) > 0) return 0;
  // The first recorded day of the range.
  for (size_t i = 0; i < dateArray.size(); ++i) {
    if (f.compare(0, 6, dateArray[i].month, 6) > 0) continue;
    if (t.compare(0, 6, dateArray[i].month, 6) < 0) break;
    if (!dateArray[i].complete) {
      char month[8];
      std::memcpy(month, dateArray[i].month, sizeof month);
      // A reload inside the open may have rebuilt the entries.
      if (CompleteMonth(month) < 0 || i >= dateArray.size() || !dateArray[i].complete) continue;
    }
    for (int d = 1; d <= 31; ++d) {
      if (!dateArray[i].dayOffset[d - 1]) continue;
      char day[16];
      std::snprintf(day, sizeof day, "%.6s%02d", dateArray[i].month, d);
      if (f > day) continue;
      if (t < day) return 0;
      const int64_t offset = FindLoadStart(day, nullptr);
      if (offset < 0) return 0;
      return LoadFromDiskTraced(offset, f, t, false, true);
    }
  }
  return 0;
}

// ---- selecting --------------------------------------------------------------------

int KX_DataBase::Set_String_Of_Select_Date(const char* date, int reload) {
  if (!date || std::strlen(date) < 8) {
    kx::Trace("$$$ [ 235-KX_DataBase ] Set_String_Of_Select_Date - Fail. ( Date : %s )\n", date ? date : "");
    return 0;
  }
  const std::string d = First(date, 8);
  int result = 0;
  switch (viewMode) {
    case kViewAll:
      if (!reload || origin != kOriginFile) {
        fromDate = toDate = d;
        result = 1;
      } else {
        result = LoadDate(d.c_str());
      }
      break;
    case kViewDate:
      result = !reload && d == fromDate ? 1 : LoadDate(d.c_str());
      break;
    case kViewRange:
      if (!reload && d >= fromDate && d <= toDate) {
        viewMode = kViewDate;
        fromDate = toDate = d;
        result = 1;
      } else {
        result = LoadDate(d.c_str());
      }
      break;
    default:
      kx::Trace("$$$ [ 235-KX_DataBase ] Set_String_Of_Select_Date - Fail. ( Date : %s, Mode : %d )\n", d.c_str(),
                viewMode);
      return 0;
  }
  if (d == Today() && TakeLiveClip()) result = 1;
  return result;
}

int KX_DataBase::Set_String_Of_Select_Date(const char* from, const char* to, int reload) {
  if (!from || !to || std::strlen(from) < 8 || std::strlen(to) < 8) {
    kx::Trace("$$$ [ 235-KX_DataBase ] Set_String_Of_Select_Date - Fail. ( Date : %s ~ %s )\n", from ? from : "",
              to ? to : "");
    return 0;
  }
  const std::string today = Today();
  const std::string f = First(from, 8);
  std::string t = First(to, 8);
  if (t > today) t = today;
  if (f == t) return Set_String_Of_Select_Date(f.c_str(), reload);
  int result = 0;
  switch (viewMode) {
    case kViewAll:
      if (!reload || origin != kOriginFile) {
        fromDate = f;
        toDate = t;
        result = 1;
      } else {
        result = LoadRange(f.c_str(), t.c_str());
      }
      break;
    case kViewDate:
      result = LoadRange(f.c_str(), t.c_str());
      break;
    case kViewRange:
      if (!reload && f >= fromDate && t <= toDate) {
        fromDate = f;
        toDate = t;
        result = 1;
      } else {
        result = LoadRange(f.c_str(), t.c_str());
      }
      break;
    default:
      kx::Trace("$$$ [ 235-KX_DataBase ] Set_String_Of_Select_Date - Fail. ( Date : %s ~ %s )\n", f.c_str(),
                t.c_str());
      return 0;
  }
  if (t == today && TakeLiveClip()) result = 1;
  return result;
}

int KX_DataBase::Set_String_Of_Select_Date(int from, int to, int reload) {
  if (from <= 0 || to <= 0 || from > 99999999 || to > 99999999) {
    kx::Trace("$$$ [ 235-KX_DataBase ] Set_String_Of_Select_Date - Fail. ( Date : %d ~ %d )\n", from, to);
    return 0;
  }
  char f[16], t[16];
  std::snprintf(f, sizeof f, "%08d", from);
  std::snprintf(t, sizeof t, "%08d", to);
  return Set_String_Of_Select_Date(f, t, reload);
}

// ---- reload and growth ---------------------------------------------------------------

void KX_DataBase::SelectAfterLoadAll(int lastDate, const std::string& from, const std::string& to) {
  if (from.empty() && to.empty()) {
    fromDate = toDate = lastDate > 0 ? DateText(lastDate) : std::string();
  } else {
    Set_String_Of_Select_Date(from.c_str(), to.c_str(), 0);
  }
}

void KX_DataBase::SetViewAside(View* view) {
  view->newestKind = newestKind;
  view->viewMode = viewMode;
  view->firstOffset = firstOffset;
  view->newestOffset = newestOffset;
  view->liveItem = liveItem;
  view->newestName = newestName;
  view->firstDate = firstDate;
  view->fromDate = fromDate;
  view->toDate = toDate;
  view->dateArray = dateArray;
  for (int k = 0; k < 2; ++k) view->eventArray[k] = std::move(eventArray[k]);
  ClearEvents();
}

void KX_DataBase::PutViewBack(View* view) {
  newestKind = view->newestKind;
  viewMode = view->viewMode;
  firstOffset = view->firstOffset;
  newestOffset = view->newestOffset;
  newestName = view->newestName;
  firstDate = view->firstDate;
  fromDate = view->fromDate;
  toDate = view->toDate;
  dateArray = std::move(view->dateArray);
  for (int k = 0; k < 2; ++k) eventArray[k] = std::move(view->eventArray[k]);
  liveItem = view->liveItem;  // the items kept their addresses
}

int KX_DataBase::OpenForUse(int32_t lockTimeout, int create) {
  // The view still describes the file before its change: rebuild it first.
  if (reloadPending_ && reloadDepth_ == 0 && viewMode != kViewNone && !Reload()) return 0;
  if (CLogDBM::OpenForUse(lockTimeout, create)) return 1;
  ++openFailures_;
  return 0;
}

int KX_DataBase::Reload() {
  // Runs inside OpenLogDB, and its own opens may see the change first and
  // nest once; a file that keeps changing under it fails the open instead.
  if (viewMode == kViewNone || reloadDepth_ >= 3) return 0;
  ++reloadDepth_;
  ++reloads_;
  // An open refused half way (the recorder holds the file while it appends)
  // would leave a view with records missing: the old one comes back and the
  // next open tries again.
  View before;
  SetViewAside(&before);
  const uint32_t failures = openFailures_;
  reloadPending_ = false;
  const std::string& from = before.fromDate;
  const std::string& to = before.toDate;
  int opened = OpenForUse(kWaitForever, 0);
  if (opened) {
    if (header.activeCount > kWholeViewLimit) {
      viewMode = kViewDate;
      CloseLogDB();
      LoadMonths();
      // One date is a date view again, with the clips that began before its
      // midnight.
      if (!from.empty() && from == to)
        LoadDate(from.c_str());
      else if (!from.empty() && !to.empty())
        LoadRange(from.c_str(), to.c_str());
    } else {
      viewMode = kViewAll;
      CloseLogDB();
      const int last = LoadAll();
      if (headerMutex && headerMutex->Lock(kWaitForever)) {
        SelectAfterLoadAll(last, from, to);
        headerMutex->Unlock();
      }
    }
  }
  if (!opened || openFailures_ != failures) {
    PutViewBack(&before);
    reloadPending_ = true;
    opened = 0;
  }
  --reloadDepth_;
  return opened;
}

int KX_DataBase::Check_Newest_DBFile_Is_Created(const char* date) {
  if (dateArray.empty()) {
    if (!OpenForUse(kWaitForever, 0)) return 0;
    const bool changed = header.activeCount > 0;
    CloseLogDB();
    if (changed) {
      const std::string from = fromDate, to = toDate;
      const int32_t mode = viewMode;
      const uint32_t failures = openFailures_;
      viewMode = kViewAll;
      const int last = LoadAll();
      if (openFailures_ != failures) {
        viewMode = mode;  // nothing was loaded
        return 0;
      }
      SelectAfterLoadAll(last, from, to);
    }
    return changed ? 1 : 0;
  }
  const KX_DateInfo* last = &dateArray.back();
  int lastDay = last->LastDay();
  if (!lastDay && !last->complete) lastDay = last->probeDay;
  if (lastDay < 1 || lastDay > 31) {
    kx::Trace("$$$ [ 235-KX_DataBase ] Check_Newest_DBFile_Is_Created - Can't Find Last Date !");
    return 0;
  }
  const uint32_t reloads = reloads_;
  if (!OpenForUse(kWaitForever, 0)) return 0;
  bool changed = reloads != reloads_;
  if (dateArray.empty()) {
    CloseLogDB();
    return changed ? 1 : 0;
  }
  last = &dateArray.back();
  lastDay = last->LastDay();
  uint64_t seekTo = lastDay ? last->DayOffset(lastDay) : last->probeOffset;
  if (newestOffset > int64_t(seekTo) && uint64_t(newestOffset) < fileLength) seekTo = uint64_t(newestOffset);
  if (!Seek(seekTo)) {
    CloseLogDB();
    return changed ? 1 : 0;
  }
  const std::string given = date && std::strlen(date) >= 8 ? First(date, 8) : std::string();
  EventItem2 item;
  for (;;) {
    const uint64_t offset = ReadNextValid(&item, 1, 0);
    if (!offset) break;
    if (item.eventKind == newestKind && item.fileName <= newestName) continue;
    const std::string day = item.fileName.substr(0, 8);
    const int number = DateNumber(day);
    if (number < 0) {
      kx::Trace("$$$ [ 235-KX_DataBase ] Check_Newest_DBFile_Is_Created - Can't Get Date Info !");
      continue;
    }
    // Excluded records (5, above 7) stay out as the loads leave them out: a
    // whole view skips them altogether, a month view still lists their day
    // as its searches do.
    const bool loaded = kx::IsLoadedStatus(item.status);
    if (!loaded && viewMode == kViewAll) continue;
    const int entry = FindMonth(day.c_str(), 0, -1);
    if (entry < 0) changed = true;
    AddDate(day.c_str(), uint32_t(offset));
    if (item.eventKind >= 2 || !loaded) {
      if (newestName < item.fileName) {
        newestName = item.fileName;
        newestKind = item.eventKind;
        newestOffset = int64_t(offset);
      }
      continue;
    }
    auto& array = eventArray[item.eventKind];
    if (!array.empty() && array.back()->fileName >= item.fileName) {
      if (array.back().get() != liveItem) continue;
      array.pop_back();
      liveItem = nullptr;
    }
    if (newestName < item.fileName) {
      newestName = item.fileName;
      newestKind = item.eventKind;
      newestOffset = int64_t(offset);
    }
    bool add = false;
    if (viewMode == kViewAll) {
      if (array.size() < size_t(kWholeViewLimit) || day == fromDate)
        add = true;
      else
        viewMode = kViewDate;
    } else if (viewMode == kViewDate || viewMode == kViewRange) {
      add = day >= fromDate && day <= toDate;
    }
    if (add) {
      const bool wasEmpty = array.empty();
      if (AddItem(item, -1) >= 0 && (wasEmpty || day == given)) changed = true;
    }
  }
  CloseLogDB();
  if (liveItem) changed = true;
  return changed ? 1 : 0;
}

// ---- items ------------------------------------------------------------------------

int KX_DataBase::AddRecord(const uint8_t* record, int index) {
  if (!record || viewMode == kViewNone) return -1;
  const int kind = kx::NormalizeListIndex(record[kx::kRecEventKind]);
  if (kind >= 2) return -1;
  // Built from the record, the item has its duration already.
  std::unique_ptr<EventItem2> item(new EventItem2(record));
  return AddOwned(std::move(item), index, false);
}

int KX_DataBase::AddItem(const EventItem2& item, int index) {
  if (viewMode == kViewNone || item.eventKind < 0 || item.eventKind >= 2) return -1;
  return AddOwned(std::unique_ptr<EventItem2>(new EventItem2(item)), index, true);
}

int KX_DataBase::AddOwned(std::unique_ptr<EventItem2> item, int index, bool recompute) {
  if (item->eventKind < 0 || item->eventKind >= 2) return -1;
  item->backupItem = isBackup ? 1 : 0;
  if (recompute && item->HasTimes()) item->ComputeDuration();
  item->frameCount = 0;
  item->host = host;
  auto& array = eventArray[item->eventKind];
  if (index >= 0) {
    const size_t at = std::min<size_t>(size_t(index), array.size());
    array.insert(array.begin() + at, std::move(item));
    return int(at);
  }
  if (!array.empty() && array.back()->fileName == item->fileName) {
    if (array.back().get() == liveItem) liveItem = nullptr;
    array.back() = std::move(item);
    return int(array.size() - 1);
  }
  if (array.empty() || array.back()->fileName <= item->fileName) {
    array.push_back(std::move(item));
    return int(array.size() - 1);
  }
  // Earlier than the last clip: into its place by name, as a stable sort
  // of the appended array would put it.
  auto at = std::upper_bound(array.begin(), array.end(), item->fileName,
                             [](const std::string& name, const std::unique_ptr<EventItem2>& e) {
                               return name < e->fileName;
                             });
  at = array.insert(at, std::move(item));
  return int(at - array.begin());
}

EventItem2* KX_DataBase::GetItem(int kind, int index, int direction) {
  auto& array = eventArray[ArrayOf(kind)];
  if (index < 0 || array.empty()) return nullptr;
  if (direction == 0) return size_t(index) < array.size() ? array[index].get() : nullptr;
  if (direction == 1) {
    for (size_t i = size_t(index); i < array.size(); ++i)
      if (kx::IsCountedStatus(array[i]->status)) return array[i].get();
    return nullptr;
  }
  if (direction == 2) {
    for (size_t i = std::min(size_t(index), array.size() - 1) + 1; i-- > 0;)
      if (kx::IsCountedStatus(array[i]->status)) return array[i].get();
  }
  return nullptr;
}

int KX_DataBase::CopyItem(int kind, int index, EventItem2* item) {
  EventItem2* element = GetItem(kind, index, 0);
  if (!element || !item) return 0;
  *item = *element;
  return 1;
}

void KX_DataBase::GetItemCopy(EventItem2* item, int kind, int index) {
  if (!item) return;
  EventItem2* element = GetItem(kind, index, 0);
  *item = element ? *element : EventItem2();
}

int KX_DataBase::FindItem(int kind, const char* prefix, int low, int high) {
  auto& array = eventArray[ArrayOf(kind)];
  if (!prefix || array.empty()) return -1;
  if (high < 0 || size_t(high) >= array.size()) high = int(array.size()) - 1;
  if (low < 0) low = 0;
  if (low > high) return -1;
  const std::string_view key(prefix);
  auto first = array.begin() + low, last = array.begin() + high + 1;
  auto at = std::lower_bound(first, last, key, [&](const std::unique_ptr<EventItem2>& e, std::string_view k) {
    return std::string_view(e->fileName).substr(0, k.size()) < k;
  });
  if (at == last || std::string_view((*at)->fileName).substr(0, key.size()) != key) return -1;
  return int(at - array.begin());
}

int KX_DataBase::FindItemFrom(const char* prefix, int index, int kind) {
  auto& array = eventArray[ArrayOf(kind)];
  if (!prefix) return -1;
  const size_t n = std::strlen(prefix);
  for (size_t i = std::max(index, 0); i < array.size(); ++i)
    if (array[i]->fileName.compare(0, n, prefix) == 0) return int(i);
  return -1;
}
