/*
 * Wraps the platform file object so that a failed operation becomes a KX_FileException. An
 * operation hands file_ a fresh error record and, on a false result, passes it to Throw, which
 * adds the stored name. Open and GetStatus differ: they answer false instead. A successful Open
 * sets fileName_ and closeOnDelete_ together, and Close and Abort reset both.
 */
#include "base/kx_file_base.h"

#include "platform/fs.h"

namespace {

// A failure that arrives without a cause is raised as the generic one, so a catcher never receives
// an exception saying kCauseNone.
[[noreturn]] void ThrowFor(const kxp::FileError& e, const std::string& name) {
  KX_FileException ex;
  ex.cause = e.cause != kxp::kCauseNone ? e.cause : kxp::kCauseGeneric;
  ex.osError = e.osError;
  ex.fileName = name;
  throw ex;
}

}  // namespace

KX_FileBase::KX_FileBase() = default;

// Abort rather than Close, because Close can throw and an exception leaving a destructor ends the
// program.
KX_FileBase::~KX_FileBase() {
  if (IsOpen() && closeOnDelete_) Abort();
}

void KX_FileBase::Throw(const kxp::FileError& e) const { ThrowFor(e, fileName_); }

uint64_t KX_FileBase::GetPosition() const {
  uint64_t position = 0;
  kxp::FileError e;
  if (!file_.GetPosition(&position, &e)) Throw(e);
  return position;
}

std::string KX_FileBase::GetFileName() const {
  // Any of the three separators ends the folder part: both "C:\data\a.avi" and "C:a.avi" give
  // "a.avi", and a path ending in a separator gives an empty name.
  size_t cut = fileName_.find_last_of("\\/:");
  return cut == std::string::npos ? fileName_ : fileName_.substr(cut + 1);
}

std::string KX_FileBase::GetFileTitle() const {
  std::string name = GetFileName();
  // Only the last dot counts, so "a.b.avi" gives "a.b". A dot in first place is part of the name:
  // ".ini" stays ".ini".
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string KX_FileBase::GetFilePath() const { return fileName_; }

void KX_FileBase::SetFilePath(const std::string& path) { fileName_ = kxp::FullPath(path); }

bool KX_FileBase::Open(const char* name, unsigned flags, KX_FileException* error) {
  if (error) error->Clear();
  if (!name || !*name) {
    if (error) {
      error->cause = kxp::kCauseBadPath;
      error->osError = kxp::kErrPathNotFound;
    }
    return false;
  }
  kxp::FileError e;
  if (!file_.Open(name, flags, &e)) {
    if (error) {
      error->cause = e.cause;
      error->osError = e.osError;
      error->fileName = name;
    }
    return false;
  }
  fileName_ = kxp::FullPath(name);
  closeOnDelete_ = true;
  return true;
}

uint64_t KX_FileBase::Seek(int64_t offset, unsigned from) {
  uint64_t position = 0;
  kxp::FileError e;
  if (!file_.Seek(offset, static_cast<int>(from), &position, &e)) Throw(e);
  return position;
}

void KX_FileBase::SetLength(uint64_t length) {
  kxp::FileError e;
  // The seek runs only after the length was set. Both calls share e, so the exception describes
  // whichever one failed.
  if (!file_.SetLength(length, &e) || !file_.Seek(static_cast<int64_t>(length), 0, nullptr, &e)) Throw(e);
}

uint64_t KX_FileBase::GetLength() const {
  uint64_t length = 0;
  kxp::FileError e;
  if (!file_.GetLength(&length, &e)) Throw(e);
  return length;
}

unsigned KX_FileBase::Read(void* buffer, unsigned count) {
  // A count of 0 returns before the file is touched, so it cannot throw, even when no file is
  // open.
  if (count == 0) return 0;
  uint32_t done = 0;
  kxp::FileError e;
  if (!file_.Read(buffer, count, &done, &e)) Throw(e);
  return done;
}

unsigned KX_FileBase::ReadAt(uint64_t offset, void* buffer, unsigned count) {
  if (count == 0) return 0;
  uint32_t done = 0;
  kxp::FileError e;
  if (!file_.ReadAt(offset, buffer, count, &done, &e)) Throw(e);
  return done;
}

void KX_FileBase::Write(const void* buffer, unsigned count) {
  if (count == 0) return;
  kxp::FileError e;
  if (!file_.Write(buffer, count, &e)) Throw(e);
}

void KX_FileBase::LockRange(uint64_t position, uint64_t count) {
  kxp::FileError e;
  if (!file_.LockRange(position, count, &e)) Throw(e);
}

void KX_FileBase::UnlockRange(uint64_t position, uint64_t count) {
  kxp::FileError e;
  if (!file_.UnlockRange(position, count, &e)) Throw(e);
}

void KX_FileBase::Abort() {
  file_.Close(nullptr);
  fileName_.clear();
  closeOnDelete_ = false;
}

void KX_FileBase::Flush() {
  if (!IsOpen()) return;
  kxp::FileError e;
  if (!file_.Flush(&e)) Throw(e);
}

void KX_FileBase::Close() {
  kxp::FileError e;
  bool ok = file_.Close(&e);
  // The name is copied first because the exception still needs it. The members are reset even when
  // closing fails, so the destructor does not try again.
  std::string name = fileName_;
  fileName_.clear();
  closeOnDelete_ = false;
  if (!ok) ThrowFor(e, name);
}

bool KX_FileBase::GetStatus(const char* name, KX_FileStatus& status) {
  if (!name || !*name) return false;
  kxp::FileStatus st;
  std::string full = kxp::FullPath(name);
  // status is written only after this succeeds; on failure the caller's record keeps its old
  // contents.
  if (!kxp::GetFileStatus(full, &st, nullptr)) return false;
  status.creationTime = st.creationTime;
  status.modificationTime = st.modificationTime;
  status.accessTime = st.accessTime;
  status.size = st.size;
  status.attributes = st.attributes;
  status.fullName = full;
  return true;
}

void KX_FileBase::SetStatus(const char* name, const KX_FileStatus& status) {
  std::string path = name ? name : "";
  kxp::FileStatus st;
  st.creationTime = status.creationTime;
  st.modificationTime = status.modificationTime;
  st.accessTime = status.accessTime;
  st.attributes = status.attributes;
  kxp::FileError e;
  if (!kxp::SetFileStatus(path, st, &e)) ThrowFor(e, path);
}
