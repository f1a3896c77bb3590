/*
 * Translates between the raw bytes of an event database (header, channel name block, fixed-size
 * event records) and C++ values, and settles the rules for database paths, status changes and
 * media file names. Nothing here opens a file: callers pass buffers large enough for the
 * structure, and the only shared data are constant name tables. Typically a path is classified
 * first, the decoded header is checked against the file length, and record offsets follow from its
 * data offset. StoreToRecord and LoadFromRecord depend on the record's flag byte, which tells
 * which optional fields hold meaning.
 */
#include "db/event_record.h"

#include <cstdio>
#include <cstring>

namespace kx {

// The order matters: DbPrefix computes the index as 1 for audio plus 2 for backup.
const char* const kDbPrefixes[4] = {"Cam", "Aud", "Backup", "BackupA"};
// The last entry is the catch-all that NormalizeListIndex selects for values outside 0..3.
const char* const kEventKindPrefixes[5] = {"Event", "KXDST", "LEvent", "MEvent", "AEvent"};
const char* const kFileTypeExtensions[5] = {".Avi", ".Wav", ".M1v", ".Vid", ".UnK"};

namespace {

// Bytes go out lowest first whatever the host's byte order, and p needs no alignment: 352 (0x160)
// becomes 60 01 00 00.
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Negative values keep their two's complement bits: -60 is stored as C4 FF FF FF, and GetI32
// restores it.
void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }
int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }

// Text of a fixed field: up to the first NUL, or the whole width without one.
std::string GetText(const uint8_t* p, size_t width) {
  // The search is bounded by the width because a completely filled field has no terminator.
  const void* nul = std::memchr(p, 0, width);
  size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : width;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Writes at most maxChars characters and zero-fills the rest of the field.
void PutText(uint8_t* p, size_t width, const std::string& text, size_t maxChars) {
  // A maxChars below the width guarantees a closing NUL; one equal to the width lets the text fill
  // the field.
  size_t n = text.size() < maxChars ? text.size() : maxChars;
  if (n > width) n = width;
  std::memcpy(p, text.data(), n);
  // Clearing the tail removes remains of a longer earlier text, which GetText could otherwise read
  // as part of this one.
  std::memset(p + n, 0, width - n);
}

// Only a to z change, independent of the locale; bytes above 127 pass through untouched.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AsciiUpper(const std::string& s) {
  std::string r(s);
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The number as the C library's decimal conversion (atoi) reads it, so that
// every program of the suite names the same header mutex: leading blanks, a
// sign, digits up to the first other character; 0 without digits, the int
// limit when too large (as the system's atoi answers).
int ParseChannelNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // The sign is consumed only when present. A second sign is not a digit, so "--5" gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  // The limit is a magnitude. It is widened to 64 bits before negation because 2147483648 does not
  // fit an int32_t.
  const int64_t limit = negative ? -int64_t(INT32_MIN) : int64_t(INT32_MAX);
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping after each digit keeps the 64-bit value from overflowing on long input:
    // "99999999999" ends at 2147483647.
    if (value > limit) value = limit;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

// ---- Name lists ---------------------------------------------------------------

int NormalizeListIndex(int value) { return (value < 0 || value > 3) ? 4 : value; }

// Any int is accepted: kind 7 becomes index 4 and yields "AEvent".
const char* EventKindPrefix(int eventKind) { return kEventKindPrefixes[NormalizeListIndex(eventKind)]; }

const char* FileTypeExtension(int fileType) { return kFileTypeExtensions[NormalizeListIndex(fileType)]; }

const char* DbPrefix(bool isAudio, bool isBackup) {
  // An audio backup gives 1 + 2 = 3, "BackupA"; a plain camera gives 0, "Cam".
  return kDbPrefixes[(isAudio ? 1 : 0) + (isBackup ? 2 : 0)];
}

// The folder is joined as it stands, so it must bring its own trailing separator. Camera channel 5
// gives "Cam5.db" behind it, without zero padding.
std::string DbFileName(const std::string& folder, bool isAudio, bool isBackup, int channel) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", channel);
  return folder + DbPrefix(isAudio, isBackup) + number + ".db";
}

// ---- Paths --------------------------------------------------------------------

int DbRoleOfExtension(const std::string& extension) {
  // The extension is expected with its dot and in any case; an empty or unlisted one ends as
  // kRoleRefused.
  std::string ext = AsciiUpper(extension);
  if (ext == ".DB") return kRoleLive;
  if (ext == ".PK" || ext == ".PD") return kRolePack;
  if (ext == ".RD") return kRoleRepair;
  if (ext == ".TMP") return kRoleTemp;
  return kRoleRefused;
}

