#include "db/log_db.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/settings_folders.h"
#include "base/trace.h"
#include "db/db_swap.h"
#include "db/event_item.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace {

constexpr unsigned kRecordSize = static_cast<unsigned>(kx::kEventRecordSize);
constexpr unsigned kHeaderSize = static_cast<unsigned>(kx::kDbHeaderSize);
constexpr unsigned kNameBlockSize = static_cast<unsigned>(kx::kDbNameBlockSize);
// Open flags of AppendRecord: an existing file, and a new one.
constexpr unsigned kAppendExisting = CLogDBM::kOpenBinary | CLogDBM::kOpenShareExclusive | CLogDBM::kOpenReadWrite;
constexpr unsigned kAppendCreate = CLogDBM::kOpenBinary | CLogDBM::kOpenCreate | CLogDBM::kOpenWrite;
// A file that keeps being replaced while we reopen it must not recurse
// without end.
constexpr int kMaxReopenDepth = 8;
thread_local int g_reopenDepth = 0;

// An open refused by a recorder's append is tried again (kx::OpenWhenShared),
// but never longer than a finite lock timeout allows.
using kx::kSharingWaitMs;

// The sharing wait left of a lock timeout (ms, negative without limit)
// after `spent` ms.
uint32_t SharingBudget(int32_t lockTimeout, uint32_t spent) {
  if (lockTimeout < 0) return kSharingWaitMs;
  const uint32_t timeout = static_cast<uint32_t>(lockTimeout);
  return spent >= timeout ? 0 : std::min(kSharingWaitMs, timeout - spent);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

KX_SystemTime CreationTimeOf(const kxp::SysTime& t) {
  KX_SystemTime s(t);
  s.milliseconds = 0;
  return s;
}

bool SameTime(const KX_SystemTime& a, const KX_SystemTime& b) {
  return a.year == b.year && a.month == b.month && a.dayOfWeek == b.dayOfWeek && a.day == b.day &&
         a.hour == b.hour && a.minute == b.minute && a.second == b.second && a.milliseconds == b.milliseconds;
}

bool IsUnknown(const KX_SystemTime& t) { return SameTime(t, KX_SystemTime()); }

int Pid() { return static_cast<int>(kxp::CurrentProcessId()); }
int Tid() { return static_cast<int>(kxp::CurrentThreadId()); }

}  // namespace

// ---- KX_BasicDB ------------------------------------------------------------------

int KX_BasicDB::SetChannel(int audio, int number) {
  isAudio = audio;
  channel = number;
  channelName = kx::DefaultChannelName(audio != 0, number);
  fromDate.clear();
  toDate.clear();
  return 1;
}

void KX_BasicDB::ResetChannel() {
  isAudio = 0;
  channel = 0;
  channelName.clear();
  fromDate.clear();
  toDate.clear();
}

void KX_BasicDB::SetName(const char* text) { channelName = text ? text : ""; }

// ---- CLogDBM: naming ---------------------------------------------------------------

std::string CLogDBM::HeaderMutexName(bool audio, int channelNumber, const std::string& hostName) {
  char name[400];
  std::snprintf(name, sizeof name,
                audio ? "KestrelonUpdateAudioDatabaseHeaderByYrn %i %s" : "KestrelonUpdateDatabaseHeaderByYrn %i %s",
                channelNumber, hostName.c_str());
  return name;
}

std::string CLogDBM::LockTraceTag(bool audio, int channelNumber) {
  char tag[64];
  std::snprintf(tag, sizeof tag, "$RL-235$ %s %d MDB", audio ? "Aud" : "Cam", channelNumber);
  return tag;
}

// ---- CLogDBM: life -------------------------------------------------------------------

CLogDBM::CLogDBM() = default;

CLogDBM::~CLogDBM() {
  if (IsOpen()) CloseLogDB();
  Detach(0);
}

