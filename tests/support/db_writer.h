// Event database fixtures built byte by byte from the file layout, without
// the library's own codec, so that tests cross-check it.
//
//   kxtest::DbBuilder db(kxtest::DbType::kCamera, 1);
//   db.AddClip("20070315101500000", "20070315102000000");
//   db.AddClip("20070316080000000", "20070316081500000", kxtest::Clip().Status(4));
//   db.WriteTo("Z:\\tmp\\x\\Cam1.db");
//
// Header values follow the records unless a Set... call overrides them;
// records are encoded as they are added, so large files cost one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

enum class DbType { kCamera, kAudio, kBackup, kBackupAudio };

// One record, written exactly as given. Texts are cut at their field width;
// a text as long as its field is written without a terminator.
struct DbRecord {
  uint8_t status = 1;
  std::string fileName;     // 18-byte field
  std::string folder;       // 260-byte field
  uint8_t fileType = 0;
  uint8_t flags = 0;
  uint8_t eventKind = 0;
  uint8_t reserved282 = 0;  // reserved bytes, non-zero only to probe readers
  uint8_t reserved283 = 0;
  uint32_t fileSize = 0;
  std::string startMillis;  // 3-byte field
  std::string endTime;      // 17-byte field
  int32_t zoneValue1 = 0;
  int32_t zoneValue2 = 0;
  uint8_t reservedTail = 0;  // fills bytes 316-351
};

// Options of a clip record (the defaults make an ordinary normal clip).
struct Clip {
  int status = 1;
  uint32_t size = 65536;
  std::string folder;       // empty: <media root>CAM%02d\MMDD\ (AUD%02d for audio)
  int fileType = -1;        // -1: 0 (.Avi) for cameras, 1 (.Wav) for audio
  int eventKind = 0;
  std::string fileName;     // empty: the start time
  bool zone = false;        // flags bit 1 with the zone values
  int32_t zoneValue1 = 0;
  int32_t zoneValue2 = 0;
  bool extendedTag = false;  // flags bit 2
  bool times = true;         // flags bit 0 with startMillis / endTime

  Clip& Status(int v) { status = v; return *this; }
  Clip& Size(uint32_t v) { size = v; return *this; }
  Clip& Folder(const std::string& v) { folder = v; return *this; }
  Clip& FileType(int v) { fileType = v; return *this; }
  Clip& Kind(int v) { eventKind = v; return *this; }
  Clip& Name(const std::string& v) { fileName = v; return *this; }
  Clip& Zone(int32_t v1, int32_t v2) { zone = true; zoneValue1 = v1; zoneValue2 = v2; return *this; }
  Clip& ExtendedTag(bool v = true) { extendedTag = v; return *this; }
  Clip& NoTimes() { times = false; return *this; }
  // A daylight-saving clip: kind 1 with its bias as the second zone value.
  Clip& Dst(int32_t biasMinutes) { eventKind = 1; return Zone(0, biasMinutes); }
};

class DbBuilder {
 public:
  static constexpr size_t kHeaderSize = 32;
  static constexpr size_t kNameBlockSize = 260;
  static constexpr size_t kRecordSize = 352;

  explicit DbBuilder(DbType type = DbType::kCamera, int channel = 1);

  DbType type() const { return type_; }
  int channel() const { return channel_; }
  bool IsBackup() const { return type_ == DbType::kBackup || type_ == DbType::kBackupAudio; }
  bool IsAudio() const { return type_ == DbType::kAudio || type_ == DbType::kBackupAudio; }
  // 32, or 292 for backup databases: where the records are laid out.
  uint32_t LayoutOffset() const { return IsBackup() ? 292 : 32; }
  // "Cam1.db", "Aud2.db", "Backup3.db", "BackupA4.db".
  std::string FileName() const;

  // Root of the default clip folders (default "D:\REC\").
  DbBuilder& SetMediaRoot(const std::string& root);
  // Backup name block text (default "Camera n" / "Audio n"); 260 characters
  // or more leave the block without a terminator.
  DbBuilder& SetChannelName(const std::string& name);

  // A clip from start to end (17-character texts, written as given, so
  // impossible dates are fine). Returns the record's index.
  size_t AddClip(const std::string& start, const std::string& end, const Clip& clip = Clip());
  // `count` clips of `durationMs` each, the first at `start`, one every
  // `stepMs` (crossing days, months and years as the calendar does).
  void AddClips(size_t count, const std::string& start, int64_t stepMs, int64_t durationMs,
                const Clip& clip = Clip());
  size_t AddRecord(const DbRecord& record);

  size_t RecordCount() const { return records_.size() / kRecordSize; }
  // The raw bytes of record `index`, to damage it in place.
  uint8_t* RecordBytes(size_t index) { return records_.data() + index * kRecordSize; }
  const uint8_t* RecordBytes(size_t index) const { return records_.data() + index * kRecordSize; }
  void SetStatus(size_t index, uint8_t status) { RecordBytes(index)[0] = status; }
  // Records whose status is not 0.
  int32_t ActiveRecords() const;

  // Header overrides (otherwise: record count, active records, the date of
  // the last record, mark 1, the layout offset).
  DbBuilder& SetRecordCount(int32_t v);
  DbBuilder& SetActiveCount(int32_t v);
  DbBuilder& SetLastDate(const std::string& v);  // 18 characters: no terminator
  DbBuilder& SetHeaderMark(uint8_t v);
  DbBuilder& SetDataOffset(uint32_t v);          // the stored value only
  DbBuilder& SetHeaderReserved(uint8_t v);

  // Bytes after the records (a partial record, garbage).
  DbBuilder& AppendTail(const std::vector<uint8_t>& bytes);
  // Cuts the whole image to `length` bytes (a file truncated mid-record, or
  // shorter than its header).
  DbBuilder& TruncateTo(size_t length);

  // The 32-byte header and the name block as they will be written.
  std::vector<uint8_t> HeaderBytes() const;
  std::vector<uint8_t> Bytes() const;
  size_t ByteLength() const;
  // Writes the image to a Windows path ("Z:\tmp\..."); false on failure.
  bool WriteTo(const std::string& windowsPath) const;

 private:
  DbType type_;
  int channel_;
  std::string mediaRoot_ = "D:\\REC\\";
  std::string channelName_;
  std::vector<uint8_t> records_;
  std::vector<uint8_t> tail_;
  bool hasRecordCount_ = false, hasActiveCount_ = false, hasLastDate_ = false;
  bool hasDataOffset_ = false;
  int32_t recordCount_ = 0, activeCount_ = 0;
  std::string lastDate_;
  uint8_t headerMark_ = 1;
  uint8_t headerReserved_ = 0;
  uint32_t dataOffset_ = 0;
  bool truncated_ = false;
  size_t truncateLength_ = 0;
};

// 17-character time text moved by `ms` milliseconds (proleptic Gregorian).
std::string ShiftTime(const std::string& time17, int64_t ms);

// Whole-file helpers over Windows paths.
bool WriteFileBytes(const std::string& windowsPath, const std::vector<uint8_t>& bytes);
bool ReadFileBytes(const std::string& windowsPath, std::vector<uint8_t>* bytes);

}  // namespace kxtest
