// Event database files: the 32-byte header, the backup name block, the
// 352-byte event record, the fixed name lists and the naming of database
// files. Everything here is pure: byte buffers in, values out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx {

// ---- Sizes and offsets -----------------------------------------------------

constexpr size_t kDbHeaderSize = 32;
constexpr size_t kDbNameBlockSize = 260;
constexpr size_t kEventRecordSize = 352;
constexpr uint32_t kDbDataOffset = 32;
constexpr uint32_t kBackupDbDataOffset = 32 + 260;

// Header fields.
constexpr size_t kHdrRecordCount = 0;
constexpr size_t kHdrActiveCount = 4;
constexpr size_t kHdrLastDate = 8;
constexpr size_t kHdrLastDateWidth = 18;
constexpr size_t kHdrHeaderMark = 26;
constexpr size_t kHdrReserved = 27;
constexpr size_t kHdrDataOffset = 28;

// Record fields.
constexpr size_t kRecStatus = 0;
constexpr size_t kRecFileName = 1;
constexpr size_t kRecFileNameWidth = 18;
constexpr size_t kRecFolder = 19;
constexpr size_t kRecFolderWidth = 260;
constexpr size_t kRecFileType = 279;
constexpr size_t kRecFlags = 280;
constexpr size_t kRecEventKind = 281;
constexpr size_t kRecReserved282 = 282;
constexpr size_t kRecFileSize = 284;
constexpr size_t kRecStartMillis = 288;
constexpr size_t kRecStartMillisWidth = 3;
constexpr size_t kRecEndTime = 291;
constexpr size_t kRecEndTimeWidth = 17;
constexpr size_t kRecZoneValue1 = 308;
constexpr size_t kRecZoneValue2 = 312;
constexpr size_t kRecReserved316 = 316;

// Longest texts a record holds (the rest of each field is its terminator).
constexpr size_t kMaxFileNameLength = 17;
constexpr size_t kMaxFolderLength = 259;
// Length of a clip time text YYYYMMDDHHMMSSmmm.
constexpr size_t kTimeTextLength = 17;

// Record flags.
constexpr uint8_t kFlagTimes = 0x01;     // startMillis / endTime valid
constexpr uint8_t kFlagZone = 0x02;      // zone values valid
constexpr uint8_t kFlagExtTag = 0x04;    // media carries the extended time tag

// ---- Fixed name lists -------------------------------------------------------

// Indexed by isAudio + 2 * isBackup.
extern const char* const kDbPrefixes[4];        // "Cam" "Aud" "Backup" "BackupA"
extern const char* const kEventKindPrefixes[5];  // "Event" "KXDST" "LEvent" "MEvent" "AEvent"
extern const char* const kFileTypeExtensions[5];  // ".Avi" ".Wav" ".M1v" ".Vid" ".UnK"

// Any value above 3 (or below 0) reads as 4.
int NormalizeListIndex(int value);
const char* EventKindPrefix(int eventKind);
const char* FileTypeExtension(int fileType);
const char* DbPrefix(bool isAudio, bool isBackup);

// "%s%s%d.db" of folder, prefix and channel ("D:\DB\" + "Cam" + 12 + ".db").
std::string DbFileName(const std::string& folder, bool isAudio, bool isBackup, int channel);

// ---- Database paths ---------------------------------------------------------

enum class DbKind { kCamera, kAudio, kBackup, kBackupAudio };

// Role codes taken from the extension.
constexpr int kRoleLive = 0;       // ".DB"
constexpr int kRolePack = 128;     // ".PK", ".PD"
constexpr int kRoleRepair = 255;   // ".RD"
constexpr int kRoleTemp = 512;     // ".TMP"
constexpr int kRoleRefused = -1;   // anything else: not opened

struct DbPathInfo {
  std::string upperPath;   // the path upper-cased (ASCII letters only)
  DbKind kind = DbKind::kCamera;
  bool isAudio = false;
  bool isBackup = false;
  // Decimal number between the kind prefix and the last '.' of the name
  // (after the last backslash), as atoi reads it: "CAM12A" 12, "CAM1.2" 1,
  // "CAM-1" -1, no digits 0, too large the int limit.
  int channel = 0;
  int role = kRoleRefused;
  std::string host;        // "local", or the server of a "\\SERVER\..." path
};

// Kind, channel, role and host of a database file, from its path alone.
DbPathInfo ParseDbPath(const std::string& path);
// Role code of an extension such as ".db" (case-insensitive), or kRoleRefused.
int DbRoleOfExtension(const std::string& extension);
// "local", or the server part of a path that begins with two backslashes.
std::string DbHostOfPath(const std::string& path);

// ---- Header -----------------------------------------------------------------

struct DbHeader {
  int32_t recordCount = 0;   // records in the file, deleted ones included
  int32_t activeCount = 0;   // records whose status is not 0
  std::string lastDate;      // YYYYMMDD of the last appended record
  uint8_t headerMark = 0;
  uint32_t dataOffset = 0;   // as stored; see EffectiveDataOffset
};

// A freshly created header: mark 1, data offset 32 (292 for backups).
DbHeader NewDbHeader(bool isBackup);

// Writes exactly kDbHeaderSize bytes; lastDate is cut to its field.
void EncodeDbHeader(const DbHeader& header, uint8_t* out);
DbHeader DecodeDbHeader(const uint8_t* in);

// A stored data offset of 0 is read as 32.
uint32_t EffectiveDataOffset(uint32_t storedOffset);
// File offset of record `index` (0-based).
uint64_t RecordOffset(uint32_t storedDataOffset, uint64_t index);