// Only a path starting with two backslashes names a host; drive, relative and forward-slash paths
// count as "local".
std::string DbHostOfPath(const std::string& path) {
  if (path.size() < 2 || path[0] != '\\' || path[1] != '\\') return "local";
  // The search starts behind the two leading backslashes. Without a further backslash, the whole
  // rest is the host.
  size_t end = path.find('\\', 2);
  return end == std::string::npos ? path.substr(2) : path.substr(2, end - 2);
}

DbPathInfo ParseDbPath(const std::string& path) {
  DbPathInfo info;
  info.upperPath = AsciiUpper(path);
  const std::string& up = info.upperPath;

  // The name is what follows the last backslash; a '/' is part of it.
  size_t slash = up.rfind('\\');
  std::string name = slash == std::string::npos ? up : up.substr(slash + 1);
  size_t dot = name.rfind('.');

  // Three characters suit "AUD" and "CAM", and are also skipped for any name that matches none of
  // the prefixes.
  size_t prefixLength = 3;
  // The longer prefix must be tested first, since "BACKUPA" also starts with "BACKUP" and would
  // lose its audio kind.
  if (StartsWith(name, "BACKUPA")) {
    info.kind = DbKind::kBackupAudio;
    prefixLength = 7;
  } else if (StartsWith(name, "BACKUP")) {
    info.kind = DbKind::kBackup;
    prefixLength = 6;
  } else if (StartsWith(name, "AUD")) {
    info.kind = DbKind::kAudio;
  } else {
    info.kind = DbKind::kCamera;
  }
  info.isAudio = info.kind == DbKind::kAudio || info.kind == DbKind::kBackupAudio;
  info.isBackup = info.kind == DbKind::kBackup || info.kind == DbKind::kBackupAudio;

  size_t numberEnd = dot == std::string::npos ? name.size() : dot;
  // The length test also keeps substr within the name; a name with nothing after its prefix keeps
  // the default channel. "BACKUPA12.DB" has its dot at 9, so two characters from 7 give channel
  // 12.
  if (numberEnd > prefixLength) info.channel = ParseChannelNumber(name.substr(prefixLength, numberEnd - prefixLength));

  info.role = dot == std::string::npos ? kRoleRefused : DbRoleOfExtension(name.substr(dot));
  // The host is taken from the upper-cased path, so server names come out in capitals, while
  // "local" stays lower-case.
  info.host = DbHostOfPath(up);
  return info;
}

// ---- Header ---------------------------------------------------------------------

DbHeader NewDbHeader(bool isBackup) {
  DbHeader h;
  h.headerMark = 1;
  // The offset is stored with the file, so record positions can be computed from the header alone.
  h.dataOffset = isBackup ? kBackupDbDataOffset : kDbDataOffset;
  return h;
}

void EncodeDbHeader(const DbHeader& header, uint8_t* out) {
  PutI32(out + kHdrRecordCount, header.recordCount);
  PutI32(out + kHdrActiveCount, header.activeCount);
  // The date may use the full width and then has no NUL; GetText reads it back correctly in that
  // case.
  PutText(out + kHdrLastDate, kHdrLastDateWidth, header.lastDate, kHdrLastDateWidth);
  out[kHdrHeaderMark] = header.headerMark;
  out[kHdrReserved] = 0;
  PutU32(out + kHdrDataOffset, header.dataOffset);
}

DbHeader DecodeDbHeader(const uint8_t* in) {
  DbHeader h;
  h.recordCount = GetI32(in + kHdrRecordCount);
  h.activeCount = GetI32(in + kHdrActiveCount);
  h.lastDate = GetText(in + kHdrLastDate, kHdrLastDateWidth);
  h.headerMark = in[kHdrHeaderMark];
  h.dataOffset = GetU32(in + kHdrDataOffset);
  return h;
}

// A stored 0 stands for the default offset, so position calculations must go through here rather
// than use the raw field.
uint32_t EffectiveDataOffset(uint32_t storedOffset) { return storedOffset == 0 ? kDbDataOffset : storedOffset; }

// The sum is formed in 64 bits. With 352-byte records and a stored offset of 1024, index 2 lies at
// 1024 + 704 = 1728.
uint64_t RecordOffset(uint32_t storedDataOffset, uint64_t index) {
  return EffectiveDataOffset(storedDataOffset) + index * kEventRecordSize;
}

