// One event database file seen from one process: attached to a path, it
// knows its channel and kind from the name, and opens and closes the file
// under the named header mutex that every process of the suite shares for
// that database. KX_DataBase derives from CLogDBM and supplies Reload.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kx_file.h"
#include "base/kx_mutex.h"
#include "base/system_time.h"
#include "db/event_record.h"

class EventItem2;

// The channel a database belongs to.
struct KX_CameraData {
  int32_t isAudio = 0;  // 1 audio channel, 0 camera
  int32_t channel = 0;  // counted from 1
};

class KX_BasicDB : public KX_CameraData {
 public:
  KX_BasicDB() = default;
  KX_BasicDB(const KX_BasicDB&) = delete;
  KX_BasicDB& operator=(const KX_BasicDB&) = delete;

  // ---- operations, in slot order -------------------------------------------

  virtual ~KX_BasicDB() = default;
  // channelName := "Audio %d" / "Camera %d"; both dates emptied. Answers 1.
  virtual int SetChannel(int audio, int number);
  // Channel 0, channelName and both dates empty.
  virtual void ResetChannel();
  // channelName := text (empty for null).
  virtual void SetName(const char* text);

  // ---- members, in order -----------------------------------------------------

  std::string channelName;  // display name; stored in backup databases
  // Selected date range (YYYYMMDD) of the session; kept here so that a
  // channel reset clears it too.
  std::string fromDate;
  std::string toDate;
};

class CLogDBM : public KX_BasicDB {
 public:
  // Open flags (the file wrapper's values).
  enum : unsigned {
    kOpenRead = 0x0000,
    kOpenWrite = 0x0001,
    kOpenReadWrite = 0x0002,
    kOpenShareExclusive = 0x0000,
    kOpenDenyWrite = 0x0020,
    kOpenDenyNone = 0x0040,
    kOpenNoInherit = 0x0080,
    kOpenCreate = 0x1000,
    kOpenNoTruncate = 0x2000,
    kOpenBinary = 0x8000,
  };
  // Flags OpenForUse chooses.
  static constexpr unsigned kFlagsReadOnly = kOpenBinary | kOpenRead;                             // 0x8000
  static constexpr unsigned kFlagsBackup = kOpenBinary | kOpenDenyWrite | kOpenReadWrite;          // 0x8022
  static constexpr unsigned kFlagsLive = kOpenBinary | kOpenNoTruncate | kOpenNoInherit |         // 0xA0C2
                                         kOpenDenyNone | kOpenReadWrite;
  // Lock timeout without limit.
  static constexpr int32_t kWaitForever = -1;
  // Deleted records from which ReadNextValid scans in chunks, and the chunk.
  static constexpr int64_t kChunkScanThreshold = 2000;
  static constexpr unsigned kChunkRecords = 100;

  // Attach results.
  enum : int {
    kAttachOk = 0,        // attached, header as stored
    kAttachRepaired = 1,  // attached, header corrected to the file length
    kAttachFailed = 2,
    kAttachHeaderWriteFailed = 3,
  };

  CLogDBM();

  // ---- operations, in slot order (0 to 3 are KX_BasicDB's) ----------------

  // Closes the file if open and detaches.
  ~CLogDBM() override;

