/*
 * Builds a filtered copy of an event database as a working file and puts it in the original's
 * place. Run checks the switch and the buffers and calls Pack, which reads blocks of records into
 * the input block; WriteItem moves those worth keeping to the output block and appends them to the
 * packed file. The header counts grow in memory and are written once the last record is in. Init
 * has to succeed before Run can work. The header mutex is let go during the long pass over the
 * snapshot and held from the second open to the end.
 */
#include "maintenance/pack_db_process.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "base/trace.h"
#include "db/db_swap.h"
#include "db/event_item.h"
#include "db/event_record.h"
#include "maintenance/media_presence.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/profile.h"

namespace {

constexpr unsigned kRecordSize = static_cast<unsigned>(kx::kEventRecordSize);
constexpr size_t kBlockBytes = sizeof(int32_t) + static_cast<size_t>(KX_PackDBProcess::kBufferRecords) * kRecordSize;

uint8_t* AllocBlock() {
  uint8_t* block = new (std::nothrow) uint8_t[kBlockBytes];
  if (block) {
    int32_t count = KX_PackDBProcess::kBufferRecords;
    std::memcpy(block, &count, sizeof count);
  }
  return block;
}

// A zero timeout makes this a poll that does not block; a null event means the run cannot be
// aborted.
bool AbortSet(kxp::Handle abortEvent) {
  return abortEvent && kxp::WaitOne(abortEvent, 0) == kxp::WaitStatus::kSignaled;
}

// The recorder's append holds the file exclusively for a moment: a copy
// refused by that is tried again for a while.
bool CopyWhileShared(const std::string& from, const std::string& to) {
  return kx::RetryWhileShared(kx::kSharingWaitMs, [&](uint32_t& osError) {
    kxp::FileError e;
    if (kxp::CopyFileTo(from, to, false, &e)) return true;
    osError = e.osError;
    return false;
  });
}

// Where the whole records of a file of that length end.
uint64_t WholeRecordsEnd(const kx::DbHeader& header, uint64_t length) {
  // With data starting at S and records of R bytes, a length of S + 2.5 R gives S + 2 R: a torn
  // last record is left out. The early return keeps the unsigned subtraction from wrapping on a
  // file shorter than its data offset.
  uint64_t start = kx::EffectiveDataOffset(header.dataOffset);
  if (length <= start) return start;
  return start + (length - start) / kRecordSize * kRecordSize;
}

}  // namespace

KX_PackDBProcess::KX_PackDBProcess() = default;

KX_PackDBProcess::~KX_PackDBProcess() {
  CleanUpAll();
  Free();
}

// Allocates only what is missing, so it can be called again after a partial failure or after Free.
int KX_PackDBProcess::Init() {
  if (!outputBlock) outputBlock = AllocBlock();
  if (!inputBlock) inputBlock = AllocBlock();
  return outputBlock && inputBlock ? 1 : 0;
}

void KX_PackDBProcess::Free() {
  delete[] outputBlock;
  delete[] inputBlock;
  outputBlock = nullptr;
  inputBlock = nullptr;
}

uint8_t* KX_PackDBProcess::OutputRecords() const { return outputBlock ? outputBlock + sizeof(int32_t) : nullptr; }
uint8_t* KX_PackDBProcess::InputRecords() const { return inputBlock ? inputBlock + sizeof(int32_t) : nullptr; }

int KX_PackDBProcess::Run(KX_PandRWorkContext* context) {
  if (!context) return kFailed;
  if (kxp::ProfileGetInt("KxDBMan", "DisablePack", 0, "KesMulti.ini") != 0) return kStopped;
  if (!outputBlock || !inputBlock) {
    kx::Trace("$$$ [ 235-KxDBManDll ] KesDBMan_CreateDMIPC - Alloc Fail !\n");
    return kStopped;
  }
  // SetCurrent and ClearCurrent bracket Pack whatever it returns; the refusals above come before
  // the pair and leave the callback untouched.
  if (context->callback) context->callback->SetCurrent(context->request.channel, context->request.kind);
  int result = Pack(context);
  if (context->callback) context->callback->ClearCurrent();
  return result;
}