// Accepts the header only if its offset and count give exactly the file length; otherwise returns
// a corrected copy. The caller's header is not changed.
HeaderLengthCheck CheckHeaderLength(const DbHeader& header, uint64_t fileLength, bool isBackup) {
  HeaderLengthCheck result;
  result.header = header;
  uint64_t offset = EffectiveDataOffset(header.dataOffset);
  // A negative count must not reach the unsigned cast, where it would turn into a huge number.
  if (header.recordCount >= 0) {
    uint64_t expected = offset + static_cast<uint64_t>(header.recordCount) * kEventRecordSize;
    if (expected == fileLength) {
      result.endOffset = expected;
      return result;
    }
  }
  // Deliberate: the rewritten header carries the kind's own data offset
  // (whatever was stored), so the count is taken from the records that fit
  // behind that offset, not behind the stored one.
  result.consistent = false;
  DbHeader& h = result.header;
  h.dataOffset = isBackup ? kBackupDbDataOffset : kDbDataOffset;
  // A file no longer than the offset gives 0 instead of wrapping below zero. The division drops a
  // partial last record: offset 1024 and length 1828 leave 804 bytes, two whole records.
  uint64_t whole = fileLength > h.dataOffset ? (fileLength - h.dataOffset) / kEventRecordSize : 0;
  // The count field is a signed 32-bit number, so the value is capped before the cast.
  if (whole > 0x7fffffffu) whole = 0x7fffffffu;
  h.recordCount = static_cast<int32_t>(whole);
  // Together with the next line this keeps 0 <= activeCount <= recordCount, without looking at the
  // records themselves.
  if (h.activeCount > h.recordCount) h.activeCount = h.recordCount;
  if (h.activeCount < 0) h.activeCount = 0;
  // The end lies behind the last whole record, so a partial tail is outside it: 1728 in a file of
  // 1828 bytes.
  result.endOffset = h.dataOffset + whole * kEventRecordSize;
  return result;
}

// ---- Channel name block ------------------------------------------------------------

std::string DefaultChannelName(bool isAudio, int channel) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %d", isAudio ? "Audio" : "Camera", channel);
  return text;
}

void EncodeChannelNameBlock(const std::string& name, int channel, uint8_t* out) {
  const std::string text = name.empty() ? DefaultChannelName(false, channel) : name;
  // One byte less than the block is offered, so the stored name is NUL-terminated even when cut.
  PutText(out, kDbNameBlockSize, text, kDbNameBlockSize - 1);
}

std::string DecodeChannelNameBlock(const uint8_t* in) { return GetText(in, kDbNameBlockSize); }

// ---- Event record ------------------------------------------------------------------

bool operator==(const EventRecord& a, const EventRecord& b) {
  // Covers the same fields that EncodeEventRecord writes; a field added there belongs here too.
  return a.status == b.status && a.fileName == b.fileName && a.folder == b.folder &&
         a.fileType == b.fileType && a.flags == b.flags && a.eventKind == b.eventKind &&
         a.fileSize == b.fileSize && a.startMillis == b.startMillis && a.endTime == b.endTime &&
         a.zoneValue1 == b.zoneValue1 && a.zoneValue2 == b.zoneValue2;
}

void EncodeEventRecord(const EventRecord& r, uint8_t* out) {
  // Clearing first gives the reserved bytes and unused gaps a defined value, so equal records
  // encode to equal bytes.
  std::memset(out, 0, kEventRecordSize);
  out[kRecStatus] = r.status;
  PutText(out + kRecFileName, kRecFileNameWidth, r.fileName, kRecFileNameWidth);
  PutText(out + kRecFolder, kRecFolderWidth, r.folder, kRecFolderWidth);
  out[kRecFileType] = r.fileType;
  out[kRecFlags] = r.flags;
  out[kRecEventKind] = r.eventKind;
  PutU32(out + kRecFileSize, r.fileSize);
  PutText(out + kRecStartMillis, kRecStartMillisWidth, r.startMillis, kRecStartMillisWidth);
  PutText(out + kRecEndTime, kRecEndTimeWidth, r.endTime, kRecEndTimeWidth);
  PutI32(out + kRecZoneValue1, r.zoneValue1);
  PutI32(out + kRecZoneValue2, r.zoneValue2);
}

// Fields are taken as they are, without range checks or a look at the flags; LoadFromRecord is the
// variant that interprets them.
EventRecord DecodeEventRecord(const uint8_t* in) {
  EventRecord r;
  r.status = in[kRecStatus];
  r.fileName = GetText(in + kRecFileName, kRecFileNameWidth);
  r.folder = GetText(in + kRecFolder, kRecFolderWidth);
  r.fileType = in[kRecFileType];
  r.flags = in[kRecFlags];
  r.eventKind = in[kRecEventKind];
  r.fileSize = GetU32(in + kRecFileSize);
  r.startMillis = GetText(in + kRecStartMillis, kRecStartMillisWidth);
  r.endTime = GetText(in + kRecEndTime, kRecEndTimeWidth);
  r.zoneValue1 = GetI32(in + kRecZoneValue1);
  r.zoneValue2 = GetI32(in + kRecZoneValue2);
  return r;
}

