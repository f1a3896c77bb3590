// Replacing an event database by a rewritten copy without ever leaving its
// name without a whole database, and finishing or undoing a replacement that
// a dead process left behind. The header mutex of the database is held by
// the caller of everything here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class KX_Mutex;

namespace kx {

// The database path lower-cased with its ".db" extension replaced by
// extension (".pd", ".pk", ".bk", ".rd").
std::string WorkingFileName(const std::string& dbPath, const char* extension);

// Finishes or undoes an unfinished replacement of dbPath (see the rule in
// db_swap.cpp). Called with the database's header mutex held, before the
// database is read or appended to.
void RecoverUnfinishedSwap(const std::string& dbPath);

// Held by a pack or repair from its start to its end, so that two of them
// never share working files and recovery leaves the working files of a
// running one alone.
class MaintenanceGuard {
 public:
  // waitMs 0: only when free at once.
  MaintenanceGuard(const std::string& dbPath, int32_t waitMs);
  ~MaintenanceGuard();
  MaintenanceGuard(const MaintenanceGuard&) = delete;
  MaintenanceGuard& operator=(const MaintenanceGuard&) = delete;
  bool Held() const { return held_; }

 private:
  std::unique_ptr<KX_Mutex> mutex_;
  uint64_t key_ = 0;
  bool held_ = false;
};

struct SwapSteps {
  // Receives whole records that were appended to the database behind
  // copiedEnd after it was last read (the recorder appends without the
  // header mutex); false fails the swap.
  std::function<bool(const uint8_t* records, int32_t count)> absorb;
  // Writes the working file's header, flushes and closes it, and checks its
  // length; false fails the swap.
  std::function<bool()> finish;
  // Between the new file taking the database's name and the old one being
  // deleted (the recycled deletions); may be empty.
  std::function<void()> installed;
};

// Puts workingPath in place of dbPath, keeping the old file as backupPath
// until the new one has its name. The database's file must be closed (its
// header mutex held). True when the new file is in place; false leaves the
// old database in place (or, when even undoing failed, for the recovery).
bool SwapInWorkingFile(const std::string& dbPath, const std::string& workingPath, const std::string& backupPath,
                       uint64_t copiedEnd, const SwapSteps& steps);

// Whether a file or folder of that name is there.
bool PathExists(const std::string& path);

}  // namespace kx
