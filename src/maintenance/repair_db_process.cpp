/*
 * Rebuilds an event database from the media files on disk. Run has Scan collect the clips of each
 * recording folder, sorts them by time and passes them to Rebuild, which makes a record from each
 * readable clip, merges in old records of folders that could not be reached, adds the newer tail
 * of the live database and swaps the result in. The record block is shared: Rebuild batches its
 * output there and CopyTail reads into it, so the last batch must be written before the tail is
 * copied. The last name written also decides where that tail begins.
 */
#include "maintenance/repair_db_process.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include "base/trace.h"
#include "db/db_swap.h"
#include "db/event_item.h"
#include "db/event_record.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/profile.h"

namespace {

constexpr unsigned kRecordSize = static_cast<unsigned>(kx::kEventRecordSize);
constexpr size_t kBlockBytes =
    sizeof(int32_t) + static_cast<size_t>(KX_RepairDBProcess::kBufferRecords) * kRecordSize;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool AbortSet(kxp::Handle abortEvent) {
  return abortEvent && kxp::WaitOne(abortEvent, 0) == kxp::WaitStatus::kSignaled;
}

std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '\\') s += '\\';
  return s;
}

// Whether folder lies in or below parent (both compared without case).
bool Below(const std::string& folder, const std::string& parent) {
  // A plain prefix test, so parent should end in a backslash: "d:\rec\" takes in "D:\Rec\Cam03\",
  // while "d:\rec" would also match "d:\rec2\". An empty parent matches nothing.
  if (parent.empty() || folder.size() < parent.size()) return false;
  for (size_t i = 0; i < parent.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(folder[i])) != std::tolower(static_cast<unsigned char>(parent[i])))
      return false;
  return true;
}

// The length is bounded by the field, which may be filled to its end without a terminating zero.
std::string RecordFolder(const uint8_t* record) {
  const char* f = reinterpret_cast<const char*>(record + kx::kRecFolder);
  return std::string(f, strnlen(f, kx::kRecFolderWidth));
}

// Milliseconds of a YYYYMMDDHHMMSSmmm text on one continuous scale; -1 when
// it is not digits.
int64_t TextMs(const std::string& t) {
  if (t.size() < kx::kTimeTextLength) return -1;
  for (size_t i = 0; i < kx::kTimeTextLength; ++i)
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return -1;
  auto num = [&](size_t at, size_t n) { return std::atoll(t.substr(at, n).c_str()); };
  int64_t y = num(0, 4), m = num(4, 2), d = num(6, 2);
  // Days from the civil date (proleptic Gregorian).
  y -= m <= 2;
  // January and February were moved to the year before, so years begin in March and a leap day
  // comes last. An era is 400 years, or 146097 days.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Day of the March-based year from 0: 1 March gives 2 / 5 + 0 = 0, and 29 February gives 1685 /
  // 5 + 28 = 365.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe;
  // The zero point of the scale does not matter, as only the difference of two such values is
  // used.
  return ((days * 24 + num(8, 2)) * 60 + num(10, 2)) * 60000 + num(12, 2) * 1000 + num(14, 3);
}

// Has the same zero-padded layout as the times in clip names, so comparing the texts compares the
// times.
std::string NowText() {
  kxp::SysTime t{};
  kxp::GetLocalTimeNow(&t);
  char text[32];
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u%03u", t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.milliseconds);
  return text;
}

}  // namespace

KX_RepairDBProcess::KX_RepairDBProcess() = default;

KX_RepairDBProcess::~KX_RepairDBProcess() {
  if (liveFile.IsAttached()) liveFile.Detach(0);
  if (rebuiltFile.IsAttached()) rebuiltFile.Detach(0);
  Free();
}

int KX_RepairDBProcess::Init() {
  if (!recordBlock) {
    recordBlock = new (std::nothrow) uint8_t[kBlockBytes];
    if (recordBlock) {
      int32_t count = kBufferRecords;
      std::memcpy(recordBlock, &count, sizeof count);
    }
  }
  if (!foundFiles) foundFiles = new (std::nothrow) std::vector<FoundFile>();
  return recordBlock && foundFiles ? 1 : 0;
}

