// What the pack and repair service hands to its processes: one request, the
// context of one run, and the interface the processes call back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sync.h"

class CLogDBM;

// One unit of work, copied by value into the queue and the work context.
struct KX_PandRRequest {
  enum : int32_t { kTypePack = 1, kTypeRepair = 2 };

  int32_t userRequest = 0;  // 1 from an exported call, 0 from the timer
  int32_t kind = 0;         // 0 camera, 1 audio
  int32_t backup = 0;       // 1 for a backup database
  int32_t reserved = 1;
  int32_t channel = 0;  // from 1
  int32_t retries = 0;  // failed attempts so far
  int32_t type = kTypePack;
  char host[64] = "local";
  char dbPath[260] = "";  // empty: built from folder, kind, backup and channel
  char folder[260] = "";  // folder of the database file
  int32_t packMinimum = 0;  // pack only when at least this many are deleted; 0 always

  // dbPath when set, otherwise "%s%s%d.db" of folder, prefix and channel.
  std::string DatabasePath() const;
  // Same database: the paths compared without regard to case.
  bool SameAs(const KX_PandRRequest& other) const;
  // "Cam", "Aud", "Backup" or "BackupA" by kind + 2 * backup.
  static const char* NamePrefix(int32_t kind, int32_t backup);
};

class KX_PandRCallback;

// Built for each run.
struct KX_PandRWorkContext {
  kxp::Handle abortEvent = nullptr;     // set: stop at the next test
  KX_PandRCallback* callback = nullptr;  // may be null
  KX_PandRRequest request;
  // Pack: the partition check list ("d:"). Repair: every recording folder,
  // each ending in "\".
  std::vector<std::string> folders;
  // Optional: told (done, total) as the work goes on; records for a pack,
  // media files for a repair.
  std::function<void(uint64_t, uint64_t)> progress;
};

// What the processes call back into the service.
class KX_PandRCallback {
 public:
  virtual ~KX_PandRCallback() = default;
  // Stores the database being worked on.
  virtual void SetCurrent(int32_t channel, int32_t kind) = 0;
  // Zeroes both and empties the current recycled list.
  virtual void ClearCurrent() = 0;
  // Deletes the records of the media files recycled while the current
  // database was worked on, then clears the current database.
  virtual void ApplyRecycled(CLogDBM* database, kxp::Handle abortEvent) = 0;
};
