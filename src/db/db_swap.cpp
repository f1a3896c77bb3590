#include "db/db_swap.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "base/kx_file.h"
#include "base/kx_mutex.h"
#include "base/trace.h"
#include "db/event_record.h"
#include "platform/clock.h"
#include "platform/fs.h"

// How a database is replaced, and the rule that finishes a replacement.
//
// The recorder appends without the header mutex, and its append creates a
// missing database. So the database's name must never be missing while a
// recorder could append, and nothing appended may be left in a file that is
// about to be thrown away. A pack or repair, holding the header mutex and
// with its working file complete except for the header:
//   1. renames DB to BK (the old file keeps everything appended so far; the
//      rename waits while a recorder's append has the file open);
//   2. moves whatever was appended to BK behind what it had read into the
//      working file, then writes the working file's header, flushes and
//      closes it and checks its length;
//   3. renames the working file to DB;
//   4. deletes BK.
// Step 2 failing, or step 3 failing, renames BK back to DB. A recorder that
// finds DB missing (between 1 and 3) takes the header mutex before it
// creates one (CLogDBM::AppendRecord), so it waits for step 3 or for the
// recovery below.
//
// Recovery rule, run by every process right after it takes the header
// mutex to open the database for writing, and by an append that finds the
// database missing:
//   - BK present, DB missing: the new file never got its name; BK is the
//     whole old database with every append: rename BK to DB.
//   - BK present, DB present: step 3 was done, and DB holds everything BK
//     held: delete BK.
//   - PK, PD or RD present: a pack's or repair's working file; deleted
//     unless a pack or repair of this database is still running (its
//     MaintenanceGuard is held), since such a file is never the database.
// An abandoned header mutex counts as taken, so a killed process is
// recovered from by the next one that opens or appends.