void KX_RepairDBProcess::Free() {
  delete[] recordBlock;
  recordBlock = nullptr;
  delete foundFiles;
  foundFiles = nullptr;
}

uint8_t* KX_RepairDBProcess::Records() const { return recordBlock ? recordBlock + sizeof(int32_t) : nullptr; }

// The result starts as kFailed and becomes kNothingDone once one folder has been scanned, so an
// empty folder list reports a failure. Only a completed Rebuild gives kRepaired.
int KX_RepairDBProcess::Run(KX_PandRWorkContext* context) {
  if (!context) return kFailed;
  if (kxp::ProfileGetInt("KxDBMan", "DisableRepair", 0, "KesMulti.ini") != 0) return kDisabled;
  int result = kFailed;
  if (!recordBlock || !foundFiles) return result;
  const KX_PandRRequest& request = context->request;
  if (context->callback) context->callback->SetCurrent(request.channel, request.kind);
  // Clears what an earlier run left: an old unreachable folder would make ReadCarried keep records
  // it should not.
  foundFiles->clear();
  unreachable_.clear();
  carried_.clear();
  carriedCount_ = 0;
  for (const std::string& recording : context->folders) {
    char channelFolder[600];
    // For recording folder "d:\rec", camera channel 3, this gives "d:\rec\Cam03\".
    std::snprintf(channelFolder, sizeof channelFolder, "%s%s%02d\\", WithSlash(recording).c_str(),
                  KX_PandRRequest::NamePrefix(request.kind, request.backup), request.channel);
    // Scan calls itself for subfolders but needs the recording folder at every depth to tell an
    // absent folder from an absent disk.
    scanRoot_ = WithSlash(recording);
    // Scan fails here on an abort. The clips found so far are thrown away, since a rebuild from
    // part of the folders would lose the records of the rest.
    if (!Scan(&request, channelFolder, 1, context->abortEvent)) {
      foundFiles->clear();
      break;
    }
    result = kNothingDone;
  }
  // Without a single clip there is no rebuild, and the existing database is left as it is.
  if (!foundFiles->empty()) {
    std::stable_sort(foundFiles->begin(), foundFiles->end(),
                     [](const FoundFile& a, const FoundFile& b) { return a.sortKey < b.sortKey; });
    result = Rebuild(context, foundFiles) ? kRepaired : kFailed;
    foundFiles->clear();
  }
  carried_.clear();
  if (context->callback) context->callback->ClearCurrent();
  return result;
}