std::string RecordFileName(const uint8_t* record) { return GetText(record + kRecFileName, kRecFileNameWidth); }

// The name begins with its start time, so its first eight characters are the date:
// "20070101123456" gives "20070101". A shorter name gives what it has.
std::string RecordDate(const uint8_t* record) {
  return GetText(record + kRecFileName, 8);
}

// ---- Status ---------------------------------------------------------------------------

bool IsLoadedStatus(int status) {
  return status != kStatusDeleted && status != kStatusExcluded && status >= 0 &&
         status <= kStatusProtectedUnreadable;
}

// A record still in progress may be loaded but is left out of the count.
bool IsCountedStatus(int status) { return IsLoadedStatus(status) && status != kStatusInProgress; }

StatusChange DecideStatusChange(int current, int requested, bool force) {
  StatusChange refused;
  // A refusal carries the current status, so newStatus is usable without checking allowed first.
  refused.newStatus = current;
  if (requested < 0 || requested > kStatusProtectedUnreadable) return refused;
  // These states cannot be left through this function, even with force.
  if (current == kStatusDeleted || current == kStatusExcluded || current == kStatusInProgress ||
      current < 0 || current > kStatusProtectedUnreadable)
    return refused;

  StatusChange c;
  c.allowed = true;
  c.newStatus = requested;
  // Tested before the protected states, so protecting an already protected or protected-unreadable
  // event needs no force and sets the attribute again.
  if (requested == kStatusProtected) {
    c.attribute = SystemAttributeAction::kSet;
    return c;
  }
  if (current == kStatusProtected || current == kStatusProtectedUnreadable) {
    // A protected clip that becomes unreadable takes the combined status, so the protection is
    // remembered and the attribute is left alone.
    if (current == kStatusProtected && requested == kStatusUnreadable) {
      c.newStatus = kStatusProtectedUnreadable;
      return c;
    }
    // The way back: a clip readable again returns to protected rather than normal, and force makes
    // no difference.
    if (current == kStatusProtectedUnreadable &&
        (requested == kStatusNormal || requested == kStatusNormal2)) {
      c.newStatus = kStatusProtected;
      return c;
    }
    // Any other step out of protection needs force and then removes the system attribute, so
    // status and file agree.
    if (!force) return refused;
    c.attribute = SystemAttributeAction::kClear;
    return c;
  }
  return c;  // from 1, 2 or 3
}

// ---- Media file name --------------------------------------------------------------------

std::string ComposeMediaFileName(const std::string& folder, int eventKind, const std::string& fileName,
                                 int fileType) {
  std::string result = folder;
  // Only a name of exactly the standard length gets the kind prefix; any other is taken as the
  // complete base name.
  if (fileName.size() == kMaxFileNameLength) result += EventKindPrefix(eventKind);
  result += fileName;
  result += FileTypeExtension(fileType);
  return result;
}

// ---- Store / load -----------------------------------------------------------------------

bool HasTimes(const EventRecordFields& item) {
  // The flag alone is not enough. The exact length is what lets PutTimes cut its milliseconds at
  // position 14 without leaving the text.
  return (item.flags & kFlagTimes) && item.startTime.size() == kTimeTextLength &&
         item.endTime.size() == kTimeTextLength;
}

namespace {

// A folder as the record keeps it: ending in its separator, within the field.
// A folder too long for the field keeps its first characters and the
// separator, so a composed path still separates folder and name.
std::string RecordFolder(const std::string& folder) {
  // An empty folder stays empty; adding a separator would turn it into a root path.
  if (folder.empty()) return folder;
  char last = folder.back();
  if (last == '\\' || last == '/') {
    if (folder.size() <= kMaxFolderLength) return folder;
    return folder.substr(0, kMaxFolderLength - 1) + last;
  }
  // '/' is chosen only when the folder contains it and no backslash: "/mnt/db" gets '/', while
  // "Db" or a mixed path gets a backslash.
  char sep = (folder.find('/') != std::string::npos && folder.find('\\') == std::string::npos) ? '/' : '\\';
  std::string body = folder.size() > kMaxFolderLength - 1 ? folder.substr(0, kMaxFolderLength - 1) : folder;
  return body + sep;
}

void PutTimes(const EventRecordFields& item, uint8_t* record) {
  // Only the milliseconds are stored, as the file name carries the rest: "20070101123456789"
  // leaves "789". Callers must have checked HasTimes.
  PutText(record + kRecStartMillis, kRecStartMillisWidth, item.startTime.substr(14, 3), kRecStartMillisWidth);
  PutText(record + kRecEndTime, kRecEndTimeWidth, item.endTime, kRecEndTimeWidth);
}

void PutZone(const EventRecordFields& item, uint8_t* record) {
  PutI32(record + kRecZoneValue1, item.zoneValue1);
  PutI32(record + kRecZoneValue2, item.zoneValue2);
}

}  // namespace