struct HeaderLengthCheck {
  bool consistent = true;   // file length agrees with the header
  DbHeader header;          // the header to keep (corrected when inconsistent)
  uint64_t endOffset = 0;   // where the last whole record ends
};

// Compares the file length with dataOffset + 352 * recordCount and, when they
// disagree, corrects the header as the rewrite will store it: data offset 32
// (292 for backups), recordCount from the whole records that fit, activeCount
// lowered to it (and raised to 0 when negative).
HeaderLengthCheck CheckHeaderLength(const DbHeader& header, uint64_t fileLength, bool isBackup);

// ---- Channel name block (backup databases) ----------------------------------

// "Camera %d" / "Audio %d".
std::string DefaultChannelName(bool isAudio, int channel);
// Writes kDbNameBlockSize bytes: the name (cut to 259 characters), zero-filled;
// an empty name is written as "Camera %d".
void EncodeChannelNameBlock(const std::string& name, int channel, uint8_t* out);
std::string DecodeChannelNameBlock(const uint8_t* in);

// ---- Event record -----------------------------------------------------------

// One record decoded field by field. Texts are read up to their terminator
// or the field width; reserved bytes are not kept (encoding writes zeros).
struct EventRecord {
  uint8_t status = 0;
  std::string fileName;
  std::string folder;
  uint8_t fileType = 0;      // raw; FileTypeExtension() applies the >3 rule
  uint8_t flags = 0;
  uint8_t eventKind = 0;     // raw; EventKindPrefix() applies the >3 rule
  uint32_t fileSize = 0;
  std::string startMillis;   // up to 3 digits
  std::string endTime;       // up to 17 characters
  int32_t zoneValue1 = 0;
  int32_t zoneValue2 = 0;
};

bool operator==(const EventRecord& a, const EventRecord& b);
inline bool operator!=(const EventRecord& a, const EventRecord& b) { return !(a == b); }

// Writes exactly kEventRecordSize bytes; texts longer than their field are
// cut so that no byte outside the field is written.
void EncodeEventRecord(const EventRecord& record, uint8_t* out);
EventRecord DecodeEventRecord(const uint8_t* in);

// Cheap single-field reads for scans over many records.
inline uint8_t RecordStatus(const uint8_t* record) { return record[kRecStatus]; }
// fileName of a raw record (read up to the field width).
std::string RecordFileName(const uint8_t* record);
// Date YYYYMMDD of a record: the first 8 characters of its fileName.
std::string RecordDate(const uint8_t* record);

// ---- Status values ----------------------------------------------------------

constexpr int kStatusDeleted = 0;
constexpr int kStatusNormal = 1;
constexpr int kStatusUnreadable = 2;
constexpr int kStatusNormal2 = 3;
constexpr int kStatusProtected = 4;
constexpr int kStatusExcluded = 5;
constexpr int kStatusInProgress = 6;
constexpr int kStatusProtectedUnreadable = 7;

// Loaded into memory: every status except 0, 5 and values above 7.
bool IsLoadedStatus(int status);
// Counted and answered by queries: loaded, and not in progress.
bool IsCountedStatus(int status);

enum class SystemAttributeAction { kNone, kSet, kClear };

struct StatusChange {
  bool allowed = false;
  int newStatus = 0;   // the current status when refused
  SystemAttributeAction attribute = SystemAttributeAction::kNone;
};

// The status-change rules of an event: current status, requested value and
// force flag give the outcome and what to do to the media file's system
// attribute. Statuses above 7 cannot change (like 5); requests outside 0..7
// are refused.
StatusChange DecideStatusChange(int current, int requested, bool force);

// ---- Media file name --------------------------------------------------------

// folder + kind prefix + fileName + extension when fileName has exactly 17
// characters, else folder + fileName + extension.
std::string ComposeMediaFileName(const std::string& folder, int eventKind,
                                 const std::string& fileName, int fileType);

// ---- Store into / load from a record ----------------------------------------

// The fields of one clip as the event item holds them.
struct EventRecordFields {
  int status = 0;
  int fileType = 0;
  int eventKind = 0;
  int flags = 0;             // kFlagTimes / kFlagZone / kFlagExtTag
  uint32_t fileSize = 0;
  int32_t zoneValue1 = 0;
  int32_t zoneValue2 = 0;
  std::string startTime;     // YYYYMMDDHHMMSSmmm or empty
  std::string endTime;       // YYYYMMDDHHMMSSmmm or empty
  std::string fileName;
  std::string folder;
};

// Writes the item into a 352-byte record. Full: status, fileName (first 17
// characters), folder (separator appended; cut to 258 characters plus the
// separator when longer), fileType, eventKind, fileSize, flags zeroed, bytes
// 282-283 zeroed, then the times (bit 0), zone values (bit 1) and bit 2 when
// the item has them. Merge (full false): status, and each of bit 2 with
// fileSize, bit 1 with the zone values, bit 0 with the times only where the
// record lacks it; every other byte is left as it is.
void StoreToRecord(const EventRecordFields& item, uint8_t* record, bool full);

// Fills the item from a record. Times are taken only with flags bit 0 and
// non-empty millisecond and end parts (start = first 14 characters of
// fileName + the 3 millisecond digits); bit 0 is cleared otherwise. Zone
// values are taken only with bit 1. fileType and eventKind apply the >3 rule.
void LoadFromRecord(const uint8_t* record, EventRecordFields* item);

// Whether the item's times are both set (17 characters each, flags bit 0).
bool HasTimes(const EventRecordFields& item);

}  // namespace kx