// Clips are taken only from subfolders; files directly in the channel folder are passed over. The
// return value is 0 for missing arguments or an abort, while a folder that cannot be listed still
// returns 1 so that the other folders are scanned.
int KX_RepairDBProcess::Scan(const KX_PandRRequest* request, const char* folder, int topLevel,
                             kxp::Handle abortEvent) {
  if (!request || !folder) return 0;
  const std::string dir = WithSlash(folder);
  const char* extension = request->kind ? ".wav" : ".avi";
  char channelDigits[16];
  std::snprintf(channelDigits, sizeof channelDigits, "%03d", request->channel);
  // "*?" patterns match nothing under wine: list by extension and apply the
  // name rule here.
  std::string pattern = dir + (topLevel ? "*.*" : std::string("*") + extension);
  const std::string now = NowText();
  const int64_t nowMs = TextMs(now);
  int result = 1;
  kxp::FileError err;
  bool listed = kxp::FindFiles(
      pattern,
      [&](const kxp::FindEntry& e) {
        if (AbortSet(abortEvent)) {
          result = 0;
          return false;
        }
        // Following these two entries would make the recursion endless.
        if (e.name == "." || e.name == "..") return true;
        const std::string full = dir + e.name;
        if (e.attributes & kxp::kAttrDirectory) {
          if (!Scan(request, full.c_str(), 0, abortEvent)) {
            result = 0;
            return false;
          }
          return true;
        }
        if (topLevel) return true;
        const std::string lower = Lower(e.name);
        if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, extension) != 0) return true;
        const std::string stem = e.name.substr(0, e.name.size() - 4);
        // The stem must end in the three-digit channel, "003" for channel 3. The length test comes
        // first and keeps the offset from going below zero.
        if (stem.size() < 17 || stem.compare(stem.size() - 3, 3, channelDigits) != 0) return true;
        // The start time is read from the sixth character on; shorter names cannot hold it.
        if (e.name.size() < 5 + kx::kTimeTextLength) return true;
        const std::string start = e.name.substr(5, kx::kTimeTextLength);
        // A start later than the clock is passed over.
        if (start > now) return true;
        // The listing carries the attributes and the size.
        if (e.attributes == kxp::kInvalidAttributes || e.size == 0) return true;
        // A writable clip counts only when its start is at least kMinimumAgeMs back; a read-only
        // one is taken at any age. Records of clips passed over as too young can still come in
        // through CopyTail.
        if (!(e.attributes & kxp::kAttrReadOnly)) {
          int64_t startMs = TextMs(start);
          if (startMs < 0 || nowMs - startMs < kMinimumAgeMs) return true;
        }
        // The digit goes in right after the hour, so within one hour "event" clips sort before
        // "kxdst" ones whatever the minutes: an "event" clip of 02:50 precedes a "kxdst" clip of
        // 02:10. Names with neither word are skipped.
        std::string key = start;
        if (lower.find("event") != std::string::npos)
          key.insert(10, "0");
        else if (lower.find("kxdst") != std::string::npos)
          key.insert(10, "1");
        else
          return true;
        foundFiles->push_back(FoundFile{key, full});
        return true;
      },
      &err);
  // Result 1 rules out a listing that the callback itself stopped, and "file not found" only means
  // that nothing matched the pattern.
  if (!listed && result == 1 && err.osError != kxp::kErrFileNotFound) {
    // A folder that cannot be listed while its recording folder cannot be
    // read either: a disk removed or a share down. Its clips are not gone.
    if (!scanRoot_.empty() && !kx::PathExists(scanRoot_)) MarkUnreachable(scanRoot_);
  }
  return result;
}

// Several subfolders can report the same recording folder, so it is entered and traced only once.
void KX_RepairDBProcess::MarkUnreachable(const std::string& recordingFolder) {
  if (std::find(unreachable_.begin(), unreachable_.end(), recordingFolder) == unreachable_.end()) {
    kx::Trace("$$$ [ 235-KxDBManDll ] KX_RepairDBProcess::Scan - Unreachable ! ( %s )\n", recordingFolder.c_str());
    unreachable_.push_back(recordingFolder);
  }
}

// Collects the old records that lie below an unreachable recording folder. It returns false when
// the database cannot be opened or read, and Rebuild then gives up rather than lose those records.
// With no unreachable folder or no database there is nothing to carry, which is a success.
bool KX_RepairDBProcess::ReadCarried(const std::string& dbPath) {
  carried_.clear();
  carriedNames_.clear();
  if (unreachable_.empty() || !kx::PathExists(dbPath)) return true;
  CLogDBM old;
  int code = old.Attach(dbPath.c_str(), -1, 0, 0, nullptr);
  if (code != CLogDBM::kAttachOk && code != CLogDBM::kAttachRepaired) return false;
  if (!old.OpenForUse(CLogDBM::kWaitForever, 0)) return false;
  uint64_t start = kx::EffectiveDataOffset(old.header.dataOffset);
  // The division drops a torn last record, and the comparison keeps the unsigned subtraction from
  // wrapping.
  uint64_t whole = old.fileLength > start ? (old.fileLength - start) / kRecordSize : 0;
  std::vector<uint8_t> record(kRecordSize);
  bool ok = old.Seek(start);
  for (uint64_t i = 0; ok && i < whole; ++i) {
    ok = old.ReadBytes(record.data(), kRecordSize) != 0;
    if (!ok || kx::RecordStatus(record.data()) == 0) continue;
    std::string folder = RecordFolder(record.data());
    for (const std::string& root : unreachable_) {
      if (Below(folder, root)) {
        carried_.push_back(record);
        // AppendRecords looks names up here, so a carried record that is also in the tail is not
        // written twice.
        carriedNames_.insert(kx::RecordFileName(record.data()));
        break;
      }
    }
  }
  // The database is closed again before the clips are read, so it is not kept open through that
  // long step.
  old.CloseLogDB();
  old.Detach(0);
  // Rebuild merges these with the clips by file name and needs them in ascending order.
  std::stable_sort(carried_.begin(), carried_.end(), [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return kx::RecordFileName(a.data()) < kx::RecordFileName(b.data());
  });
  return ok;
}