  // Learns channel, kind, role and host from the path, creates the header
  // mutex, opens the file once to check the header against the file length
  // (repairing it when they disagree; on a read-only file in memory only)
  // and leaves it closed. channel > 0
  // overrides what the name says. Answers kAttach... (0 to 3).
  virtual int Attach(const char* dbPath, int channelNumber, int audio, int create, KX_DriveLock* lock);
  // With deleteFile the database file goes too. Everything is reset and the
  // header mutex destroyed.
  virtual void Detach(int deleteFile);
  // Takes the header mutex (lockTimeout ms, -1 without limit), opens the
  // file, notices a replaced or truncated file (then closes, Reloads and
  // opens again), reads or creates the header and seeks to the first record.
  // Read-only, a missing header and a header that disagrees with the file's
  // length are corrected in memory, so the whole records can be read.
  // An open refused by another open's sharing (the recorder appending) is
  // tried again for up to 2 s, within a finite lock timeout.
  // 1 open and locked; 0 closed and unlocked.
  virtual int OpenLogDB(unsigned openFlags, int32_t lockTimeout);
  // OpenLogDB with the flags of the database's kind and host (read-only
  // with forceReadOnly); sets readOnly.
  virtual int OpenForUse(int32_t lockTimeout, int create);
  // Closes the file and releases the header mutex.
  virtual void CloseLogDB();
  // The next record whose status is not 0, loaded into item (reset first).
  // Answers its offset and leaves the file behind it; 0 when there is none,
  // or, without keepSearching, when the next record is deleted.
  virtual uint64_t ReadNextValid(EventItem2* item, int keepSearching, int loadOption);
  // The same over raw 352-byte records, always searching on.
  virtual uint64_t ReadNextValidRaw(uint8_t* record);
  // Rewrites one record; a record of status 0 lowers activeCount. With
  // openHere the file is opened (and closed) around it. No lock otherwise:
  // the caller holds it.
  virtual int WriteRecordAt(uint64_t offset, const uint8_t* record, int openHere);
  // Appends the item to the file at path (creating it when needed), without
  // the header mutex; with checkDuplicate a record of the same file name
  // makes it answer 1 without writing. An open refused by sharing is tried
  // again as in OpenLogDB.
  virtual int AppendRecord(const char* dbPath, const EventItem2* item, int checkDuplicate);
  // 1 only when exactly count bytes were read.
  virtual int ReadBytes(void* buffer, unsigned count);
  // Writes the header image (and the name block of a backup database) at
  // the start of the file. Refused while readOnly.
  virtual int WriteHeader();
  // channelName, or "Camera %d" when it is empty; cut to size - 1.
  virtual void GetChannelName(char* buffer, int size);
  // Whether the file is there and not empty (backup: there); also sets or
  // clears its read-only attribute.
  virtual int CheckFile(int readOnlyAttribute);
  // "local" or the server of a share.
  virtual const char* GetHost();
  // Rebuilds what the owner holds of the file after it changed underneath;
  // a bare CLogDBM holds nothing and answers 0.
  virtual int Reload();
  // 1 when the file is then exactly at offset.
  virtual int Seek(uint64_t offset);

  // ---- helpers -----------------------------------------------------------------

  // "KestrelonUpdateDatabaseHeaderByYrn %i %s" (audio:
  // "KestrelonUpdateAudioDatabaseHeaderByYrn %i %s") of channel and host.
  static std::string HeaderMutexName(bool audio, int channelNumber, const std::string& hostName);
  // The trace tag of the header mutex: "$RL-235$ %s %d MDB" of "Cam"/"Aud".
  static std::string LockTraceTag(bool audio, int channelNumber);

  // 1 only when exactly count bytes were read at offset, in one positional
  // read; where the file is left afterwards is unspecified (Seek is exact).
  int ReadBytesAt(uint64_t offset, void* buffer, unsigned count);

  bool IsAttached() const { return headerMutex != nullptr; }
  bool IsOpen() const { return file.IsOpen(); }

  // ---- members, in order -----------------------------------------------------
  // The session works on them directly.

  int32_t readOnly = 0;  // CD-ROM backup or remote database: never written
  // Set by a caller that only reads (a disk kept as evidence): every open is
  // read-only, as on a CD-ROM, whatever the file allows. Kept across Detach.
  int32_t forceReadOnly = 0;
  int32_t isBackup = 0;
  int32_t fileRole = 0;       // 0, 128, 255 or 512 by the extension
  uint64_t fileLength = 0;              // as last seen
  uint64_t position = 0;                // as last seen
  std::unique_ptr<KX_Mutex> headerMutex;  // null while detached
  KX_DriveLock* driveLock = nullptr;      // borrowed; may be null
  kx::DbHeader header;
  KX_SystemTime createdTime;  // milliseconds 0; all zero when unknown
  std::string host;           // "local" or a server name
  std::string path;           // upper-cased
  KX_File file;

 private:
  // CloseLogDB, Reload, and OpenLogDB again when Reload succeeded.
  int ReopenCycle(unsigned openFlags, int32_t lockTimeout);
  // The header and, for backups, the name block from the start of the file.
  bool ReadHeaderFromFile();
  // One 352-byte record at the current position; false on a short read.
  bool ReadRecord(uint8_t* record);
  uint64_t CurrentPosition();
  // Keeps createdTime in step with the file after a write of our own.
  void AfterOwnWrite();
  // Deleted records by the header: recordCount - activeCount.
  int64_t DeletedByHeader() const;

  std::vector<uint8_t> chunk_;  // ReadNextValid's chunk, kept between calls
  bool correctedInMemory_ = false;  // the last open corrected a read-only header
};