namespace kx {
namespace {

constexpr unsigned kRecordSize = static_cast<unsigned>(kEventRecordSize);
constexpr int32_t kChunkRecords = 500;
// A recorder holds the file for a few tens of milliseconds per append.
constexpr uint32_t kSharingWaitMs = 2000;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A rename that waits while another open (an append) refuses it.
bool Rename(const std::string& from, const std::string& to) {
  const uint32_t begun = kxp::TickCount();
  for (;;) {
    kxp::FileError e;
    if (kxp::MoveFileTo(from, to, false, &e)) return true;
    bool busy = e.osError == kxp::kErrSharingViolation;
    if (!busy || kxp::TickCount() - begun >= kSharingWaitMs) {
      Trace("$$$ [ 235-KxDBManDll ] Swap - Rename Fail ! ( %s -> %s, Error : %d )\n", from.c_str(), to.c_str(),
            static_cast<int>(e.osError));
      return false;
    }
    kxp::SleepMs(5);
  }
}

bool RemoveFile(const std::string& path) {
  if (!PathExists(path)) return true;
  kxp::FileError e;
  if (kxp::PlainDelete(path, &e)) return true;
  Trace("$$$ [ 235-KxDBManDll ] Swap - Delete Fail ! ( %s, Error : %d )\n", path.c_str(), static_cast<int>(e.osError));
  return false;
}

// The whole records of the old file behind copiedEnd, to absorb.
bool AbsorbAppended(const std::string& backupPath, uint64_t copiedEnd, const SwapSteps& steps) {
  KX_File in;
  if (!in.Open(backupPath.c_str(), KX_FileBase::modeRead | KX_FileBase::shareDenyNone | KX_FileBase::typeBinary,
               nullptr))
    return false;
  uint64_t length = in.GetLength();
  if (length <= copiedEnd) return true;
  uint64_t whole = (length - copiedEnd) / kRecordSize;
  if (whole == 0) return true;
  if (in.Seek(static_cast<int64_t>(copiedEnd), KX_FileBase::begin) != copiedEnd) return false;
  std::vector<uint8_t> chunk(static_cast<size_t>(kChunkRecords) * kRecordSize);
  while (whole > 0) {
    int32_t n = static_cast<int32_t>(std::min<uint64_t>(whole, kChunkRecords));
    if (!in.ReadExact(chunk.data(), static_cast<unsigned>(n) * kRecordSize)) return false;
    if (!steps.absorb || !steps.absorb(chunk.data(), n)) return false;
    whole -= static_cast<uint64_t>(n);
  }
  return true;
}

uint64_t GuardKey(const std::string& dbPath) {
  uint64_t h = 1469598103934665603ull;
  for (char c : dbPath) {
    h ^= static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
    h *= 1099511628211ull;
  }
  return h;
}

std::string GuardName(const std::string& dbPath) {
  // Object names cannot hold a database path whole: a hash of it.
  uint64_t h = GuardKey(dbPath);
  char name[64];
  std::snprintf(name, sizeof name, "KxDBManMaintenance %08X%08X", static_cast<unsigned>(h >> 32),
                static_cast<unsigned>(h));
  return name;
}

// Guards this thread holds (hashes of their names): its own working files
// are not leftovers. Plain values, so the thread's storage needs no clean-up.
constexpr int kMaxHeldGuards = 8;
thread_local uint64_t t_heldGuards[kMaxHeldGuards];
thread_local int t_heldCount = 0;

bool HeldHere(uint64_t key) {
  for (int i = 0; i < t_heldCount; ++i)
    if (t_heldGuards[i] == key) return true;
  return false;
}

}  // namespace

bool PathExists(const std::string& path) { return kxp::GetAttributes(path, nullptr) != kxp::kInvalidAttributes; }

std::string WorkingFileName(const std::string& dbPath, const char* extension) {
  std::string lower = Lower(dbPath);
  size_t dot = lower.rfind(".db");
  if (dot != std::string::npos && dot + 3 == lower.size()) lower.resize(dot);
  return lower + extension;
}

MaintenanceGuard::MaintenanceGuard(const std::string& dbPath, int32_t waitMs) {
  key_ = GuardKey(dbPath);
  std::string name = GuardName(dbPath);
  mutex_.reset(KX_Mutex::Alloc(false, name.c_str(), nullptr, false));
  held_ = mutex_ && mutex_->handle && t_heldCount < kMaxHeldGuards && mutex_->Lock(waitMs);
  if (held_) t_heldGuards[t_heldCount++] = key_;
}

MaintenanceGuard::~MaintenanceGuard() {
  if (!held_) return;
  for (int i = t_heldCount - 1; i >= 0; --i) {
    if (t_heldGuards[i] != key_) continue;
    for (int j = i; j + 1 < t_heldCount; ++j) t_heldGuards[j] = t_heldGuards[j + 1];
    --t_heldCount;
    break;
  }
  mutex_->Unlock();
}

void RecoverUnfinishedSwap(const std::string& dbPath) {
  std::string backup = WorkingFileName(dbPath, ".bk");
  if (PathExists(backup)) {
    if (!PathExists(dbPath)) {
      Trace("$$$ [ 235-KxDBManDll ] Recover - Restore ! ( %s )\n", dbPath.c_str());
      Rename(backup, dbPath);
    } else {
      Trace("$$$ [ 235-KxDBManDll ] Recover - Drop Backup ! ( %s )\n", backup.c_str());
      RemoveFile(backup);
    }
  }
  const char* const kWorking[] = {".pk", ".pd", ".rd"};
  bool any = false;
  for (const char* ext : kWorking) any = any || PathExists(WorkingFileName(dbPath, ext));
  // This thread's own pack or repair is still using them.
  if (!any || HeldHere(GuardKey(dbPath))) return;
  MaintenanceGuard guard(dbPath, 0);
  if (!guard.Held()) return;
  for (const char* ext : kWorking) RemoveFile(WorkingFileName(dbPath, ext));
}

bool SwapInWorkingFile(const std::string& dbPath, const std::string& workingPath, const std::string& backupPath,
                       uint64_t copiedEnd, const SwapSteps& steps) {
  // A backup seen under the header mutex is one the recovery would drop.
  if (PathExists(backupPath) && PathExists(dbPath) && !RemoveFile(backupPath)) return false;
  if (!Rename(dbPath, backupPath)) return false;
  bool ready = AbsorbAppended(backupPath, copiedEnd, steps) && (!steps.finish || steps.finish());
  if (!ready || !Rename(workingPath, dbPath)) {
    // The old file is whole: it goes back. When even that fails, the next
    // holder of the header mutex restores it.
    if (!Rename(backupPath, dbPath)) RecoverUnfinishedSwap(dbPath);
    return false;
  }
  if (steps.installed) steps.installed();
  RemoveFile(backupPath);
  return true;
}

}  // namespace kx