// Writes the first count records of the block and then counts them. A count of 0 succeeds, as
// happens when the last batch was exactly full. lastDate is taken from the last record, so the
// records must come in time order.
bool KX_RepairDBProcess::WriteBuffered(int32_t count) {
  if (count <= 0) return true;
  uint8_t* records = Records();
  if (!rebuiltFile.file.WriteBuf(records, static_cast<unsigned>(count) * kRecordSize)) return false;
  rebuiltFile.header.recordCount += count;
  rebuiltFile.header.activeCount += count;
  rebuiltFile.header.lastDate =
      kx::RecordFileName(records + static_cast<size_t>(count - 1) * kRecordSize).substr(0, kx::kMaxFileNameLength);
  return true;
}

// Gives up both files from any point after the attach. The live file may be closed while its
// header mutex is still locked, and CloseLogDB is needed then too.
void KX_RepairDBProcess::FailRebuild() {
  if (rebuiltFile.IsAttached()) {
    if (rebuiltFile.IsOpen()) rebuiltFile.CloseLogDB();
    rebuiltFile.Detach(1);
  }
  if (liveFile.IsAttached()) {
    if (liveFile.IsOpen() || liveFile.headerMutex->lockCount > 0) liveFile.CloseLogDB();
    liveFile.Detach(0);
  }
}