int CLogDBM::Attach(const char* dbPath, int channelNumber, int audio, int create, KX_DriveLock* lock) {
  if (IsAttached()) {
    if (IsOpen()) CloseLogDB();
    Detach(0);
  }
  if (!dbPath || !*dbPath) return kAttachFailed;

  kx::DbPathInfo info = kx::ParseDbPath(dbPath);
  isBackup = info.isBackup ? 1 : 0;
  if (channelNumber > 0) {
    isAudio = audio;
    channel = channelNumber;
    channelName = kx::DefaultChannelName(audio != 0, channelNumber);
  } else {
    isAudio = info.isAudio ? 1 : 0;
    channel = info.channel;
    if (channelName.empty()) channelName = kx::DefaultChannelName(info.isAudio, info.channel);
  }

  if (info.role == kx::kRoleRefused) {
    Detach(0);
    return kAttachFailed;
  }
  fileRole = info.role;
  host = info.host;

  std::string mutexName = HeaderMutexName(isAudio != 0, channel, host);
  std::unique_ptr<KX_Mutex> mutex(KX_Mutex::Alloc(false, mutexName.c_str(), nullptr, false));
  if (!mutex || !mutex->handle) {
    Detach(0);
    return kAttachFailed;
  }
  headerMutex = std::move(mutex);

  if (fileRole == kx::kRoleLive) {
    std::string ini = kx::ModuleFolder() + "KesDumpMutex.ini";
    uint32_t dump = kxp::ProfileGetInt("Dump", "DBMutex", 0, ini.c_str());
    std::string tag = LockTraceTag(isAudio != 0, channel);
    if (dump == 1)
      headerMutex->EnableTrace(tag.c_str(), nullptr);
    else if (dump == 2)
      headerMutex->EnableTrace(tag.c_str(), ini.c_str());
  }

  driveLock = lock;
  path = info.upperPath;
  if (!OpenForUse(kWaitForever, create)) {
    Detach(0);
    return kAttachFailed;
  }

  // Read-only, a file without a header has one in memory, as writing it
  // would have given it.
  const uint64_t length =
      readOnly && fileLength < kHeaderSize ? kx::EffectiveDataOffset(header.dataOffset) : fileLength;
  kx::HeaderLengthCheck check = kx::CheckHeaderLength(header, length, isBackup != 0);
  if (check.consistent && !correctedInMemory_) {
    CloseLogDB();
    return kAttachOk;
  }
  header = check.header;
  // A file that may not be written is corrected in memory only.
  if (!readOnly && !WriteHeader()) {
    CloseLogDB();
    return kAttachHeaderWriteFailed;
  }
  int sought = Seek(check.endOffset);
  CloseLogDB();
  return sought ? kAttachRepaired : kAttachFailed;
}

void CLogDBM::Detach(int deleteFile) {
  // The lock goes with the open file; a mutex object destroyed while held
  // would keep every other process out until this thread ends.
  if (IsOpen()) CloseLogDB();
  if (deleteFile) {
    kx::Trace("$$$ [ 235-CLogDBM ] DeleteFile - %s.\n", path.c_str());
    KX_FileStatus status;
    if (!path.empty() && kx::GetStatus(path.c_str(), status)) kx::DeleteFile(path.c_str());
  }
  ResetChannel();
  readOnly = 0;
  isBackup = 0;
  fileRole = 0;
  fileLength = 0;
  position = 0;
  driveLock = nullptr;
  header = kx::DbHeader();
  createdTime = KX_SystemTime();
  host.clear();
  path.clear();
  file.Close();
  headerMutex.reset();
}

// ---- CLogDBM: open and close ----------------------------------------------------------

int CLogDBM::OpenForUse(int32_t lockTimeout, int create) {
  if (forceReadOnly) {
    readOnly = 1;
    if (create) return 0;
    return OpenLogDB(kFlagsReadOnly, lockTimeout);
  }
  if (isBackup) {
    if (kxp::DriveType(path) == kxp::kDriveCdRom) {
      readOnly = 1;
      if (create) return 0;
      return OpenLogDB(kFlagsReadOnly, lockTimeout);
    }
    readOnly = 0;
    // Create must not wipe a backup that is already there.
    return OpenLogDB(kFlagsBackup | (create ? kOpenCreate | kOpenNoTruncate : 0u), lockTimeout);
  }
  if (host == "local") {
    readOnly = 0;
    return OpenLogDB(kFlagsLive | (create ? kOpenCreate : 0u), lockTimeout);
  }
  readOnly = 1;
  return OpenLogDB(kFlagsReadOnly, lockTimeout);
}

