// Rebuilds one event database from the media files on disk, carries over
// what the recorder appended meanwhile and the records of recording folders
// that could not be listed, and swaps the rebuilt file in, crash-safe.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "db/log_db.h"
#include "maintenance/pack_repair_types.h"

class KX_RepairDBProcess {
 public:
  // Run results.
  enum : int { kRepaired = 0, kNothingDone = 1, kFailed = 2, kDisabled = 3 };
  static constexpr int32_t kBufferRecords = 500;
  // Channel the rebuilt file is attached under.
  static constexpr int kRebuiltChannel = 255;
  // A clip younger than this (by its start time) may still be written.
  static constexpr int64_t kMinimumAgeMs = 7200000;

  // One media file found by the scan.
  struct FoundFile {
    std::string sortKey;  // start time with "0"/"1" after the hour
    std::string path;
  };

  KX_RepairDBProcess();
  KX_RepairDBProcess(const KX_RepairDBProcess&) = delete;
  KX_RepairDBProcess& operator=(const KX_RepairDBProcess&) = delete;

  // ---- operations, in slot order ---------------------------------------------

  virtual ~KX_RepairDBProcess();
  // Allocates the buffer and the array if missing; 1 when both exist.
  virtual int Init();
  // Empties and releases both.
  virtual void Free();
  // kRepaired, kNothingDone, kFailed or kDisabled.
  virtual int Run(KX_PandRWorkContext* context);
  // Carries over the live records behind the rebuilt data; 0 on failure.
  virtual int CopyTail(const std::vector<std::string>* folders);
  // Writes the sorted found files as records; 1 when copied over the database.
  virtual int Rebuild(KX_PandRWorkContext* context, std::vector<FoundFile>* found);
  // Writes those of the records whose folder lies in or below one of the
  // folders (all of them for an empty list); 0 on a failed write.
  virtual int AppendRecords(const uint8_t* records, int32_t count, const std::vector<std::string>* folders);
  // Collects the media files under folder; 0 when aborted.
  virtual int Scan(const KX_PandRRequest* request, const char* folder, int topLevel, kxp::Handle abortEvent);

  // Records of unreachable recording folders the last repair kept, and
  // those folders (for the report line).
  size_t CarriedOverCount() const { return carriedCount_; }
  const std::vector<std::string>& UnreachableFolders() const { return unreachable_; }

  // ---- members, in order -------------------------------------------------------

  uint8_t* recordBlock = nullptr;  // the count 500 in front of the records
  std::vector<FoundFile>* foundFiles = nullptr;
  CLogDBM rebuiltFile;  // ".rd"
  CLogDBM liveFile;     // ".db"

 private:
  uint8_t* Records() const;
  void MarkUnreachable(const std::string& recordingFolder);
  // The old database's active records under the unreachable folders.
  bool ReadCarried(const std::string& dbPath);
  // The first count records of the buffer to the rebuilt file.
  bool WriteBuffered(int32_t count);
  void FailRebuild();

  // Recording folders that could not be read this run.
  std::vector<std::string> unreachable_;
  std::string scanRoot_;  // the recording folder being scanned
  std::vector<std::vector<uint8_t>> carried_;
  std::set<std::string> carriedNames_;
  size_t carriedCount_ = 0;
};