// Filters the input block into the output block and appends the result with one write. A block
// from which nothing is kept counts as success and writes nothing.
int KX_PackDBProcess::WriteItem(int32_t count, const std::vector<std::string>* partitions) {
  if (!outputBlock || !inputBlock) {
    kx::Trace("$$$ [ 235-KxDBManDll ] KX_PackDBProcess::WriteItem - Buffer !\n");
    return 0;
  }
  if (count < 0) {
    kx::Trace("$$$ [ 235-KxDBManDll ] KX_PackDBProcess::WriteItem - Count ! ( Value : %d )\n", count);
    return 0;
  }
  int32_t n = count;
  // The blocks hold 500 records, so a larger count is cut to that before anything is read.
  if (n > kBufferRecords) {
    n = kBufferRecords;
    kx::Trace("$$$ [ 235-KxDBManDll ] KX_PackDBProcess::WriteItem - Overflow ! ( Value : %d )\n", count);
  }
  kx::Trace("$$$ [ 235-KxDBManDll ] KX_PackDBProcess::WriteItem - Start ! ( ProcessCnt : %d, ReadCnt : %d )\n", n,
            count);
  uint8_t* in = InputRecords();
  uint8_t* out = OutputRecords();
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* record = in + static_cast<size_t>(i) * kRecordSize;
    uint8_t status = kx::RecordStatus(record);
    // These three statuses are dropped outright, before the media file is looked for.
    if (status == 0 || status == 5 || status == 6) continue;
    // Ends both texts inside their fields, so that strlen on the folder below cannot run past its
    // field. The record is changed in place, so the ended texts are also what gets written.
    record[kx::kRecFileName + kx::kRecFileNameWidth - 1] = 0;
    record[kx::kRecFolder + kx::kRecFolderWidth - 1] = 0;

    kx::MediaPresence presence = kx::MediaPresence::kUnknown;
    bool looked = false;
    // Only records on a listed drive have their media checked here. With "d:" in the list, a
    // folder "D:\Rec" matches without regard to case, while one on "e:" is not looked up and
    // passes on.
    if (partitions && !partitions->empty()) {
      const char* folder = reinterpret_cast<const char*>(record + kx::kRecFolder);
      for (const std::string& drive : *partitions) {
        if (drive.size() >= 2 && std::strlen(folder) >= 2 &&
            std::tolower(static_cast<unsigned char>(folder[0])) == std::tolower(static_cast<unsigned char>(drive[0])) &&
            std::tolower(static_cast<unsigned char>(folder[1])) == std::tolower(static_cast<unsigned char>(drive[1]))) {
          presence = kx::MediaOfRecord(record);
          looked = true;
          break;
        }
      }
      // Only a definite miss drops the record; an unknown presence keeps it.
      if (presence == kx::MediaPresence::kMissing) continue;
    }
    // Status 2 is settled by the media file: 4 for kPresentSystem, 3 for kPresent, otherwise it
    // stays 2. The lookup is made here if the drive check did not make it, and a miss found only
    // here does not drop the record.
    if (status == 2) {
      if (!looked) presence = kx::MediaOfRecord(record);
      if (presence == kx::MediaPresence::kPresentSystem)
        record[kx::kRecStatus] = 4;
      else if (presence == kx::MediaPresence::kPresent)
        record[kx::kRecStatus] = 3;
    }
    // Kept records close up: if only records 1 and 3 of a block stay, they land in slots 0 and 1.
    std::memmove(out + static_cast<size_t>(kept) * kRecordSize, record, kRecordSize);
    ++kept;
  }
  int result = 1;
  if (kept > 0) {
    // The counts are raised before the write, in memory only. After a failed write the caller has
    // to give up the packed file, as the counts then no longer match its contents.
    packedFile.header.recordCount += kept;
    packedFile.header.activeCount += kept;
    packedFile.header.lastDate = kx::RecordFileName(out + static_cast<size_t>(kept - 1) * kRecordSize)
                                     .substr(0, kx::kMaxFileNameLength);
    result = packedFile.file.WriteBuf(out, static_cast<unsigned>(kept) * kRecordSize) ? 1 : 0;
  }
  kx::Trace("$$$ [ 235-KxDBManDll ] KX_PackDBProcess::WriteItem - Stop !\n");
  return result;
}

// Works from any point of a pack, since each file is tested for being attached first. The live
// database is detached with 0, the two working files with 1; the arguments must not be mixed up.
void KX_PackDBProcess::CleanUpAll() {
  if (liveFile.IsAttached()) {
    // Open, or closed with its header mutex kept (steps 5 and 11 on).
    if (liveFile.IsOpen() || liveFile.headerMutex->lockCount > 0) liveFile.CloseLogDB();
    liveFile.Detach(0);
  }
  if (packedFile.IsAttached()) {
    if (packedFile.IsOpen()) packedFile.CloseLogDB();
    packedFile.Detach(1);
  }
  if (snapshotFile.IsAttached()) {
    if (snapshotFile.IsOpen()) snapshotFile.CloseLogDB();
    snapshotFile.Detach(1);
  }
}