int CLogDBM::OpenLogDB(unsigned openFlags, int32_t lockTimeout) {
  kx::Trace("$$$ [ 235-CLogDBM ] OpenLogDB - Into. ( ProcessID : %d, ThreadID : %d, File : '%s' )\n", Pid(), Tid(),
            path.c_str());
  if (!headerMutex) {
    kx::Trace("$$$ [ 235-CLogDBM ] Lock - Error ! ( NULL )\n");
    kx::Trace("$$$ [ 235-CLogDBM ] OpenLogDB - Lock Fail.\n");
    return 0;
  }
  if (IsOpen()) {
    // A second open on the same object would leak the first lock.
    kx::Trace("$$$ [ 235-CLogDBM ] OpenLogDB - Open File Fail. ( File : %s, Flag : %d )\n", path.c_str(),
              static_cast<int>(openFlags));
    return 0;
  }
  const uint32_t begun = kxp::TickCount();
  if (!headerMutex->Lock(lockTimeout)) {
    kx::Trace("$$$ [ 235-CLogDBM ] OpenLogDB - Lock Fail.\n");
    return 0;
  }
  // A replacement left unfinished by a dead pack or repair is settled
  // before the database is used (db_swap.cpp). Opens for reading change
  // nothing.
  if (fileRole == kx::kRoleLive && (openFlags & (kOpenWrite | kOpenReadWrite)) != 0)
    kx::RecoverUnfinishedSwap(path);
  if (!kx::OpenWhenShared(file, path, openFlags, driveLock, SharingBudget(lockTimeout, kxp::TickCount() - begun))) {
    headerMutex->Unlock();
    kx::Trace("$$$ [ 235-CLogDBM ] OpenLogDB - Open File Fail. ( File : %s, Flag : %d )\n", path.c_str(),
              static_cast<int>(openFlags));
    return 0;
  }
  position = 0;

  KX_FileStatus status;
  if (!kx::GetStatus(path.c_str(), status)) {
    createdTime = KX_SystemTime();
  } else {
    KX_SystemTime made = CreationTimeOf(status.creationTime);
    if (IsUnknown(createdTime)) {
      createdTime = made;
    } else if (!SameTime(createdTime, made)) {
      kx::Trace("$$$ [ 235-CLogDBM ] OpenLogDB - Make Time has changed. ( %s )\n", path.c_str());
      // The new file is the one to compare with from now on.
      createdTime = made;
      return ReopenCycle(openFlags, lockTimeout);
    }
  }

  uint64_t oldLength = fileLength;
  fileLength = file.GetLength();
  if (oldLength != 0 && fileLength < oldLength) {
    kx::Trace("$$$ [ 235-CLogDBM ] OpenLogDB - File Size has changed. ( %s )\n", path.c_str());
    return ReopenCycle(openFlags, lockTimeout);
  }

  bool ok;
  bool fresh = false;
  if (fileLength >= kHeaderSize) {
    ok = ReadHeaderFromFile();
  } else if (readOnly) {
    header = kx::NewDbHeader(isBackup != 0);
    header.headerMark = 1;
    ok = fresh = true;
  } else {
    // Nothing of the old image belongs to this file.
    header = kx::NewDbHeader(isBackup != 0);
    header.headerMark = 1;
    ok = WriteHeader() != 0;
  }
  correctedInMemory_ = false;
  if (ok && readOnly && !fresh) {
    // What a writable file would have been corrected to at attach time;
    // without it the records behind a torn tail or a short count are lost.
    const kx::HeaderLengthCheck check = kx::CheckHeaderLength(header, fileLength, isBackup != 0);
    if (!check.consistent) {
      header = check.header;
      correctedInMemory_ = true;
    }
  }
  if (ok && Seek(kx::EffectiveDataOffset(header.dataOffset))) return 1;
  CloseLogDB();
  return 0;
}

int CLogDBM::ReopenCycle(unsigned openFlags, int32_t lockTimeout) {
  CloseLogDB();
  if (g_reopenDepth >= kMaxReopenDepth) return 0;
  ++g_reopenDepth;
  int result = Reload() ? OpenLogDB(openFlags, lockTimeout) : 0;
  --g_reopenDepth;
  return result;
}

bool CLogDBM::ReadHeaderFromFile() {
  uint8_t raw[kHeaderSize + kNameBlockSize];
  if (!ReadBytesAt(0, raw, kHeaderSize)) return false;
  header = kx::DecodeDbHeader(raw);
  if (isBackup) {
    if (!ReadBytesAt(kHeaderSize, raw + kHeaderSize, kNameBlockSize)) return false;
    channelName = kx::DecodeChannelNameBlock(raw + kHeaderSize);
  }
  return true;
}