// The status is written in both modes. A merge reads the record's old flag byte, so the record
// must already hold valid content.
void StoreToRecord(const EventRecordFields& item, uint8_t* record, bool full) {
  record[kRecStatus] = static_cast<uint8_t>(item.status);
  const bool times = HasTimes(item);
  const bool zone = (item.flags & kFlagZone) != 0;
  const bool extTag = (item.flags & kFlagExtTag) != 0;

  if (full) {
    PutText(record + kRecFileName, kRecFileNameWidth, item.fileName, kMaxFileNameLength);
    PutText(record + kRecFolder, kRecFolderWidth, RecordFolder(item.folder), kMaxFolderLength);
    record[kRecFileType] = static_cast<uint8_t>(NormalizeListIndex(item.fileType));
    record[kRecEventKind] = static_cast<uint8_t>(NormalizeListIndex(item.eventKind));
    PutU32(record + kRecFileSize, item.fileSize);
    record[kRecReserved282] = 0;
    record[kRecReserved282 + 1] = 0;
    // The flags are rebuilt from zero, but time and zone bytes without a new value keep their old
    // content; readers must go by the flags.
    uint8_t flags = 0;
    if (times) {
      PutTimes(item, record);
      flags |= kFlagTimes;
    }
    if (zone) {
      PutZone(item, record);
      flags |= kFlagZone;
    }
    if (extTag) flags |= kFlagExtTag;
    record[kRecFlags] = flags;
    return;
  }

  // A merge only adds: a part whose bit is already set keeps the record's values. Record flags 1
  // and item flags 3 keep the stored times, take the zone values and end as 3.
  uint8_t flags = record[kRecFlags];
  if (extTag && !(flags & kFlagExtTag)) {
    // The file size travels with the extended tag bit, so a merge replaces it only when that bit
    // is new.
    PutU32(record + kRecFileSize, item.fileSize);
    flags |= kFlagExtTag;
  }
  if (zone && !(flags & kFlagZone)) {
    PutZone(item, record);
    flags |= kFlagZone;
  }
  if (times && !(flags & kFlagTimes)) {
    PutTimes(item, record);
    flags |= kFlagTimes;
  }
  record[kRecFlags] = flags;
}

void LoadFromRecord(const uint8_t* record, EventRecordFields* item) {
  *item = EventRecordFields();
  item->status = record[kRecStatus];
  item->fileName = GetText(record + kRecFileName, kRecFileNameWidth);
  item->folder = GetText(record + kRecFolder, kRecFolderWidth);
  // Values above 3 are folded to 4, so a damaged byte such as 200 still gives a valid list index.
  item->fileType = NormalizeListIndex(record[kRecFileType]);
  item->eventKind = NormalizeListIndex(record[kRecEventKind]);
  item->fileSize = GetU32(record + kRecFileSize);
  int flags = record[kRecFlags];
  // Without the bit these bytes may be leftovers, so the item keeps its defaults.
  if (flags & kFlagZone) {
    item->zoneValue1 = GetI32(record + kRecZoneValue1);
    item->zoneValue2 = GetI32(record + kRecZoneValue2);
  }
  std::string millis = GetText(record + kRecStartMillis, kRecStartMillisWidth);
  std::string end = GetText(record + kRecEndTime, kRecEndTimeWidth);
  if ((flags & kFlagTimes) && !millis.empty() && !end.empty()) {
    // Reverses PutTimes: name "20070101123456" and "789" give "20070101123456789". A shorter name
    // gives a shorter text, which HasTimes then rejects.
    item->startTime = item->fileName.substr(0, 14) + millis;
    item->endTime = end;
  } else {
    // The bit is dropped when either text is missing, so the item does not claim times it lacks;
    // other bits stay.
    flags &= ~kFlagTimes;
  }
  item->flags = flags;
}

}  // namespace kx