int KX_RepairDBProcess::Rebuild(KX_PandRWorkContext* context, std::vector<FoundFile>* found) {
  if (!context || !found || !recordBlock) return 0;
  rebuiltFile.Detach(0);
  liveFile.Detach(0);
  const KX_PandRRequest& request = context->request;
  const std::string dbPath = request.DatabasePath();
  const std::string rebuiltPath = kx::WorkingFileName(dbPath, ".rd");
  const std::string backupPath = kx::WorkingFileName(dbPath, ".bk");
  const std::vector<std::string>* folders = &context->folders;

  kx::MaintenanceGuard guard(dbPath, 0);
  // Nothing is attached yet, so this and the next two exits need no FailRebuild.
  if (!guard.Held()) return 0;
  // The records of recording folders that could not be listed stay.
  if (!ReadCarried(dbPath)) return 0;

  // 1-2.
  if (kx::PathExists(rebuiltPath) && !kx::DeleteFile(rebuiltPath.c_str())) return 0;
  if (rebuiltFile.Attach(rebuiltPath.c_str(), kRebuiltChannel, request.kind, 1, nullptr) != CLogDBM::kAttachOk ||
      !rebuiltFile.OpenForUse(CLogDBM::kWaitForever, 0)) {
    FailRebuild();
    return 0;
  }
  const bool backup = rebuiltFile.isBackup != 0;
  rebuiltFile.header = kx::DbHeader();
  rebuiltFile.header.headerMark = 1;
  rebuiltFile.header.dataOffset = backup ? kx::kBackupDbDataOffset : kx::kDbDataOffset;
  {
    // This first header has zero counts and holds the place. No seek follows, so the first record
    // is written right behind these bytes; a backup database gets a zeroed name block in between.
    uint8_t raw[kx::kDbHeaderSize + kx::kDbNameBlockSize] = {};
    kx::EncodeDbHeader(rebuiltFile.header, raw);
    unsigned size = static_cast<unsigned>(kx::kDbHeaderSize + (backup ? kx::kDbNameBlockSize : 0));
    if (!rebuiltFile.Seek(0) || !rebuiltFile.file.WriteBuf(raw, size)) {
      FailRebuild();
      return 0;
    }
  }

  // 3. Found clips and carried records, in time order.
  uint8_t* records = Records();
  int32_t buffered = 0;
  size_t nextCarried = 0;
  // Collects records in the block and writes it whenever it is full; a part-filled last batch has
  // to be written after the loops.
  auto put = [&](const uint8_t* record) {
    std::memcpy(records + static_cast<size_t>(buffered) * kRecordSize, record, kRecordSize);
    if (++buffered == kBufferRecords) {
      if (!WriteBuffered(buffered)) return false;
      buffered = 0;
    }
    return true;
  };
  uint64_t done = 0;
  for (const FoundFile& f : *found) {
    if (context->progress) context->progress(done++, found->size());
    EventItem2 item;
    // A clip no record can be built from is skipped without failing the repair, though it still
    // counts as progress.
    if (!item.BuildFromMediaFile(f.path.c_str(), true)) continue;
    uint8_t record[kRecordSize] = {};
    item.StoreToRecord(record, true);
    const std::string name = kx::RecordFileName(record);
    bool ok = true;
    // Carried records with an earlier name go first: with carried ones of 10:00 and 10:30 and a
    // clip of 10:20, the order is 10:00, 10:20, 10:30.
    while (ok && nextCarried < carried_.size() && kx::RecordFileName(carried_[nextCarried].data()) < name)
      ok = put(carried_[nextCarried++].data());
    if (!ok || !put(record)) {
      FailRebuild();
      return 0;
    }
  }
  // What is left is later than or equal to the last clip written.
  while (nextCarried < carried_.size()) {
    if (!put(carried_[nextCarried++].data())) {
      FailRebuild();
      return 0;
    }
  }
  // Has to come before CopyTail, which reads into the same block and starts from the lastDate set
  // here.
  if (!WriteBuffered(buffered)) {
    FailRebuild();
    return 0;
  }
  if (context->progress) context->progress(found->size(), found->size());

  // 4. The database is locked from here to the end. A torn last record
  // (code 1) does not keep the tail out.
  int code = liveFile.Attach(dbPath.c_str(), -1, 0, 0, nullptr);
  if (code != CLogDBM::kAttachOk && code != CLogDBM::kAttachRepaired && code != CLogDBM::kAttachHeaderWriteFailed) {
    FailRebuild();
    return 0;
  }
  if (!liveFile.OpenForUse(CLogDBM::kWaitForever, 0)) {
    FailRebuild();
    return 0;
  }
  uint64_t liveStart = kx::EffectiveDataOffset(liveFile.header.dataOffset);
  uint64_t copiedEnd =
      liveFile.fileLength > liveStart ? liveStart + (liveFile.fileLength - liveStart) / kRecordSize * kRecordSize
                                      : liveStart;
  // With kAttachHeaderWriteFailed the repair goes on without the old tail.
  if (code != CLogDBM::kAttachHeaderWriteFailed && !CopyTail(folders)) {
    FailRebuild();
    return 0;
  }
  liveFile.file.Close();

  // 5-8.
  kx::SwapSteps steps;
  // Appended records pass the same folder and duplicate checks as the tail. They are written
  // straight from the given memory, without the block.
  steps.absorb = [&](const uint8_t* appended, int32_t count) {
    return AppendRecords(appended, count, folders) != 0;
  };
  // Rewrites only the header proper with the final counts, leaving a backup's name block alone.
  // The length must equal the data offset plus recordCount records, otherwise the step fails.
  steps.finish = [&]() {
    uint8_t raw[kx::kDbHeaderSize];
    kx::EncodeDbHeader(rebuiltFile.header, raw);
    if (!rebuiltFile.Seek(0) || !rebuiltFile.file.WriteBuf(raw, sizeof raw)) return false;
    try {
      rebuiltFile.file.Flush();
    } catch (...) {
      return false;
    }
    uint64_t length = rebuiltFile.file.GetLength();
    rebuiltFile.fileLength = length;
    uint64_t expected = kx::EffectiveDataOffset(rebuiltFile.header.dataOffset) +
                        static_cast<uint64_t>(rebuiltFile.header.recordCount) * kRecordSize;
    rebuiltFile.CloseLogDB();
    return length == expected;
  };
  // The attach state is reset first, so that the new file is not taken for a foreign one.
  // ApplyRecycled then removes records of media files recycled during the repair.
  steps.installed = [&]() {
    liveFile.createdTime = KX_SystemTime();
    liveFile.fileLength = 0;
    if (context->callback) context->callback->ApplyRecycled(&liveFile, context->abortEvent);
  };
  // copiedEnd marks how far the database had grown when it was locked; the swap is told to go on
  // from there.
  if (!kx::SwapInWorkingFile(dbPath, rebuiltPath, backupPath, copiedEnd, steps)) {
    FailRebuild();
    return 0;
  }
  liveFile.CloseLogDB();
  liveFile.Detach(0);
  rebuiltFile.Detach(0);
  // Set only after a successful swap; a failed repair leaves the 0 from Run.
  carriedCount_ = carried_.size();
  if (carriedCount_)
    kx::Trace("$$$ [ 235-KxDBManDll ] KX_RepairDBProcess::Rebuild - Kept ! ( %d records of unreachable folders )\n",
              static_cast<int>(carriedCount_));
  return 1;
}