void CLogDBM::CloseLogDB() {
  file.Close();
  if (headerMutex) {
    if (!headerMutex->Unlock()) kx::Trace("$$$ [ 235-CLogDBM ] CloseLogDB - Unlock Fail.\n");
  } else {
    kx::Trace("$$$ [ 235-CLogDBM ] Unlock - Error ! ( NULL )\n");
  }
  kx::Trace("$$$ [ 235-CLogDBM ] CloseLogDB - Exit. ( ProcessID : %d, ThreadID : %d, File : '%s' )\n", Pid(), Tid(),
            path.c_str());
}

// ---- CLogDBM: reading -------------------------------------------------------------------

uint64_t CLogDBM::CurrentPosition() {
  position = file.GetPosition();
  return position;
}

int64_t CLogDBM::DeletedByHeader() const {
  return static_cast<int64_t>(header.recordCount) - static_cast<int64_t>(header.activeCount);
}

int CLogDBM::ReadBytes(void* buffer, unsigned count) {
  if (!buffer || !IsOpen()) return 0;
  if (!file.ReadExact(buffer, count)) {
    CurrentPosition();
    return 0;
  }
  position += count;
  return 1;
}

int CLogDBM::ReadBytesAt(uint64_t offset, void* buffer, unsigned count) {
  if (!buffer || !IsOpen()) return 0;
  return file.ReadExactAt(offset, buffer, count);
}

bool CLogDBM::ReadRecord(uint8_t* record) { return ReadBytes(record, kRecordSize) != 0; }

uint64_t CLogDBM::ReadNextValid(EventItem2* item, int keepSearching, int loadOption) {
  if (item) item->Reset();
  if (!IsOpen()) return 0;
  uint64_t at = CurrentPosition();

  if (DeletedByHeader() >= kChunkScanThreshold) {
    chunk_.resize(static_cast<size_t>(kChunkRecords) * kRecordSize);
    for (;;) {
      uint64_t length = file.GetLength();
      uint64_t whole = length > at ? (length - at) / kRecordSize : 0;
      unsigned count = static_cast<unsigned>(std::min<uint64_t>(whole, kChunkRecords));
      if (count == 0 || !ReadBytes(chunk_.data(), count * kRecordSize)) return 0;
      for (unsigned i = 0; i < count; ++i) {
        const uint8_t* record = chunk_.data() + static_cast<size_t>(i) * kRecordSize;
        uint64_t offset = at + static_cast<uint64_t>(i) * kRecordSize;
        if (kx::RecordStatus(record) != 0) {
          if (item) item->LoadFromRecord(record, loadOption != 0);
          Seek(offset + kRecordSize);
          return offset;
        }
        if (!keepSearching) {
          Seek(offset + kRecordSize);
          return 0;
        }
      }
      at += static_cast<uint64_t>(count) * kRecordSize;
    }
  }

  uint8_t record[kRecordSize];
  for (;;) {
    if (!ReadRecord(record)) return 0;
    if (kx::RecordStatus(record) != 0) {
      if (item) item->LoadFromRecord(record, loadOption != 0);
      return at;
    }
    if (!keepSearching) return 0;
    at += kRecordSize;
  }
}

uint64_t CLogDBM::ReadNextValidRaw(uint8_t* record) {
  if (!record || !IsOpen()) return 0;
  uint64_t at = CurrentPosition();
  while (at < fileLength) {
    if (!ReadRecord(record)) return 0;
    if (kx::RecordStatus(record) != 0) return at;
    at += kRecordSize;
  }
  return 0;
}

int CLogDBM::Seek(uint64_t offset) {
  if (!IsOpen()) return 0;
  uint64_t now = file.GetPosition();
  uint64_t reached = offset >= now ? file.Seek(static_cast<int64_t>(offset - now), KX_FileBase::current)
                                   : file.Seek(static_cast<int64_t>(offset), KX_FileBase::begin);
  position = reached;
  return reached == offset ? 1 : 0;
}

// ---- CLogDBM: writing -------------------------------------------------------------------

