/*
 * Locates, locks and reads a channel's event database, keeping header and records in memory. Open
 * converts the typed path, rejects whatever its file status or name rules out, and only then takes
 * the channel's named mutex. Read runs under that lock and fills the fields the accessors serve,
 * and these stay usable after Unlock lets other processes in. Failures travel as Failure values
 * whose messages use the path as typed, and a default Failure, with code 0, means success.
 */
#include "database_file.h"

#include <cctype>

#include "base/kx_file.h"
#include "db/log_db.h"
#include "kxdb.h"
#include "paths.h"
#include "platform/fs.h"

namespace kxdb {

namespace {

// The default covers the general failure code and any code without a case of its own, so a kind is
// never empty.
const char* KindOfCode(int code) {
  switch (code) {
    case kExitProblems: return "problems";
    case kExitUsage: return "usage";
    case kExitNoFile: return "no-such-file";
    case kExitNotDatabase: return "not-a-database";
    case kExitBadDate: return "bad-date";
    case kExitLocked: return "locked";
    case kExitNoClip: return "no-clip";
    case kExitDenied: return "permission-denied";
    default: return "failure";
  }
}

// Accepts both separators, since the path is in Windows form: "E:\A/CAM1.DB" gives "CAM1.DB". A
// path without a separator comes back whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// compare stops at the end of s, so a text shorter than the prefix is simply unequal: "CA" does
// not start with "CAM".
bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0; }

// Ends the "still locked" message, so each variant has to complete that sentence; the longer one
// begins with a space for this reason.
std::string NamespaceHint() {
#ifdef _WIN32
  return ".";
#else
  return " in this object namespace; a copy is read apart with KXDBMAN_NAMESPACE=copy kxdb ...";
#endif
}

std::string Seconds(int ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

}  // namespace

// The kind is derived from the code here, so the two cannot disagree. The code must not be 0,
// because failed() tests nothing else.
Failure MakeFailure(int code, const std::string& message) {
  Failure f;
  f.code = code;
  f.kind = KindOfCode(code);
  f.message = message;
  return f;
}

// The body runs before the members are destroyed, so the mutex is released while lock_ still
// exists.
DatabaseFile::~DatabaseFile() { Unlock(); }

std::string DatabaseFile::RoleName(int role) {
  switch (role) {
    case kx::kRoleLive: return "live database";
    case kx::kRolePack: return "pack working copy";
    case kx::kRoleRepair: return "repair working copy";
    case kx::kRoleTemp: return "temporary copy";
    default: return "not a database role";
  }
}

// The return after the switch answers for a value outside the four enumerators.
std::string DatabaseFile::KindName(const kx::DbPathInfo& info) {
  switch (info.kind) {
    case kx::DbKind::kCamera: return "camera";
    case kx::DbKind::kAudio: return "audio";
    case kx::DbKind::kBackup: return "camera backup";
    case kx::DbKind::kBackupAudio: return "audio backup";
  }
  return "camera";
}

// The checks run from plain lookups to the one step that may block, so a wrong path is reported at
// once even while the channel is busy. Each failure leaves locked_ false, which makes a later
// Unlock harmless.
Failure DatabaseFile::Open(const std::string& typed, int waitMs, std::ostream& notice) {
  path_ = ToLibraryPath(typed);
  // Messages name the file as the user typed it.
  display_ = typed;
  if (path_.empty()) return MakeFailure(kExitUsage, "no database given");

  kxp::FileStatus status;
  kxp::FileError err;
  if (!kxp::GetFileStatus(path_, &status, &err)) {
    // Tested before the other causes, so that an unmapped drive gets advice on mapping instead of
    // a bare "no such file". For a path starting "E:" the message names drive "E:" and the
    // variable ending in "E".
    if (IsUnmapped(path_))
      return MakeFailure(kExitNoFile, display_ + ": drive " + path_.substr(0, 2) +
                                          " is not mapped (use --drive or KXDBMAN_DRIVE_" + path_.substr(0, 1) + ")");
    if (err.osError == kxp::kErrAccessDenied)
      return MakeFailure(kExitDenied, display_ + ": permission denied (a folder on its path cannot be searched)");
    return MakeFailure(kExitNoFile, display_ + ": no such file");
  }
  if (status.attributes & kxp::kAttrDirectory)
    return MakeFailure(kExitNotDatabase, display_ + ": is a folder, not an event database");
  // Checked before the lock is taken: opening a FIFO would wait for a
  // writer with every other process of the channel locked out.
  if (status.attributes & kxp::kAttrDevice)
    return MakeFailure(kExitNotDatabase, display_ + ": not a regular file (a FIFO, socket or device), not an "
                                                    "event database");
  // A provisional length: Read takes it again from the open file, since another process may change
  // the file while this one waits for the lock.
  length_ = status.size;

  info_ = kx::ParseDbPath(path_);
  // The upper-case path makes the prefix tests below independent of the typed case. Three prefixes
  // are enough for four name forms, because BackupAN also begins with "BACKUP".
  const std::string name = BaseName(info_.upperPath);
  if (info_.role == kx::kRoleRefused)
    return MakeFailure(kExitNotDatabase, display_ + ": not an event database (the extension is not one of "
                                                    ".db, .pk, .pd, .rd, .tmp)");
  if (!(StartsWith(name, "CAM") || StartsWith(name, "AUD") || StartsWith(name, "BACKUP")) || info_.channel < 1)
    return MakeFailure(kExitNotDatabase, display_ + ": not an event database (its name is not CamN, AudN, "
                                                    "BackupN or BackupAN with a channel number)");

  // The name is built from audio flag, channel and host, not from the folder, which is why a copy
  // elsewhere contends for the same lock.
  const std::string mutexName = CLogDBM::HeaderMutexName(info_.isAudio, info_.channel, info_.host);
  lock_.reset(KX_Mutex::Alloc(false, mutexName.c_str(), nullptr, false));
  if (!lock_ || !lock_->handle) return MakeFailure(kExitFailure, display_ + ": cannot create the database's lock");
  // The first attempt does not wait, so the notice appears only when the lock is really held
  // elsewhere.
  if (!lock_->Lock(0)) {
    notice << "kxdb: " << display_ << " is locked by another process; waiting up to " << Seconds(waitMs)
           << " for it\n";
    // Flushed before the blocking call; otherwise the notice could stay buffered for the whole
    // wait.
    notice.flush();
    if (!lock_->Lock(waitMs))
      return MakeFailure(kExitLocked, display_ + ": still locked by another process after " + Seconds(waitMs) +
                                          " (a recorder, player, pack or repair holds it); try again or "
                                          "raise --wait (0 to 86400 s). The lock is the channel's: every "
                                          "database of " + KindName(info_) + " " + std::to_string(info_.channel) +
                                          " shares it, also copies in other folders" + NamespaceHint());
  }
  locked_ = true;
  return Failure();
}

// Header state and records are reset before anything is decoded, so a second call does not mix old
// records with new ones. An empty file succeeds with hasHeader() false, and callers must test that
// before using header().
Failure DatabaseFile::Read(bool records) {
  KX_File file;
  if (!file.Open(path_.c_str(), KX_File::typeBinary | KX_File::modeRead | KX_File::shareDenyNone)) {
    if (file.openError.osError == kxp::kErrAccessDenied)
      return MakeFailure(kExitDenied, display_ + ": permission denied (the file cannot be read)");
    return MakeFailure(kExitFailure, display_ + ": cannot be opened for reading (system error " +
                                         std::to_string(file.openError.osError) + ")");
  }
  length_ = file.GetLength();
  hasHeader_ = false;
  records_.clear();
  if (length_ == 0) return Failure();  // a database created but not yet written
  if (length_ < kx::kDbHeaderSize)
    return MakeFailure(kExitNotDatabase, display_ + ": not an event database (" + std::to_string(length_) +
                                             " bytes, shorter than a header)");

  uint8_t head[kx::kDbHeaderSize + kx::kDbNameBlockSize] = {};
  // The name block directly follows the header and is read only for a backup long enough to hold
  // both. A shorter backup still opens, without a channel name.
  const unsigned want = info_.isBackup && length_ >= sizeof head ? sizeof head : kx::kDbHeaderSize;
  if (!file.ReadExact(head, want)) return MakeFailure(kExitFailure, display_ + ": cannot read its header");
  header_ = kx::DecodeDbHeader(head);

  std::string why;
  // The file is recognised by plausible values: a data offset of 0 or one of the two known ones,
  // counts that are not negative, and a last date made of digits only. The first test that fails
  // supplies the reason shown.
  if (header_.dataOffset != 0 && header_.dataOffset != kx::kDbDataOffset &&
      header_.dataOffset != kx::kBackupDbDataOffset)
    why = "data offset " + std::to_string(header_.dataOffset);
  else if (header_.recordCount < 0 || header_.activeCount < 0)
    why = "negative record counts";
  else
    for (char c : header_.lastDate)
      if (!std::isdigit(static_cast<unsigned char>(c))) {
        why = "last date is not a date";
        break;
      }
  if (!why.empty()) return MakeFailure(kExitNotDatabase, display_ + ": not an event database (" + why + ")");
  hasHeader_ = true;
  if (info_.isBackup && want == sizeof head) channelName_ = kx::DecodeChannelNameBlock(head + kx::kDbHeaderSize);
  lengthCheck_ = kx::CheckHeaderLength(header_, length_, info_.isBackup);
  if (!records) return Failure();

  // Whole records from where the library would read them.
  dataOffset_ = lengthCheck_.consistent ? kx::EffectiveDataOffset(header_.dataOffset)
                                        : kx::EffectiveDataOffset(lengthCheck_.header.dataOffset);
  // A file ending at or before the data offset has a header but no records. Leaving here also
  // keeps the unsigned subtraction below from wrapping round.
  if (length_ <= dataOffset_) return Failure();
  // Dividing and multiplying back drops a partial record at the end: three records and a few stray
  // bytes count as three records.
  const uint64_t bytes = (length_ - dataOffset_) / kx::kEventRecordSize * kx::kEventRecordSize;
  // The limit keeps the byte count within the unsigned length that ReadExact is given.
  if (bytes > 0x7FFFFFFFu) return MakeFailure(kExitFailure, display_ + ": too large to read whole");
  records_.resize(static_cast<size_t>(bytes));
  if (file.Seek(static_cast<int64_t>(dataOffset_), KX_File::fromBegin) != dataOffset_ ||
      !file.ReadExact(records_.data(), static_cast<unsigned>(bytes))) {
    // The resize has already filled the buffer with zeros; clearing it makes recordCount() 0
    // instead of offering blank or half-read records.
    records_.clear();
    return MakeFailure(kExitFailure, display_ + ": cannot read its records");
  }
  return Failure();
}

// Releases only a lock that was really obtained, and only once, so an explicit call followed by
// the destructor is fine.
void DatabaseFile::Unlock() {
  if (locked_ && lock_) lock_->Unlock();
  locked_ = false;
}

}  // namespace kxdb