int KX_PackDBProcess::Pack(KX_PandRWorkContext* context) {
  liveFile.Detach(0);
  packedFile.Detach(0);
  snapshotFile.Detach(0);
  const KX_PandRRequest& request = context->request;
  const std::vector<std::string>* partitions = &context->folders;
  const std::string dbPath = request.DatabasePath();
  const std::string snapshotPath = kx::WorkingFileName(dbPath, ".pd");
  const std::string packedPath = kx::WorkingFileName(dbPath, ".pk");
  const std::string backupPath = kx::WorkingFileName(dbPath, ".bk");

  // Another pack or repair of this database shares the working names.
  kx::MaintenanceGuard guard(dbPath, 0);
  if (!guard.Held()) return kFailed;

  // 2-3. A torn last record is corrected in the header (code 1): packable.
  int attached = liveFile.Attach(dbPath.c_str(), request.channel, request.kind, 0, nullptr);
  if (attached != CLogDBM::kAttachOk && attached != CLogDBM::kAttachRepaired) {
    liveFile.Detach(0);
    return kFailed;
  }
  if (!liveFile.OpenForUse(CLogDBM::kWaitForever, 0)) {
    liveFile.Detach(0);
    return kFailed;
  }
  // 4.
  if (request.packMinimum != 0 &&
      static_cast<int64_t>(liveFile.header.recordCount) - liveFile.header.activeCount < request.packMinimum) {
    // The difference is the number of deleted records: 1000 records with 950 active give 50, which
    // is too few for a minimum of 100. It is taken in 64 bits, and a minimum of 0 skips the test.
    liveFile.CloseLogDB();
    liveFile.Detach(0);
    return kNothingToPack;
  }
  // 5. The records up to here are read from the copy; later ones from the
  // database itself at step 10.
  liveFile.file.Close();
  // Only the file handle was closed, so the header mutex stays held during the copy. On failure a
  // partial copy is deleted by name, as nothing is attached to it yet.
  if (!CopyWhileShared(dbPath, snapshotPath)) {
    liveFile.CloseLogDB();
    liveFile.Detach(0);
    kx::DeleteFile(snapshotPath.c_str());
    return kFailed;
  }
  // The header and the end are fixed while the mutex is held. Everything before snapshotEnd comes
  // from the copy and everything after it from the database, so no record is taken twice or left
  // out between the two passes.
  const kx::DbHeader liveHeader = liveFile.header;
  const uint64_t snapshotEnd = WholeRecordsEnd(liveHeader, liveFile.fileLength);
  liveFile.CloseLogDB();

  // 6. A stale packed file from an interrupted pack is not built upon.
  if (kx::PathExists(packedPath) && !kx::DeleteFile(packedPath.c_str())) {
    CleanUpAll();
    kx::DeleteFile(snapshotPath.c_str());
    return kFailed;
  }
  int packedAttach = packedFile.Attach(packedPath.c_str(), kPackedChannel, 0, 1, nullptr);
  bool ok = packedAttach == CLogDBM::kAttachOk && packedFile.OpenForUse(CLogDBM::kWaitForever, 0) &&
            packedFile.Seek(kx::EffectiveDataOffset(packedFile.header.dataOffset));
  // WriteItem adds to these counts, so they have to start at zero.
  if (ok) {
    packedFile.header.recordCount = 0;
    packedFile.header.activeCount = 0;
    packedFile.header.lastDate.clear();
    packedFile.channelName = liveFile.channelName;
  }
  // 7. The copy's header may disagree with its length (an append during
  // the copy): only its records up to snapshotEnd are read.
  int snapshotAttach = ok ? snapshotFile.Attach(snapshotPath.c_str(), kSnapshotChannel, 0, 0, nullptr) : 2;
  ok = ok && (snapshotAttach == CLogDBM::kAttachOk || snapshotAttach == CLogDBM::kAttachRepaired) &&
       snapshotFile.OpenForUse(CLogDBM::kWaitForever, 0) &&
       snapshotFile.Seek(kx::EffectiveDataOffset(liveHeader.dataOffset));
  // The failure may have come before the snapshot was attached, when CleanUpAll knows nothing of
  // it; the copy is therefore also deleted by name.
  if (!ok) {
    CleanUpAll();
    kx::DeleteFile(snapshotPath.c_str());
    return kFailed;
  }
  // 8.
  uint8_t* input = InputRecords();
  uint64_t at = kx::EffectiveDataOffset(liveHeader.dataOffset);
  // 1200 records are taken as 500, 500 and 200. snapshotEnd lies on a record boundary, so n is at
  // least 1 in each round and the loop ends exactly there.
  while (at < snapshotEnd) {
    if (AbortSet(context->abortEvent)) {
      CleanUpAll();
      return kStopped;
    }
    int32_t n = static_cast<int32_t>(std::min<uint64_t>((snapshotEnd - at) / kRecordSize, kBufferRecords));
    if (!snapshotFile.ReadBytes(input, static_cast<unsigned>(n) * kRecordSize) || !WriteItem(n, partitions)) {
      CleanUpAll();
      return kFailed;
    }
    at += static_cast<uint64_t>(n) * kRecordSize;
    // Done and total cover the snapshot's records only; those appended later are not reported.
    if (context->progress) context->progress((at - kx::EffectiveDataOffset(liveHeader.dataOffset)) / kRecordSize,
                                             (snapshotEnd - kx::EffectiveDataOffset(liveHeader.dataOffset)) / kRecordSize);
  }
  // 9.
  snapshotFile.CloseLogDB();
  snapshotFile.Detach(1);

  // 10. From here to the end the header mutex is held. The recorder's
  // appends may have moved the creation time that some systems report (the
  // inode change under wine): only a pack or repair replaces the file, and
  // none other runs on it (the guard). A shorter file still fails the open.
  liveFile.createdTime = KX_SystemTime();
  if (!liveFile.OpenForUse(CLogDBM::kWaitForever, 0)) {
    CleanUpAll();
    return kFailed;
  }
  // Measured with the same data offset as snapshotEnd, so the distance between the two is a whole
  // number of records.
  const uint64_t liveEnd = WholeRecordsEnd(liveHeader, liveFile.fileLength);
  if (liveEnd > snapshotEnd) {
    if (!liveFile.Seek(snapshotEnd)) {
      CleanUpAll();
      return kFailed;
    }
    at = snapshotEnd;
    while (at < liveEnd) {
      // The header mutex is held by now, so stopping has to go through CleanUpAll to release it.
      if (AbortSet(context->abortEvent)) {
        CleanUpAll();
        return kStopped;
      }
      int32_t n = static_cast<int32_t>(std::min<uint64_t>((liveEnd - at) / kRecordSize, kBufferRecords));
      if (!liveFile.ReadBytes(input, static_cast<unsigned>(n) * kRecordSize) || !WriteItem(n, partitions)) {
        CleanUpAll();
        return kFailed;
      }
      at += static_cast<uint64_t>(n) * kRecordSize;
    }
  }

  // 11-16.
  liveFile.file.Close();
  kx::SwapSteps steps;
  // WriteItem reads from the input block, so late records are copied there first and pass the same
  // filter. The count must not exceed the 500 records the block holds.
  steps.absorb = [&](const uint8_t* records, int32_t count) {
    std::memcpy(InputRecords(), records, static_cast<size_t>(count) * kRecordSize);
    return WriteItem(count, partitions) != 0;
  };
  // Writes the header now that the counts are final, then checks the file against it: 950 records
  // must give the data offset plus 950 record sizes. A mismatch or a failed flush makes the step
  // return false.
  steps.finish = [&]() {
    if (!packedFile.WriteHeader()) return false;
    try {
      packedFile.file.Flush();
    } catch (...) {
      return false;
    }
    uint64_t length = packedFile.file.GetLength();
    uint64_t expected = kx::EffectiveDataOffset(packedFile.header.dataOffset) +
                        static_cast<uint64_t>(packedFile.header.recordCount) * kRecordSize;
    packedFile.CloseLogDB();
    return length == expected;
  };
  steps.installed = [&]() {
    // The file under the name is new: not a replacement to reload from.
    liveFile.createdTime = KX_SystemTime();
    liveFile.fileLength = 0;
    if (context->callback) context->callback->ApplyRecycled(&liveFile, context->abortEvent);
  };
  // liveEnd tells the swap up to where the database has already been carried over.
  if (!kx::SwapInWorkingFile(dbPath, packedPath, backupPath, liveEnd, steps)) {
    CleanUpAll();
    return kFailed;
  }
  // Releases the header mutex kept since the second open. The packed file is detached with 0,
  // unlike in CleanUpAll, because it now stands under the database's name.
  liveFile.CloseLogDB();
  liveFile.Detach(0);
  packedFile.Detach(0);
  return kPacked;
}