int CLogDBM::WriteHeader() {
  if (readOnly || !IsOpen()) return 0;
  if (!Seek(0)) return 0;
  uint8_t raw[kHeaderSize + kNameBlockSize] = {};
  unsigned size = kHeaderSize;
  if (isBackup) {
    header.dataOffset = kx::kBackupDbDataOffset;
    char name[kNameBlockSize];
    GetChannelName(name, sizeof name);
    std::memcpy(raw + kHeaderSize, name, std::strlen(name));
    size += kNameBlockSize;
  } else {
    header.dataOffset = kx::kDbDataOffset;
  }
  kx::EncodeDbHeader(header, raw);
  if (!file.WriteBuf(raw, size)) {
    CurrentPosition();
    return 0;
  }
  position = size;
  fileLength = file.GetLength();
  AfterOwnWrite();
  return 1;
}

void CLogDBM::AfterOwnWrite() {
  // Some systems report the last change of the inode as the creation time
  // (wine on Linux); our own write must not make the file look replaced at
  // the next open. Elsewhere this reads back the same value. The file is
  // open, so it is still the file we know.
  if (IsUnknown(createdTime)) return;
  KX_FileStatus status;
  if (kx::GetStatus(path.c_str(), status)) createdTime = CreationTimeOf(status.creationTime);
}

int CLogDBM::WriteRecordAt(uint64_t offset, const uint8_t* record, int openHere) {
  if (!record) return 0;
  if (openHere && !OpenForUse(kWaitForever, 0)) return 0;
  int written = 0;
  uint64_t dataStart = kx::EffectiveDataOffset(header.dataOffset);
  uint64_t length = file.GetLength();
  // Only a whole record of the file may be rewritten: anything else would
  // overwrite the header or leave the records out of step.
  bool inFile = IsOpen() && !readOnly && offset >= dataStart && (offset - dataStart) % kRecordSize == 0 &&
                offset <= length && length - offset >= kRecordSize;
  if (inFile) {
    bool headerOk = true;
    if (kx::RecordStatus(record) == 0) {
      // A record deleted twice is counted once.
      uint8_t old[kRecordSize];
      bool wasActive = Seek(offset) && ReadRecord(old) && kx::RecordStatus(old) != 0;
      if (wasActive && header.activeCount > 0) {
        header.activeCount -= 1;
        uint8_t raw[kHeaderSize];
        kx::EncodeDbHeader(header, raw);
        headerOk = Seek(0) && file.WriteBuf(raw, kHeaderSize);
        if (!headerOk) header.activeCount += 1;
      }
    }
    if (headerOk && Seek(offset) && file.WriteBuf(record, kRecordSize)) {
      written = 1;
      position = offset + kRecordSize;
      AfterOwnWrite();
    }
  }
  if (openHere) CloseLogDB();
  return written;
}

