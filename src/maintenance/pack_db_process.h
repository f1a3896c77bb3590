// Packs one event database: copies it, rewrites the copy without the records
// that no longer count while the recorder keeps appending, carries over what
// was appended meanwhile and swaps the packed file in, crash-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/log_db.h"
#include "maintenance/pack_repair_types.h"

class KX_PackDBProcess {
 public:
  // Run results.
  enum : int { kPacked = 0, kNothingToPack = 1, kFailed = 2, kStopped = 3 };
  static constexpr int32_t kBufferRecords = 500;
  // Channels the working copies are attached under.
  static constexpr int kSnapshotChannel = 128;
  static constexpr int kPackedChannel = 129;

  KX_PackDBProcess();
  KX_PackDBProcess(const KX_PackDBProcess&) = delete;
  KX_PackDBProcess& operator=(const KX_PackDBProcess&) = delete;

  // ---- operations, in slot order ---------------------------------------------

  virtual ~KX_PackDBProcess();
  // Allocates both buffers if missing; 1 when both exist.
  virtual int Init();
  // Releases both buffers.
  virtual void Free();
  // kPacked, kNothingToPack, kFailed (database unchanged) or kStopped.
  virtual int Run(KX_PandRWorkContext* context);
  // Appends the kept records of the first count input records to the packed
  // file; 0 on a failed write or bad arguments.
  virtual int WriteItem(int32_t count, const std::vector<std::string>* partitions);
  virtual int Pack(KX_PandRWorkContext* context);

  // ---- members, in order -------------------------------------------------------

  // Each block holds the count 500 in front of the records.
  uint8_t* outputBlock = nullptr;
  uint8_t* inputBlock = nullptr;
  CLogDBM packedFile;    // ".pk"
  CLogDBM snapshotFile;  // ".pd"
  CLogDBM liveFile;      // ".db"

 private:
  uint8_t* OutputRecords() const;
  uint8_t* InputRecords() const;
  void CleanUpAll();
};