// Carries over the live records that come after the rebuilt data. The search goes backwards in
// blocks, so usually only the end of the database is read.
int KX_RepairDBProcess::CopyTail(const std::vector<std::string>* folders) {
  const std::string last = rebuiltFile.header.lastDate;
  uint64_t start = kx::EffectiveDataOffset(liveFile.header.dataOffset);
  uint64_t whole = liveFile.fileLength > start ? (liveFile.fileLength - start) / kRecordSize : 0;
  uint8_t* records = Records();
  // Backwards for the last record at or before the rebuilt data's end.
  uint64_t from = 0;  // index of the first record to carry over
  bool found = false;
  uint64_t end = whole;
  while (end > 0 && !found) {
    uint64_t n = std::min<uint64_t>(end, kBufferRecords);
    uint64_t first = end - n;
    if (!liveFile.Seek(start + first * kRecordSize) || !liveFile.ReadBytes(records, static_cast<unsigned>(n) * kRecordSize))
      return 0;
    for (uint64_t i = n; i-- > 0;) {
      // The index after the match is where copying starts: of 10 records with the last match at
      // index 6, from becomes 7 and records 7 to 9 are carried over.
      if (kx::RecordFileName(records + i * kRecordSize) <= last) {
        from = first + i + 1;
        found = true;
        break;
      }
    }
    end = first;
  }
  // Nothing at or before it: every record is newer than the rebuilt ones
  // (clips still too young for the scan) and is carried over.
  if (!found) from = 0;
  // The newest live record is already covered, or the database holds no whole record.
  if (from >= whole) return 1;
  if (!liveFile.Seek(start + from * kRecordSize)) return 0;
  while (from < whole) {
    uint64_t n = std::min<uint64_t>(whole - from, kBufferRecords);
    if (!liveFile.ReadBytes(records, static_cast<unsigned>(n) * kRecordSize)) return 0;
    if (!AppendRecords(records, static_cast<int32_t>(n), folders)) return 0;
    from += n;
  }
  return 1;
}

// Writes record by record, since skipped ones leave gaps between those kept. An empty batch is a
// success; 0 means a failed write.
int KX_RepairDBProcess::AppendRecords(const uint8_t* records, int32_t count,
                                      const std::vector<std::string>* folders) {
  if (!records || count <= 0) return 1;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* record = records + static_cast<size_t>(i) * kRecordSize;
    // Already written among the carried records.
    if (!carriedNames_.empty() && carriedNames_.count(kx::RecordFileName(record))) continue;
    // Records outside the given recording folders are dropped; an empty list lets every folder
    // through.
    if (folders && !folders->empty()) {
      const std::string folder = RecordFolder(record);
      bool listed = false;
      for (const std::string& f : *folders) listed = listed || Below(folder, f);
      if (!listed) continue;
    }
    // The counts grow only after the write. A record of status 0 is still copied and raises
    // recordCount but not activeCount.
    if (!rebuiltFile.file.WriteBuf(record, kRecordSize)) return 0;
    rebuiltFile.header.recordCount += 1;
    if (kx::RecordStatus(record) != 0) rebuiltFile.header.activeCount += 1;
    rebuiltFile.header.lastDate = kx::RecordFileName(record).substr(0, kx::kMaxFileNameLength);
  }
  return 1;
}