int CLogDBM::AppendRecord(const char* dbPath, const EventItem2* item, int checkDuplicate) {
  if (!dbPath || !*dbPath || !item) return 0;
  std::string target = Upper(dbPath);
  // Deliberately stricter than the plain append: a database this object
  // opened read-only is not written through it either.
  if (readOnly && target == path) return 0;

  uint8_t record[kRecordSize] = {};
  item->StoreToRecord(record, true);
  path = target;
  std::string name = kx::RecordFileName(record);
  std::string date = name.substr(0, std::min<size_t>(8, name.size()));

  KX_File out;
  bool present = CheckFile(0) != 0;
  if (present && !isBackup && fileLength < kHeaderSize) present = false;  // no header to add to
  if (present) {
    if (!kx::OpenWhenShared(out, path, kAppendExisting, driveLock, kSharingWaitMs)) return 0;
    uint8_t raw[kHeaderSize];
    uint64_t length = out.GetLength();
    if (length < kHeaderSize) {
      // A backup created but never written: give it its header first.
      out.Close();
      present = false;
    } else {
      if (!out.SeekAndRead(0, 0, KX_FileBase::begin, kHeaderSize, raw)) {
        out.Close();
        return 0;
      }
      kx::DbHeader h = kx::DecodeDbHeader(raw);
      uint64_t dataStart = kx::EffectiveDataOffset(h.dataOffset);
      uint64_t whole = length > dataStart ? (length - dataStart) / kRecordSize : 0;
      if (checkDuplicate && whole > 0) {
        std::vector<uint8_t> chunk(static_cast<size_t>(kChunkRecords) * kRecordSize);
        uint64_t done = 0;
        if (out.Seek(static_cast<int64_t>(dataStart), KX_FileBase::begin) != dataStart) {
          out.Close();
          return 0;
        }
        while (done < whole) {
          unsigned count = static_cast<unsigned>(std::min<uint64_t>(whole - done, kChunkRecords));
          if (!out.ReadExact(chunk.data(), count * kRecordSize)) break;
          for (unsigned i = 0; i < count; ++i) {
            if (kx::RecordFileName(chunk.data() + static_cast<size_t>(i) * kRecordSize) == name) {
              out.Close();
              return 1;
            }
          }
          done += count;
        }
      }
      // Append behind the last whole record, so that a torn tail left by
      // an interrupted write does not put every later record out of step.
      uint64_t end = dataStart + whole * kRecordSize;
      h.recordCount = static_cast<int32_t>(std::min<uint64_t>(whole + 1, 0x7fffffff));
      if (h.activeCount < 0) h.activeCount = 0;
      h.activeCount = std::min(h.activeCount + 1, h.recordCount);
      h.lastDate = date;
      kx::EncodeDbHeader(h, raw);
      bool ok = out.SeekAndWrite(0, 0, KX_FileBase::begin, kHeaderSize, raw) &&
                out.SeekAndWrite(static_cast<int64_t>(end), end, KX_FileBase::begin, kRecordSize, record);
      out.Close();
      return ok ? 1 : 0;
    }
  }

  // Creating the database: under its header mutex, so that a pack or repair
  // that has it renamed aside for a moment, or died doing so, is waited for
  // or recovered from first, rather than a fresh file started beside it.
  kx::DbPathInfo info = kx::ParseDbPath(target);
  std::unique_ptr<KX_Mutex> createLock(
      KX_Mutex::Alloc(false, HeaderMutexName(info.isAudio, info.channel, info.host).c_str(), nullptr, false));
  if (!createLock || !createLock->handle || !createLock->Lock(kWaitForever)) return 0;
  struct Unlocker {
    KX_Mutex* m;
    ~Unlocker() { m->Unlock(); }
  } unlocker{createLock.get()};
  if (info.role == kx::kRoleLive) kx::RecoverUnfinishedSwap(target);
  KX_FileStatus now;
  if (kx::GetStatus(target.c_str(), now) && now.size >= kHeaderSize) {
    // It is there now: append to it as usual.
    return AppendRecord(dbPath, item, checkDuplicate);
  }

  bool backupPath = target.find("\\BACKUP") != std::string::npos;
  kx::DbHeader h;
  h.recordCount = 1;
  h.activeCount = 1;
  h.headerMark = 1;
  h.dataOffset = backupPath ? kx::kBackupDbDataOffset : kx::kDbDataOffset;
  h.lastDate = date;
  if (!kx::OpenWhenShared(out, path, kAppendCreate, driveLock, kSharingWaitMs)) return 0;
  uint8_t raw[kHeaderSize + kNameBlockSize] = {};
  kx::EncodeDbHeader(h, raw);
  unsigned size = kHeaderSize;
  if (backupPath) {
    char channelText[kNameBlockSize];
    GetChannelName(channelText, sizeof channelText);
    std::memcpy(raw + kHeaderSize, channelText, std::strlen(channelText));
    size += kNameBlockSize;
  }
  bool ok = out.WriteBuf(raw, size) && out.WriteBuf(record, kRecordSize);
  out.Close();
  return ok ? 1 : 0;
}

// ---- CLogDBM: queries -------------------------------------------------------------------

void CLogDBM::GetChannelName(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  std::string text = channelName.empty() ? kx::DefaultChannelName(false, channel) : channelName;
  size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

int CLogDBM::CheckFile(int readOnlyAttribute) {
  if (path.empty()) return 0;
  if (isBackup) return kxp::GetAttributes(path, nullptr) != kxp::kInvalidAttributes ? 1 : 0;
  KX_FileStatus status;
  if (!kx::GetStatus(path.c_str(), status) || status.size == 0) return 0;
  fileLength = status.size & 0xFFFFFFFFu;
  bool isReadOnly = (status.attributes & kxp::kAttrReadOnly) != 0;
  if (readOnlyAttribute == 1 && !isReadOnly)
    kx::SetFileAttributesA(path.c_str(), status.attributes | kxp::kAttrReadOnly);
  else if (readOnlyAttribute == 0 && isReadOnly)
    kx::SetFileAttributesA(path.c_str(), status.attributes & ~static_cast<uint32_t>(kxp::kAttrReadOnly));
  return 1;
}

const char* CLogDBM::GetHost() { return host.c_str(); }

int CLogDBM::Reload() { return 0; }
